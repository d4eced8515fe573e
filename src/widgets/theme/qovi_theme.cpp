#include "widgets/theme/qovi_theme.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCache>
#include <QDateTime>
#include <QFontDatabase>
#include <QPainter>
#include <QPaintEngine>
#include <QPainterPath>
#include <QPixmap>
#include <QPixmapCache>
#include <QPointer>
#include <QProxyStyle>
#include <QResource>
#include <QScrollBar>
#include <QStyleFactory>
#include <QStyleOptionSlider>
#include <QSvgRenderer>
#include <QTimer>
#include <QToolTip>

#include <optional>

static void registerAssets()
{
    Q_INIT_RESOURCE(assets);
    // The screens' icons too: QoviTheme::icon answers for every bundled icon.
    Q_INIT_RESOURCE(screens);
    Q_INIT_RESOURCE(icons_more);
}

// Once: icons are drawn on every repaint.
static void initAssets()
{
    static const bool done = (registerAssets(), true);
    Q_UNUSED(done);
}

const QString QoviTheme::fontFamily = QStringLiteral("Manrope");
const QString QoviTheme::wordmarkFamily = QStringLiteral("Sora");

QColor qoviAlpha(QRgb color, qreal opacity)
{
    QColor c = QColor::fromRgba(color);
    c.setAlphaF(float(opacity));
    return c;
}

QColor qoviMix(const QColor &from, const QColor &to, qreal t)
{
    auto lerp = [t](float a, float b) { return a + (b - a) * float(t); };
    return QColor::fromRgbF(lerp(from.redF(), to.redF()), lerp(from.greenF(), to.greenF()),
                            lerp(from.blueF(), to.blueF()), lerp(from.alphaF(), to.alphaF()));
}

QoviTint qoviTint(const QColor &color, TintLevel level)
{
    struct Strength {
        qreal fill;
        qreal border;
    };
    // In the order of TintLevel.
    static constexpr Strength kStrengths[] = {{0.08, 0.25}, {0.1, 0.3},  {0.1, 0.35}, {0.14, 0.3},
                                              {0.12, 0.4},  {0.14, 0.4}, {0.12, 0.45}};
    const Strength k = kStrengths[int(level)];
    QColor fill = color;
    fill.setAlphaF(float(k.fill));
    QColor border = color;
    border.setAlphaF(float(k.border));
    return {fill, border};
}

namespace {

bool g_installed = false;

// Thin scroll bars shown only while the view scrolls or the pointer is over them.
class QoviStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    static constexpr int kThickness = 6;
    static constexpr int kShowMs = 900;

    // Tool tips: a raised face with a hairline border and rounded corners, drawn here rather than
    // by an application style sheet, which would route every widget through the style sheet
    // machinery (slower to build, several kilobytes more per widget).
    static constexpr int kTipRadius = 8;
    static constexpr int kTipPadV = 5;
    static constexpr int kTipPadH = 8;

    static bool isTip(const QWidget *widget) { return widget && widget->inherits("QTipLabel"); }

    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override
    {
        // The label's own margin is one more than this; the border and padding lie inside it.
        if (metric == PM_ToolTipLabelFrameWidth)
            return kTipPadH + 1;
        if (metric == PM_ScrollBarExtent)
            return kThickness;
        if (metric == PM_ScrollBarSliderMin)
            return 24;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *ret) const override
    {
        if (hint == SH_ScrollBar_Transient)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, ret);
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override
    {
        if (element != PE_PanelTipLabel) {
            QProxyStyle::drawPrimitive(element, option, painter, widget);
            return;
        }
        // The window is square: the face fills it, and the rounded border is a one-pixel ring.
        const QRectF face(option->rect);
        painter->save();
        painter->fillRect(face, QColor::fromRgba(QoviColors::surfaceRaised));
        painter->setRenderHint(QPainter::Antialiasing);
        QPainterPath ring;
        ring.addRoundedRect(face, kTipRadius, kTipRadius);
        QPainterPath inner;
        inner.addRoundedRect(face.adjusted(1, 1, -1, -1), kTipRadius - 1, kTipRadius - 1);
        painter->fillPath(ring.subtracted(inner), QColor::fromRgba(QoviColors::line));
        painter->restore();
    }

