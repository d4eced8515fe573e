#include "app/qovi_shell.h"

#include "app/frame_backend.h"
#include "app/main_screens.h"
#include "core/qovi_scope.h"
#include "widgets/first_frame.h"
#include "widgets/hover_tap.h"
#include "widgets/icon_label.h"
#include "widgets/page_chrome.h"
#include "widgets/snack_bar.h"
#include "widgets/theme/qovi_theme.h"
#include "widgets/tint_box.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {

struct NavEntry {
    const char *icon;
    const char *label;
};

constexpr NavEntry kNavEntries[NavBar::kItems] = {
    {"shield", "Защита"},  {"dns", "Серверы"}, {"send", "MTProto"}, {"download_for_offline", "Обновления"},
    {"tune", "Настройки"},
};

constexpr qreal kRailHoverScale = 1.06;
// Long enough to read a sentence.
constexpr int kNoticeMs = 5000;

} // namespace

// ---- NavButtonFace

NavButtonFace::NavButtonFace(QString icon, QString label, bool rail, QWidget *parent)
    : QWidget(parent)
    , m_icon(std::move(icon))
    , m_label(std::move(label))
    , m_rail(rail)
    , m_anim(new QVariantAnimation(this))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_anim->setDuration(kSelectMs);
    m_anim->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_emphasis = v.toReal();
        update();
    });
}

void NavButtonFace::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    m_anim->stop();
    const qreal target = selected ? 1.0 : 0.0;
    if (m_rail && isVisible()) {
        m_anim->setStartValue(m_emphasis);
        m_anim->setEndValue(target);
        m_anim->start();
    } else {
        m_emphasis = target;
        update();
    }
}

QSize NavButtonFace::sizeHint() const
{
    return m_rail ? QSize(76, 58) : QSize(64, NavBar::kBottomHeight);
}

void NavButtonFace::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor muted = QColor::fromRgba(QoviColors::textMuted);
    const QColor accent = QColor::fromRgba(QoviColors::accent);
    QColor iconColor = m_selected ? accent : muted;
    QColor labelColor = m_selected ? accent : muted;
    if (m_rail) {
        labelColor = m_selected ? QColor::fromRgba(QoviColors::textSecondary) : muted;
        if (m_emphasis > 0)
            TintBox::paint(p, rect(), qoviAlpha(QoviColors::accent, 0.14 * m_emphasis),
                           qoviAlpha(QoviColors::accent, 0.4 * m_emphasis), QoviRadius::banner);
    }
    const int iconSize = 22;
    const QFont font = QoviTheme::font(m_rail ? TextRole::navRail : TextRole::navBar);
    const QFontMetrics fm(font);
    const int block = iconSize + 4 + fm.height();
    const int top = (height() - block) / 2;
    QoviTheme::drawIcon(p, QPointF((width() - iconSize) / 2.0, top), m_icon, iconSize, iconColor);
    p.setFont(font);
    p.setPen(labelColor);
    const QString text = fm.elidedText(m_label, Qt::ElideRight, width() - 4);
    p.drawText(QRect(0, top + iconSize + 4, width(), fm.height()), Qt::AlignHCenter | Qt::AlignTop, text);
}

// ---- NavBar

