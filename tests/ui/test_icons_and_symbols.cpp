#include "app/update_banner.h"
#include "widgets/hover_tap.h"
#include "widgets/icon_label.h"
#include "widgets/logo_mark.h"
#include "widgets/theme/qovi_theme.h"

#include <QApplication>
#include <QtMath>
#include <QDirIterator>
#include <QFile>
#include <QPainter>
#include <QPainterPath>
#include <QRawFont>
#include <QSvgRenderer>
#include <QTest>

#include <algorithm>
#include <cmath>

namespace {

// What a widget paints when drawn into an image of `ratio` device pixels per logical pixel.
QImage renderAt(QWidget &widget, qreal ratio)
{
    QImage image(widget.size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// An SVG drawn straight at `px` device pixels, optionally filled with `tint` through its coverage.
QImage svgAt(const QString &file, int px, const QColor &tint = QColor())
{
    QImage image(px, px, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QSvgRenderer(file).render(&p, QRectF(0, 0, px, px));
    if (tint.isValid()) {
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(image.rect(), tint);
    }
    return image;
}

// The largest difference of any channel between two images of one size.
int maxDifference(const QImage &a, const QImage &b)
{
    const QImage x = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    int worst = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int col = 0; col < x.width(); ++col) {
            const QRgb p = x.pixel(col, row);
            const QRgb q = y.pixel(col, row);
            worst = std::max({worst, qAbs(qRed(p) - qRed(q)), qAbs(qGreen(p) - qGreen(q)), qAbs(qBlue(p) - qBlue(q)),
                              qAbs(qAlpha(p) - qAlpha(q))});
        }
    return worst;
}

// Length of the first run of ink along a line from `from` in steps of `step` font units.
qreal firstRun(const QPainterPath &glyph, QPointF from, QPointF step, int steps)
{
    int start = -1;
    for (int i = 0; i < steps; ++i) {
        const bool inside = glyph.contains(from + step * i);
        if (inside && start < 0)
            start = i;
        if (!inside && start >= 0)
            return std::hypot(step.x(), step.y()) * (i - start);
    }
    return 0;
}

} // namespace

class TestIconsAndSymbols : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QoviTheme::dark(*qApp); }

    void everyNamedIconLoads_data()
    {
        QTest::addColumn<QString>("name");
        // Every icon name the window and the screens pass to the theme.
        const QString names =
            QStringLiteral("arrow_downward arrow_upward auto_awesome bolt check check_circle chevron_right close "
                           "content_copy content_paste crop_square data_usage dns dock download download_for_offline "
                           "error_outline folder gpp_maybe info lan language lock logout memory open_in_new "
                           "play_arrow power_settings_new public refresh remove schedule send shield sync_alt sync "
                           "system_update tune wifi");
        for (const QString &name : names.split(QLatin1Char(' ')))
            QTest::newRow(qPrintable(name)) << name;
    }

    void everyNamedIconLoads()
    {
        QFETCH(QString, name);
        const QColor tint = QColor::fromRgba(QoviColors::accent);
        const QImage icon = QoviTheme::icon(name, 24, tint, 2).toImage();
        QCOMPARE(icon.size(), QSize(48, 48));
        bool painted = false;
        for (int y = 0; y < icon.height() && !painted; ++y)
            for (int x = 0; x < icon.width() && !painted; ++x)
                painted = qAlpha(icon.pixel(x, y)) == 255;
        QVERIFY2(painted, qPrintable(name));
    }

    void bundledIconsAreOneFamily()
    {
        int count = 0;
        for (QDirIterator it(QStringLiteral(":/icons"), {QStringLiteral("*.svg")}, QDir::Files,
                             QDirIterator::Subdirectories);
             it.hasNext();) {
            const QString path = it.next();
            ++count;
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray svg = file.readAll();
            // The rounded Material set: filled shapes on a 24 grid; an outline set strokes its lines.
            QVERIFY2(svg.contains("viewBox=\"0 0 24 24\""), qPrintable(path));
            QVERIFY2(!svg.contains("stroke"), qPrintable(path));
            QVERIFY2(QSvgRenderer(svg).isValid(), qPrintable(path));
        }
        QVERIFY(count > 0);
    }

    void iconsFollowTheRatioTheyArePaintedAt_data()
    {
        QTest::addColumn<qreal>("ratio");
        QTest::newRow("1") << 1.0;
        QTest::newRow("2") << 2.0;
        QTest::newRow("3") << 3.0;
    }

    void iconsFollowTheRatioTheyArePaintedAt()
    {
        QFETCH(qreal, ratio);
        // The update banner's close icon, one instance painted at one ratio after another.
        UpdateBanner banner({});
        banner.present(QStringLiteral("9.9.9"));
        QVERIFY(QTest::qWaitForWindowExposed(&banner));
        auto *dismiss = banner.findChild<HoverTap *>(QStringLiteral("bannerDismiss"));
        QVERIFY(dismiss);
        auto *cross = qobject_cast<IconLabel *>(dismiss->child());
        QVERIFY(cross);
        QCOMPARE(cross->name(), QStringLiteral("close"));
        const int icon = 18;
        const QPointF middle((cross->width() - icon) / 2.0, (cross->height() - icon) / 2.0);
        const QColor tint = QColor::fromRgba(QoviColors::textSecondary);
        for (const qreal r : {1.0, ratio, 1.0}) {
            const QImage drawn = renderAt(*cross, r);
            QCOMPARE(drawn.size(), cross->size() * r);
            // Drawn for the image's pixels from the vector, not a smaller picture stretched to them.
            QImage expected(drawn.size(), QImage::Format_ARGB32_Premultiplied);
            expected.setDevicePixelRatio(r);
            expected.fill(Qt::transparent);
            QImage shape = svgAt(QStringLiteral(":/icons/close.svg"), qRound(icon * r), tint);
            shape.setDevicePixelRatio(r);
            QPainter(&expected).drawImage(middle, shape);
            QCOMPARE(maxDifference(drawn, expected), 0);
        }
    }