    QRect subControlRect(ComplexControl cc, const QStyleOptionComplex *option, SubControl sc,
                         const QWidget *widget) const override
    {
        if (cc != CC_ScrollBar)
            return QProxyStyle::subControlRect(cc, option, sc, widget);
        const auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(option);
        if (!bar)
            return {};
        const QRect r = bar->rect;
        const bool horizontal = bar->orientation == Qt::Horizontal;
        const int length = horizontal ? r.width() : r.height();
        const int range = bar->maximum - bar->minimum;
        int thumb = range > 0 ? int(qint64(length) * bar->pageStep / (range + bar->pageStep)) : length;
        thumb = qBound(qMin(24, length), thumb, length);
        const int pos =
            sliderPositionFromValue(bar->minimum, bar->maximum, bar->sliderPosition, length - thumb, bar->upsideDown);
        switch (sc) {
        case SC_ScrollBarSlider:
            return horizontal ? QRect(r.x() + pos, r.y(), thumb, r.height())
                              : QRect(r.x(), r.y() + pos, r.width(), thumb);
        case SC_ScrollBarGroove:
            return r;
        case SC_ScrollBarAddPage:
            return horizontal ? QRect(r.x() + pos + thumb, r.y(), length - pos - thumb, r.height())
                              : QRect(r.x(), r.y() + pos + thumb, r.width(), length - pos - thumb);
        case SC_ScrollBarSubPage:
            return horizontal ? QRect(r.x(), r.y(), pos, r.height()) : QRect(r.x(), r.y(), r.width(), pos);
        default:
            return {};
        }
    }

    void drawComplexControl(ComplexControl cc, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget) const override
    {
        if (cc != CC_ScrollBar) {
            QProxyStyle::drawComplexControl(cc, option, painter, widget);
            return;
        }
        const auto *bar = qstyleoption_cast<const QStyleOptionSlider *>(option);
        if (!bar || bar->maximum <= bar->minimum)
            return;
        const bool hovered = (bar->state & State_MouseOver) && (bar->activeSubControls & SC_ScrollBarSlider);
        const bool dragging = bar->state & State_Sunken;
        const qint64 lastScroll = widget ? widget->property("qoviScrolledAt").toLongLong() : 0;
        const bool scrolling = QDateTime::currentMSecsSinceEpoch() - lastScroll < kShowMs;
        if (!hovered && !dragging && !scrolling && !(bar->state & State_MouseOver))
            return;
        const QRect thumb = subControlRect(CC_ScrollBar, option, SC_ScrollBarSlider, widget);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(hovered || dragging ? qoviAlpha(QoviColors::accent, 0.6) : qoviAlpha(QoviColors::line, 0.9));
        // A radius of 8 on a 6-pixel bar rounds the ends fully.
        const qreal radius = qMin<qreal>(8, qMin(thumb.width(), thumb.height()) / 2.0);
        painter->drawRoundedRect(QRectF(thumb), radius, radius);
        painter->restore();
    }

    void polish(QWidget *widget) override
    {
        QProxyStyle::polish(widget);
        if (isTip(widget)) {
            // The border and the padding, inside the label's own margin.
            widget->setContentsMargins(kTipPadH + 1, kTipPadV + 1, kTipPadH + 1, kTipPadV + 1);
        }
        if (auto *bar = qobject_cast<QScrollBar *>(widget)) {
            bar->setAttribute(Qt::WA_Hover, true);
            QObject::connect(bar, &QScrollBar::valueChanged, bar, [bar](int) {
                bar->setProperty("qoviScrolledAt", QDateTime::currentMSecsSinceEpoch());
                bar->update();
                QTimer::singleShot(kShowMs + 20, bar, qOverload<>(&QWidget::update));
            });
        }
    }
};

QFont makeFont(int pixelSize, int weight, qreal letterSpacing, const QString &family = QoviTheme::fontFamily)
{
    QFont f;
    // One family only: a second one would take over glyph by glyph and mix two designs in a line.
    f.setFamilies({family});
    f.setPixelSize(pixelSize);
    f.setWeight(QFont::Weight(weight));
    if (letterSpacing != 0)
        f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

} // namespace

namespace {

// The fonts are stored uncompressed in the program: the font database reads them where they lie
// instead of keeping a copy of each file on the heap.
void addBundledFont(const QString &path)
{
    const QResource resource(path);
    if (resource.isValid() && resource.compressionAlgorithm() == QResource::Compression::NoCompression) {
        const QByteArray bytes =
            QByteArray::fromRawData(reinterpret_cast<const char *>(resource.data()), qsizetype(resource.size()));
        if (QFontDatabase::addApplicationFontFromData(bytes) >= 0)
            return;
    }
    QFontDatabase::addApplicationFont(path);
}

} // namespace

bool QoviTheme::installed()
{
    return g_installed;
}