NavBar::NavBar(bool rail, std::function<void(int)> onSelect, QWidget *parent)
    : QWidget(parent)
    , m_rail(rail)
{
    setObjectName(rail ? QStringLiteral("navRail") : QStringLiteral("bottomBar"));
    QBoxLayout *box = nullptr;
    if (rail) {
        setFixedWidth(kRailWidth);
        box = new QVBoxLayout(this);
        box->setContentsMargins(6, 16, 7, 18);
        box->setSpacing(10);
        auto *logo = new QWidget(this);
        logo->setFixedSize(64, 64);
        logo->setObjectName(QStringLiteral("railLogo"));
        box->addWidget(logo, 0, Qt::AlignHCenter);
        box->addSpacing(8);
    } else {
        setFixedHeight(kBottomHeight);
        box = new QHBoxLayout(this);
        box->setContentsMargins(0, 1, 0, 0);
        box->setSpacing(0);
    }
    for (int i = 0; i < kItems; ++i) {
        auto *face =
            new NavButtonFace(QString::fromLatin1(kNavEntries[i].icon), QString::fromUtf8(kNavEntries[i].label), rail);
        auto *item = new HoverTap(
            face, [onSelect, i] { onSelect(i); }, rail ? kRailHoverScale : 1.0, this);
        item->setObjectName(QStringLiteral("navItem%1").arg(i));
        item->setAccessibleName(QString::fromUtf8(kNavEntries[i].label));
        if (rail)
            item->setFixedSize(76, 58);
        else
            item->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        box->addWidget(item, rail ? 0 : 1, rail ? Qt::AlignHCenter : Qt::Alignment());
        m_items.push_back(item);
        m_faces.push_back(face);
    }
    if (rail)
        box->addStretch(1);
}

void NavBar::setSelected(int index)
{
    for (int i = 0; i < m_faces.size(); ++i)
        m_faces[i]->setSelected(i == index);
}

int NavBar::highlighted() const
{
    for (int i = 0; i < m_faces.size(); ++i)
        if (m_faces[i]->selected())
            return i;
    return -1;
}

void NavBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(QoviColors::panel));
    const QColor line = QColor::fromRgba(QoviColors::line);
    if (m_rail) {
        p.fillRect(QRect(width() - 1, 0, 1, height()), line);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // The logo with a soft gold glow, at the top.
        const QPointF centre(width() / 2.0 - 0.5, 16 + 32);
        QRadialGradient glow(centre, 34);
        glow.setColorAt(0, qoviAlpha(QoviColors::gold, 0.30));
        glow.setColorAt(1, qoviAlpha(QoviColors::gold, 0.0));
        p.setPen(Qt::NoPen);
        p.setBrush(glow);
        p.drawEllipse(centre, 34, 34);
        QoviTheme::drawLogo(p, QRectF(centre.x() - 20, centre.y() - 20, 40, 40));
        // The padlock: decoration only.
        const int lock = 16;
        QoviTheme::drawIcon(p, QPointF((width() - 1 - lock) / 2.0, height() - 18 - lock), QStringLiteral("lock"), lock,
                            QColor::fromRgba(QoviColors::textMuted));
    } else {
        p.fillRect(QRect(0, 0, width(), 1), line);
    }
}

// ---- UpdateBanner

UpdateBanner::UpdateBanner(std::function<void()> onUpdate, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("updateBanner"));
    setContentsMargins(16, 10, 16, 12);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(18, 8, 8, 8);
    row->setSpacing(10);
    m_text = qoviLabel(QString(), TextRole::bodyMedium, this);
    QPalette pal = m_text->palette();
    pal.setColor(QPalette::WindowText, QColor::fromRgba(QoviColors::textPrimary));
    m_text->setPalette(pal);
    row->addWidget(m_text, 1);
    auto *update =
        new QoviButton(QString::fromUtf8("Обновить"), QStringLiteral("download_for_offline"), {}, false, true, this);
    update->setObjectName(QStringLiteral("bannerUpdate"));
    update->setAction([this, onUpdate] {
        hide();
        if (onUpdate)
            onUpdate();
    });
    row->addWidget(update);
    auto *cross = new IconLabel(QStringLiteral("close"), 18, QColor::fromRgba(QoviColors::textSecondary));
    // It fills the button and paints the icon in its middle.
    cross->setMinimumSize(0, 0);
    cross->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    auto *dismiss = new HoverTap(cross, [this] { hide(); }, 1.06, this);
    dismiss->setObjectName(QStringLiteral("bannerDismiss"));
    dismiss->setAccessibleName(QStringLiteral("Скрыть"));
    dismiss->setToolTip(QStringLiteral("Скрыть"));
    dismiss->setFocusRadius(-1);
    dismiss->setFixedSize(32, 32);
    row->addWidget(dismiss);
    hide();
}