    void logoIsDrawnFromItsVectorAtEverySize_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<qreal>("ratio");
        for (const int size : {18, 44, 92})
            for (const qreal ratio : {1.0, 1.5, 2.0})
                QTest::addRow("%d at %g", size, ratio) << size << ratio;
    }

    void logoIsDrawnFromItsVectorAtEverySize()
    {
        QFETCH(int, size);
        QFETCH(qreal, ratio);
        const QImage reference = svgAt(QStringLiteral(":/icon/logo_mark.svg"), qRound(size * ratio));

        LogoMark mark(size, false, 0);
        const QImage drawn = renderAt(mark, ratio);
        QCOMPARE(drawn.size(), QSize(size, size) * ratio);
        QVERIFY(maxDifference(drawn, reference) <= 1);

        // As the navigation rail draws it: straight into a painter.
        QImage direct(QSize(size, size) * ratio, QImage::Format_ARGB32_Premultiplied);
        direct.setDevicePixelRatio(ratio);
        direct.fill(Qt::transparent);
        {
            QPainter p(&direct);
            QoviTheme::drawLogo(p, QRectF(0, 0, size, size));
        }
        QVERIFY(maxDifference(direct, reference) <= 1);
    }

    void manropeDrawsInfinityAndArrow_data()
    {
        QTest::addColumn<int>("weight");
        for (const int weight : {500, 600, 700, 800})
            QTest::addRow("%d", weight) << weight;
    }

    void manropeDrawsInfinityAndArrow()
    {
        QFETCH(int, weight);
        const QChar infinity(0x221E);
        const QChar arrow(0x2192);

        // The face the theme picks for the weight has both, so no other family steps in.
        QFont font(QoviTheme::fontFamily);
        font.setPixelSize(20);
        font.setWeight(QFont::Weight(weight));
        const QRawFont picked = QRawFont::fromFont(font);
        QCOMPARE(picked.familyName(), QoviTheme::fontFamily);
        QCOMPARE(picked.weight(), weight);
        QVERIFY(picked.supportsCharacter(infinity));
        QVERIFY(picked.supportsCharacter(arrow));

        // In font units, drawn like the figures and the plus of the same file.
        QFile file(QStringLiteral(":/fonts/Manrope-%1.ttf").arg(weight));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray data = file.readAll();
        const QRawFont raw(data, QRawFont(data, 10).unitsPerEm());
        QVERIFY(raw.isValid());
        auto glyph = [&raw](QChar c) { return raw.glyphIndexesForString(QString(c)).value(0); };
        auto advance = [&](QChar c) { return raw.advancesForGlyphIndexes(QList<quint32>{glyph(c)}).value(0).x(); };
        const QPainterPath inf = raw.pathForGlyph(glyph(infinity));
        const QPainterPath zero = raw.pathForGlyph(glyph(QLatin1Char('0')));
        const QRectF infBox = inf.boundingRect();
        const QRectF zeroBox = zero.boundingRect();
        const int span = qCeil(raw.unitsPerEm());

        // Two loops side by side within the figures' height and centred on them.
        QVERIFY(infBox.top() >= zeroBox.top() && infBox.bottom() <= zeroBox.bottom());
        QVERIFY(qAbs(infBox.center().y() - zeroBox.center().y()) <= 2);
        QVERIFY(infBox.width() > 1.5 * infBox.height());
        // The figures' side bearings.
        QVERIFY(qAbs(infBox.left() - zeroBox.left()) <= 2);
        QVERIFY(qAbs((advance(infinity) - infBox.right()) - (advance(QLatin1Char('0')) - zeroBox.right())) <= 2);
        // The loops' sides as heavy as the zero's.
        const qreal zeroSide = firstRun(zero, QPointF(zeroBox.left() - 4, zeroBox.center().y()), QPointF(1, 0), span);
        const qreal infSide = firstRun(inf, QPointF(infBox.left() - 4, infBox.center().y()), QPointF(1, 0), span);
        QVERIFY(zeroSide > 0);
        QVERIFY2(qAbs(infSide - zeroSide) <= zeroSide * 0.03,
                 qPrintable(QStringLiteral("%1 %2").arg(infSide).arg(zeroSide)));

        // The arrow on the plus's axis, its shaft as heavy as the plus's bar, with the plus's bearings.
        const QPainterPath arr = raw.pathForGlyph(glyph(arrow));
        const QPainterPath plus = raw.pathForGlyph(glyph(QLatin1Char('+')));
        const QRectF arrowBox = arr.boundingRect();
        const QRectF plusBox = plus.boundingRect();
        QVERIFY(qAbs(arrowBox.center().y() - plusBox.center().y()) <= 2);
        QVERIFY(arrowBox.width() > plusBox.width());
        const qreal shaft =
            firstRun(arr, QPointF(arrowBox.left() + arrowBox.width() / 4, arrowBox.top() - 4), QPointF(0, 1), span);
        const qreal bar =
            firstRun(plus, QPointF(plusBox.left() + plusBox.width() / 4, plusBox.top() - 4), QPointF(0, 1), span);
        QVERIFY(bar > 0);
        QVERIFY2(qAbs(shaft - bar) <= 2, qPrintable(QStringLiteral("%1 %2").arg(shaft).arg(bar)));
        QVERIFY(qAbs(arrowBox.left() - plusBox.left()) <= 2);
    }
};

QTEST_MAIN(TestIconsAndSymbols)
#include "test_icons_and_symbols.moc"