TextStyle QoviTheme::text(TextRole role)
{
    using namespace QoviColors;
    switch (role) {
    case TextRole::displayLarge:
        return {makeFont(40, 700, -0.5), QColor::fromRgba(textPrimary)};
    case TextRole::headlineMedium:
        return {makeFont(24, 700, -0.3), QColor::fromRgba(textPrimary)};
    case TextRole::titleLarge:
        return {makeFont(18, 600, 0), QColor::fromRgba(textPrimary)};
    case TextRole::titleMedium:
        return {makeFont(15, 600, 0), QColor::fromRgba(textPrimary)};
    case TextRole::bodyLarge:
        return {makeFont(15, 500, 0), QColor::fromRgba(textSecondary)};
    case TextRole::bodyMedium:
        return {makeFont(13, 500, 0), QColor::fromRgba(textSecondary)};
    case TextRole::labelLarge:
        return {makeFont(13, 600, 0.3), QColor::fromRgba(textPrimary)};
    case TextRole::labelSmall:
        return {makeFont(11, 600, 1.2), QColor::fromRgba(textMuted)};
    case TextRole::brandLarge:
        return {makeFont(40, 800, 8, wordmarkFamily), QColor::fromRgba(gold)};
    case TextRole::brandMedium:
        return {makeFont(20, 800, 3, wordmarkFamily), QColor::fromRgba(gold)};
    case TextRole::brandSmall:
        // 800 like the larger product words: one Sora file serves all three.
        return {makeFont(12, 800, 2.4, wordmarkFamily), QColor::fromRgba(textSecondary)};
    case TextRole::button:
        return {makeFont(13, 600, 0.2), QColor::fromRgba(textSecondary)};
    case TextRole::buttonLarge:
        return {makeFont(15, 700, 0), QColor::fromRgba(textSecondary)};
    case TextRole::emphasis:
        return {makeFont(13, 600, 0), QColor::fromRgba(textPrimary)};
    case TextRole::link:
        return {makeFont(13, 700, 0), QColor::fromRgba(accent)};
    case TextRole::chip:
        return {makeFont(12, 700, 1), QColor::fromRgba(textPrimary)};
    case TextRole::tag:
        return {makeFont(12, 700, 0.3), QColor::fromRgba(goldLight)};
    case TextRole::code:
        return {makeFont(13, 800, 0), QColor::fromRgba(background)};
    case TextRole::codeSpaced:
        return {makeFont(13, 800, 0.5), QColor::fromRgba(background)};
    case TextRole::codeList:
        return {makeFont(14, 700, 0), QColor::fromRgba(textPrimary)};
    case TextRole::choice:
        return {makeFont(12, 600, 0), QColor::fromRgba(textSecondary)};
    case TextRole::field:
        return {makeFont(14, 500, 0), QColor::fromRgba(textPrimary)};
    case TextRole::navRail:
        return {makeFont(10, 600, 0.2), QColor::fromRgba(textMuted)};
    case TextRole::navBar:
        return {makeFont(11, 600, 0.2), QColor::fromRgba(textMuted)};
    }
    return {makeFont(13, 500, 0), QColor::fromRgba(textSecondary)};
}

static QLinearGradient diagonal(const QRectF &area, QRgb a, QRgb b, QRgb c)
{
    QLinearGradient g(area.topLeft(), area.bottomRight());
    g.setColorAt(0, QColor::fromRgba(a));
    g.setColorAt(0.5, QColor::fromRgba(b));
    g.setColorAt(1, QColor::fromRgba(c));
    return g;
}

QLinearGradient QoviTheme::accentGradient(const QRectF &area)
{
    return diagonal(area, QoviColors::accentBright, QoviColors::accent, QoviColors::accentDeep);
}

QLinearGradient QoviTheme::goldGradient(const QRectF &area)
{
    return diagonal(area, QoviColors::goldLight, QoviColors::gold, QoviColors::goldDeep);
}

namespace {

// `path` rasterised at `px` device pixels, parsed once per size: a new colour of an icon (a hover
// fade asks for one every frame) is painted through this picture, not drawn from the SVG again.
QImage svgRaster(const QString &path, int px)
{
    // A few hundred kilobytes: every icon of the window at the sizes in use, with room for resizes.
    static QCache<QString, QImage> rasters(512 * 1024);
    const QString key = path + QLatin1Char(':') + QString::number(px);
    if (const QImage *kept = rasters.object(key))
        return *kept;
    QImage image(px, px, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        QSvgRenderer svg(path);
        svg.render(&p, QRectF(0, 0, px, px));
    }
    rasters.insert(key, new QImage(image), int(image.sizeInBytes()));
    return image;
}

// `path` rasterised at `size` logical pixels for `ratio`, tinted through its coverage when
// `tint` is given; kept in the pixmap cache under `key`.
QPixmap cachedSvg(const QString &key, const QString &path, int size, qreal ratio, std::optional<QColor> tint)
{
    QPixmap cached;
    if (QPixmapCache::find(key, &cached))
        return cached;
    QImage image = svgRaster(path, qMax(1, qRound(size * ratio)));
    if (tint) {
        QPainter p(&image);
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(image.rect(), *tint);
    }
    QPixmap result = QPixmap::fromImage(std::move(image));
    result.setDevicePixelRatio(ratio);
    QPixmapCache::insert(key, result);
    return result;
}

} // namespace