void UpdateBanner::present(const QString &version)
{
    m_text->setText(QString::fromUtf8("Доступна новая версия QOVI ") + version);
    adjustSize();
    show();
    raise();
}

QString UpdateBanner::text() const
{
    return m_text->text();
}

void UpdateBanner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    TintBox::paint(p, contentsRect(), QColor::fromRgba(QoviColors::surfaceRaised),
                   qoviAlpha(QoviColors::goldLight, 0.5), QoviRadius::banner);
}

// ---- QoviShell

namespace {

// The update banner's place in a column: its own room, centred, which no other element shares.
// The gap around it is the banner's own margin, so a hidden banner leaves no room behind.
QHBoxLayout *bannerRow()
{
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addStretch(1);
    row->addStretch(1);
    return row;
}

} // namespace

QoviShell::QoviShell(QoviScope &scope, QWidget *parent)
    : QWidget(parent)
    , m_scope(&scope)
{
    setObjectName(QStringLiteral("shell"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_pages = new QStackedLayout;
    m_pages->setContentsMargins(0, 0, 0, 0);
    outer->addLayout(m_pages, 1);
    m_bannerRow = bannerRow();
    outer->addLayout(m_bannerRow);
    m_banner = new UpdateBanner(
        [this] {
            if (m_scope)
                m_scope->read<FrameBackend>().startDesktopUpdate();
        },
        this);
    SnackBar::keepClear(m_banner);

    FrameBackend &backend = scope.read<FrameBackend>();
    // The shell shows two things of the frame's state: signed in or not, and a new version.
    connect(&backend, &FrameBackend::changed, this, [this] {
        if (!m_scope)
            return;
        const FrameState state = m_scope->read<FrameBackend>().state();
        const bool mainShown = m_main && m_pages->currentWidget() == m_main;
        if (state.signedIn != mainShown)
            rebuild();
        followUpdate(state.availableUpdate);
    });
    // The update found at the first build is not announced.
    m_lastUpdate = backend.state().availableUpdate;
    navIndexProvider(scope).watch(this, [this](int index) { applyIndex(index); });
    connect(&backend, &FrameBackend::notice, this,
            [this](const QString &text) { SnackBar::show(this, text, kNoticeMs); });
    connect(&backend, &FrameBackend::failure, this,
            [this](const QString &text) { SnackBar::show(this, text, kNoticeMs, NoticeKind::failure); });
    rebuild();
}

bool QoviShell::showingOnboarding() const
{
    return m_onboarding && m_pages->currentWidget() == m_onboarding;
}

QWidget *QoviShell::currentPage() const
{
    return m_pages->currentWidget();
}

bool QoviShell::railShown() const
{
    return m_rail && m_rail->isVisibleTo(this);
}

void QoviShell::rebuild()
{
    if (!m_scope)
        return;
    const bool signedIn = m_scope->read<FrameBackend>().state().signedIn;
    if (!signedIn) {
        if (!m_onboarding) {
            m_onboarding = createOnboardingScreen(*m_scope, this);
            m_pages->addWidget(m_onboarding);
        }
        m_pages->setCurrentWidget(m_onboarding);
        // The main screens live only while the stack is shown.
        if (m_main) {
            m_pages->removeWidget(m_main);
            m_main->deleteLater();
            m_main = nullptr;
            m_screens = nullptr;
            m_rail = nullptr;
            m_bottom = nullptr;
        }
    } else {
        if (!m_main)
            buildMain();
        m_pages->setCurrentWidget(m_main);
        if (m_onboarding) {
            m_pages->removeWidget(m_onboarding);
            m_onboarding->deleteLater();
            m_onboarding = nullptr;
        }
    }
    placeBanner();
}

void QoviShell::buildMain()
{
    m_main = new QWidget(this);
    m_main->setObjectName(QStringLiteral("mainStack"));
    auto *row = new QHBoxLayout(m_main);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto select = [this](int index) {
        if (m_scope)
            navIndexProvider(*m_scope).publish(index);
    };
    m_rail = new NavBar(true, select, m_main);
    row->addWidget(m_rail);
    auto *column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_screens = new QStackedWidget(m_main);
    // One place per screen; the shown screen is built now, the others later (see ensureScreen).
    for (int i = 0; i < kMainScreenCount; ++i) {
        auto *place = new QWidget(m_screens);
        auto *box = new QVBoxLayout(place);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(0);
        m_screens->addWidget(place);
    }
    column->addWidget(m_screens, 1);
    m_mainBannerRow = bannerRow();
    column->addLayout(m_mainBannerRow);
    m_bottom = new NavBar(false, select, m_main);
    SnackBar::keepClear(m_bottom);
    column->addWidget(m_bottom);
    row->addLayout(column, 1);
    m_pages->addWidget(m_main);
    applyIndex(navIndexProvider(*m_scope).value());
    applyLayout(width());
    // The first frame shows one screen only. Right after it, the screens with start-up work of
    // their own are built, so that it begins as before; the rest wait for their first visit.
    runAfterFirstFrame(m_main, [this] {
        for (int i = 0; i < kMainScreenCount; ++i)
            if (mainScreenStartsWork(i))
                ensureScreen(i);
    });
}

void QoviShell::ensureScreen(int index)
{
    if (!m_screens || !m_scope || index < 0 || index >= m_screens->count())
        return;
    QWidget *place = m_screens->widget(index);
    if (place->layout()->count() > 0)
        return;
    QWidget *screen = createMainScreen(index, *m_scope, place);
    place->layout()->addWidget(screen);
    // Shown with its place now, not at the next turn of the event loop.
    screen->show();
}

void QoviShell::applyIndex(int index)
{
    if (!m_screens)
        return;
    if (index >= 0 && index < m_screens->count()) {
        ensureScreen(index);
        m_screens->setCurrentIndex(index);
    }
    m_rail->setSelected(index);
    m_bottom->setSelected(index);
}

void QoviShell::applyLayout(int width)
{
    if (!m_rail)
        return;
    const bool wide = width >= kRailMinWidth;
    m_rail->setVisible(wide);
    m_bottom->setVisible(!wide);
}

void QoviShell::followUpdate(const std::optional<QString> &available)
{
    const bool arrived = available.has_value() && !m_lastUpdate.has_value();
    m_lastUpdate = available;
    if (!arrived)
        return;
    const QString version = *available;
    // After the current frame, as a banner that stays until acted on or dismissed.
    QTimer::singleShot(0, this, [this, version] {
        ++m_bannersShown;
        m_banner->present(version);
        placeBanner();
    });
}

void QoviShell::placeBanner()
{
    // Under the screens (over the bottom bar) while they show, else under the onboarding pages;
    // the screens make room for it instead of lying under it.
    QHBoxLayout *row = m_main ? m_mainBannerRow : m_bannerRow;
    if (row->indexOf(m_banner) >= 0)
        return;
    const bool shown = !m_banner->isHidden();
    m_bannerRow->removeWidget(m_banner);
    if (m_mainBannerRow)
        m_mainBannerRow->removeWidget(m_banner);
    if (!m_main)
        m_mainBannerRow = nullptr;
    row->insertWidget(1, m_banner);
    m_banner->setVisible(shown);
}

void QoviShell::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    applyLayout(event->size().width());
}

void QoviShell::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_firstShow)
        return;
    m_firstShow = false;
    // After the first frame: the silent check for a new client version; its errors stay quiet.
    QTimer::singleShot(0, this, [this] {
        if (m_scope)
            m_scope->read<FrameBackend>().checkDesktopUpdate(true);
    });
}