QPixmap QoviTheme::icon(const QString &name, int size, const QColor &color, qreal devicePixelRatio)
{
    initAssets();
    // The icons are black shapes: the colour is painted through their coverage.
    return cachedSvg(
        QStringLiteral("qovi-icon:%1:%2:%3:%4").arg(name).arg(size).arg(color.rgba()).arg(devicePixelRatio),
        QStringLiteral(":/icons/%1.svg").arg(name), size, devicePixelRatio, color);
}

qreal QoviTheme::paintRatio(const QPainter &painter)
{
    // Rendering a widget into an image redirects its painter: the engine's device is the image.
    if (const QPaintEngine *engine = painter.paintEngine(); engine && engine->paintDevice())
        return engine->paintDevice()->devicePixelRatioF();
    return painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
}

void QoviTheme::drawIcon(QPainter &painter, const QPointF &topLeft, const QString &name, int size, const QColor &color)
{
    painter.drawPixmap(topLeft, icon(name, size, color, paintRatio(painter)));
}

QPixmap QoviTheme::logo(int size, qreal devicePixelRatio)
{
    initAssets();
    return cachedSvg(QStringLiteral("qovi-logo:%1:%2").arg(size).arg(devicePixelRatio),
                     QStringLiteral(":/icon/logo_mark.svg"), size, devicePixelRatio, std::nullopt);
}

void QoviTheme::drawLogo(QPainter &painter, const QRectF &rect)
{
    const QPixmap pm = logo(qRound(rect.width()), paintRatio(painter));
    painter.drawPixmap(rect, pm, QRectF(pm.rect()));
}

void QoviTheme::dark([[maybe_unused]] QApplication &app)
{
    if (g_installed)
        return;
    g_installed = true;
    initAssets();
    // Only the faces the text roles ask for: each registered file stays mapped for the session.
    const QStringList files = {QStringLiteral("Manrope-500"), QStringLiteral("Manrope-600"),
                               QStringLiteral("Manrope-700"), QStringLiteral("Manrope-800"),
                               QStringLiteral("Sora-800")};
    for (const QString &f : files)
        addBundledFont(QStringLiteral(":/fonts/%1.ttf").arg(f));

    using namespace QoviColors;
    QApplication::setStyle(new QoviStyle(QStyleFactory::create(QStringLiteral("Fusion"))));
    QPalette pal;
    const QColor primaryText = QColor::fromRgba(textPrimary);
    pal.setColor(QPalette::Window, QColor::fromRgba(background));
    pal.setColor(QPalette::WindowText, primaryText);
    pal.setColor(QPalette::Base, QColor::fromRgba(surface));
    pal.setColor(QPalette::AlternateBase, QColor::fromRgba(panel));
    pal.setColor(QPalette::Text, primaryText);
    pal.setColor(QPalette::Button, QColor::fromRgba(surfaceRaised));
    pal.setColor(QPalette::ButtonText, QColor::fromRgba(textSecondary));
    pal.setColor(QPalette::BrightText, Qt::white);
    pal.setColor(QPalette::ToolTipBase, QColor::fromRgba(surfaceRaised));
    pal.setColor(QPalette::ToolTipText, primaryText);
    // Selected text in the accent; the dark background keeps it readable on the teal.
    pal.setColor(QPalette::Highlight, QColor::fromRgba(accent));
    pal.setColor(QPalette::HighlightedText, QColor::fromRgba(background));
    pal.setColor(QPalette::Link, QColor::fromRgba(accent));
    pal.setColor(QPalette::PlaceholderText, QColor::fromRgba(textMuted));
    pal.setColor(QPalette::Light, QColor::fromRgba(line));
    pal.setColor(QPalette::Mid, QColor::fromRgba(line));
    pal.setColor(QPalette::Dark, QColor::fromRgba(panel));
    pal.setColor(QPalette::Shadow, QColor::fromRgba(background));
    QApplication::setPalette(pal);
    QApplication::setFont(text(TextRole::bodyMedium).font);
    // Tool tips in the same face at 12 pixels, on the raised colours; QoviStyle draws their panel.
    QFont tipFont = text(TextRole::bodyMedium).font;
    tipFont.setPixelSize(12);
    QApplication::setFont(tipFont, "QTipLabel");
    QPalette tips = pal;
    tips.setColor(QPalette::ToolTipBase, QColor::fromRgba(surfaceRaised));
    tips.setColor(QPalette::ToolTipText, primaryText);
    QToolTip::setPalette(tips);
}
