#include "features/connect/connect_screen.h"

#include "core/qovi_scope.h"
#include "core/theme/qovi_theme.h"
#include "features/profile/profile_controller.h"
#include "features/servers/servers_controller.h"
#include "widgets/connect_orb.h"
#include "widgets/hover_tap.h"
#include "widgets/navigation.h"
#include "widgets/page_chrome.h"
#include "widgets/qovi_background.h"
#include "widgets/screen_support.h"
#include "widgets/stat_tile.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPauseAnimation>
#include <QResizeEvent>
#include <QScrollArea>
#include <QSequentialAnimationGroup>
#include <QVBoxLayout>
#include <QVariantAnimation>

// The status chip: a dot and "ON"/"OFF" in the state colour on a tinted, fully rounded pill.
class StatusChip : public QWidget {
public:
    explicit StatusChip(QWidget *parent) : QWidget(parent) { setFixedHeight(28); }

    void set(const QString &text, const QColor &color)
    {
        m_text = text;
        m_color = color;
        const QFontMetrics fm(font());
        setFixedWidth(12 + 7 + 7 + fm.horizontalAdvance(text) + 14);
        update();
    }
    QString text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QColor fill = m_color;
        fill.setAlphaF(0.12);
        QColor border = m_color;
        border.setAlphaF(0.4);
        p.setPen(QPen(border, 1));
        p.setBrush(fill);
        p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        p.setPen(Qt::NoPen);
        p.setBrush(m_color);
        p.drawEllipse(QRectF(12, height() / 2.0 - 3.5, 7, 7));
        p.setPen(m_color);
        p.setFont(font());
        p.drawText(QRectF(26, 0, width() - 26, height()), Qt::AlignVCenter | Qt::AlignLeft, m_text);
    }

private:
    QFont font() const { return QoviTheme::sora(12, 700, 1); }

    QString m_text;
    QColor m_color;
};

// The selected server: the country code on the accent square, "Сервер" over the name, the
// latency and a chevron.
class ServerPillFace : public QWidget {
public:
    explicit ServerPillFace(QWidget *parent) : QWidget(parent)
    {
        setFixedHeight(66);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    void set(const QoviNode &node)
    {
        m_code = node.countryCode;
        m_name = node.name;
        m_ping = QString::number(node.pingMs) + QStringLiteral(" ms");
        update();
    }
    QString pingText() const { return m_ping; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QoviCard::paintBox(p, rect(), 18);
        const QRectF badge(14, (height() - 38) / 2.0, 38, 38);
        p.setPen(Qt::NoPen);
        p.setBrush(QoviTheme::accentGradient(badge));
        p.drawRoundedRect(badge, 11, 11);
        p.setFont(QoviTheme::sora(13, 800));
        p.setPen(QColor::fromRgba(QoviColors::background));
        p.drawText(badge, Qt::AlignCenter, m_code);

        const QFont pingFont = QoviTheme::sora(13, 600);
        const qreal pingWidth = QFontMetricsF(pingFont).horizontalAdvance(m_ping);
        const qreal right = width() - 14;
        const qreal chevronX = right - 18;
        const qreal pingX = chevronX - 12 - pingWidth;
        const qreal wifiX = pingX - 6 - 16;
        p.drawPixmap(QPointF(chevronX, (height() - 18) / 2.0),
                     QoviTheme::icon(QStringLiteral("screens/chevron_right"), 18, QColor::fromRgba(QoviColors::textMuted), devicePixelRatioF()));
        p.setFont(pingFont);
        p.setPen(QColor::fromRgba(QoviColors::textSecondary));
        p.drawText(QRectF(pingX, 0, pingWidth + 2, height()), Qt::AlignVCenter | Qt::AlignLeft, m_ping);
        p.drawPixmap(QPointF(wifiX, (height() - 16) / 2.0),
                     QoviTheme::icon(QStringLiteral("screens/wifi"), 16, QColor::fromRgba(QoviColors::accent), devicePixelRatioF()));

        const qreal textX = badge.right() + 12;
        const qreal textW = qMax<qreal>(0, wifiX - 10 - textX);
        const TextStyle small = QoviTheme::text(TextRole::labelSmall);
        p.setFont(small.font);
        p.setPen(small.color);
        p.drawText(QRectF(textX, height() / 2.0 - 19, textW, 16), Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8("Сервер"));
        const TextStyle name = QoviTheme::text(TextRole::titleMedium);
        p.setFont(name.font);
        p.setPen(name.color);
        p.drawText(QRectF(textX, height() / 2.0 - 1, textW, 20), Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(name.font).elidedText(m_name, Qt::ElideRight, int(textW)));
    }

private:
    QString m_code;
    QString m_name;
    QString m_ping;
};

// A centred line whose digits all take the width of the widest one, so a running timer keeps still.
class TabularText : public QWidget {
public:
    TabularText(QFont font, QColor color, QWidget *parent) : QWidget(parent), m_font(std::move(font)), m_color(std::move(color))
    {
        setFixedHeight(QFontMetrics(m_font).height() + 4);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    void setText(const QString &text)
    {
        m_text = text;
        update();
    }
    QString text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setFont(m_font);
        p.setPen(m_color);
        const QFontMetricsF fm(m_font);
        qreal digit = 0;
        for (char c = '0'; c <= '9'; ++c)
            digit = qMax(digit, fm.horizontalAdvance(QLatin1Char(c)));
        auto advance = [&](QChar c) { return c.isDigit() ? digit : fm.horizontalAdvance(c); };
        qreal total = 0;
        for (QChar c : m_text)
            total += advance(c);
        qreal x = (width() - total) / 2;
        const qreal baseline = (height() + fm.ascent() - fm.descent()) / 2;
        for (QChar c : m_text) {
            const qreal w = advance(c);
            // Each digit sits centred in its cell.
            p.drawText(QPointF(x + (w - fm.horizontalAdvance(c)) / 2, baseline), QString(c));
            x += w;
        }
    }

private:
    QFont m_font;
    QColor m_color;
    QString m_text;
};

namespace {

// The widget as wide as the column allows up to its maximum width, centred.
QHBoxLayout *centred(QWidget *widget)
{
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addStretch(1);
    row->addWidget(widget, 1000);
    row->addStretch(1);
    return row;
}

QLabel *wrapLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
{
    QLabel *label = styledLabel(text, font, color, parent);
    label->setWordWrap(true);
    return label;
}

} // namespace

ConnectScreen::ConnectScreen(QoviScope &scope, QWidget *parent) : QWidget(parent), m_scope(&scope)
{
    setObjectName(QStringLiteral("connectScreen"));
    initScreenIcons();
    const ConnectState &cs = connectControllerProvider(scope).value();
    const QColor tint = stateColor(cs.status);

    auto *content = new QWidget;
    content->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(28, 20, 28, 24);
    column->setSpacing(0);

    // 1. Top bar.
    auto *top = new QHBoxLayout;
    top->setSpacing(10);
    auto *word = new GradientWord(QStringLiteral("QOVI"), QoviTheme::sora(20, 800, 3), content);
    top->addWidget(word);
    top->addStretch(1);
    m_chip = new StatusChip(content);
    top->addWidget(m_chip);
    auto *accountFace = new QWidget;
    auto *accountRow = new QHBoxLayout(accountFace);
    accountRow->setContentsMargins(4, 4, 12, 4);
    accountRow->setSpacing(8);
    accountRow->addWidget(new LogoMark(26, true, 0, accountFace));
    m_accountName = styledLabel(QString(), QoviTheme::sora(13, 600), QColor::fromRgba(QoviColors::textPrimary), accountFace);
    m_accountName->setMaximumWidth(180);
    accountRow->addWidget(m_accountName);
    m_account = new HoverTap(accountFace, [this] { setNav(5); }, 1.03, content);
    m_account->setObjectName(QStringLiteral("accountChip"));
    top->addWidget(m_account);
    column->addLayout(top);

    column->addStretch(2);

    // 3. The orb.
    m_orb = new ConnectOrb(cs.status, tint, [this] {
        if (m_scope)
            m_scope->read<ConnectController>().toggle();
    }, content);
    column->addWidget(m_orb, 0, Qt::AlignHCenter);

    // 4-5. Title and subtitle.
    m_title = qoviLabel(QString(), TextRole::headlineMedium, content);
    m_title->setObjectName(QStringLiteral("connectTitle"));
    m_title->setAlignment(Qt::AlignHCenter);
    m_titleFade = new QGraphicsOpacityEffect(m_title);
    m_titleFade->setOpacity(1.0);
    m_title->setGraphicsEffect(m_titleFade);
    m_titleAnim = new QVariantAnimation(this);
    m_titleAnim->setDuration(350);
    m_titleAnim->setStartValue(0.0);
    m_titleAnim->setEndValue(1.0);
    m_titleAnim->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_titleAnim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) { m_titleFade->setOpacity(v.toReal()); });
    column->addWidget(m_title);
    column->addSpacing(6);
    m_subtitle = new TabularText(QoviTheme::font(TextRole::bodyLarge), QColor::fromRgba(QoviColors::textSecondary), content);
    column->addWidget(m_subtitle);

    // 6. Connected bar.
    m_connectedBar = new QWidget(content);
    auto *barColumn = new QVBoxLayout(m_connectedBar);
    barColumn->setContentsMargins(0, 16, 0, 0);
    barColumn->setSpacing(10);
    auto *barRow = new QHBoxLayout;
    barColumn->addLayout(barRow);
    barRow->setSpacing(10);
    barRow->addStretch(1);
    auto *exitPill = new TintBox(qoviAlpha(QoviColors::accent, 0.1), qoviAlpha(QoviColors::accent, 0.3), -1, m_connectedBar);
    auto *exitRow = new QHBoxLayout(exitPill);
    exitRow->setContentsMargins(14, 8, 16, 8);
    exitRow->setSpacing(8);
    exitRow->addWidget(new IconLabel(QStringLiteral("screens/globe"), 16, QColor::fromRgba(QoviColors::accent), exitPill));
    m_exit = styledLabel(QString(), QoviTheme::sora(13, 600), QColor::fromRgba(QoviColors::textPrimary), exitPill);
    exitRow->addWidget(m_exit);
    barRow->addWidget(exitPill);
    auto *checkFace = new TintBox(QColor::fromRgba(QoviColors::surfaceRaised), QColor::fromRgba(QoviColors::line), -1);
    auto *checkRow = new QHBoxLayout(checkFace);
    checkRow->setContentsMargins(14, 8, 16, 8);
    checkRow->setSpacing(8);
    m_checkIcon = new IconLabel(QStringLiteral("screens/refresh"), 16, QColor::fromRgba(QoviColors::textSecondary), checkFace);
    m_checkSpinner = new SpinnerRing(13, QColor::fromRgba(QoviColors::accent), 2, checkFace);
    checkRow->addWidget(m_checkIcon);
    checkRow->addWidget(m_checkSpinner);
    checkRow->addWidget(styledLabel(QString::fromUtf8("Проверить"), QoviTheme::sora(13, 600), QColor::fromRgba(QoviColors::textSecondary), checkFace));
    m_check = new HoverTap(checkFace, {}, 1.03, m_connectedBar);
    m_check->setObjectName(QStringLiteral("checkControl"));
    barRow->addWidget(m_check);
    barRow->addStretch(1);
    // Where the system proxy could not be set, the bar says what to set by hand.
    m_proxyNote = wrapLabel(QString(), QoviTheme::font(TextRole::bodyMedium), QColor::fromRgba(QoviColors::goldLight), m_connectedBar);
    m_proxyNote->setAlignment(Qt::AlignHCenter);
    barColumn->addWidget(m_proxyNote);
    column->addWidget(m_connectedBar);

    // 7. Error bar.
    m_errorBar = new QWidget(content);
    auto *errorOuter = new QHBoxLayout(m_errorBar);
    errorOuter->setContentsMargins(0, 14, 0, 0);
    auto *errorBox = new TintBox(qoviAlpha(QoviColors::danger, 0.1), qoviAlpha(QoviColors::danger, 0.35), 14, m_errorBar);
    errorBox->setMaximumWidth(620);
    auto *errorRow = new QHBoxLayout(errorBox);
    errorRow->setContentsMargins(14, 10, 14, 10);
    errorRow->setSpacing(10);
    errorRow->addWidget(new IconLabel(QStringLiteral("screens/error"), 18, QColor::fromRgba(QoviColors::danger), errorBox), 0, Qt::AlignVCenter);
    m_error = wrapLabel(QString(), QoviTheme::font(TextRole::bodyMedium), QColor::fromRgba(QoviColors::textPrimary), errorBox);
    errorRow->addWidget(m_error, 1);
    auto *linkLabel = styledLabel(QString::fromUtf8("Ядро →"), QoviTheme::sora(13, 700), QColor::fromRgba(QoviColors::accent));
    linkLabel->setContentsMargins(6, 4, 6, 4);
    m_coreLink = new HoverTap(linkLabel, [this] { setNav(3); }, 1.03, errorBox);
    m_coreLink->setObjectName(QStringLiteral("coreLink"));
    errorRow->addWidget(m_coreLink, 0, Qt::AlignVCenter);
    errorOuter->addWidget(errorBox);
    column->addWidget(m_errorBar);

    column->addStretch(2);

    // 9. Server pill.
    m_pillFace = new ServerPillFace(nullptr);
    m_serverPill = new HoverTap(m_pillFace, [this] { setNav(1); }, 1.03, content);
    m_serverPill->setObjectName(QStringLiteral("serverPill"));
    auto *pillHolder = new QWidget(content);
    auto *pillRow = new QHBoxLayout(pillHolder);
    pillRow->setContentsMargins(0, 18, 0, 12);
    pillRow->addWidget(m_serverPill);
    m_pillEffect = new EntranceEffect(pillHolder);
    pillHolder->setGraphicsEffect(m_pillEffect);
    pillHolder->setMaximumWidth(640);
    column->addLayout(centred(pillHolder));
    pillHolder->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    // 10. Rate tiles.
    m_tiles = new QWidget(content);
    m_tiles->setMaximumWidth(640);
    m_tiles->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *tileRow = new QHBoxLayout(m_tiles);
    tileRow->setContentsMargins(0, 0, 0, 0);
    tileRow->setSpacing(12);
    m_down = new StatTile(QStringLiteral("screens/arrow_down"), QString::fromUtf8("Загрузка"), _rate(cs.downMbps), QColor::fromRgba(QoviColors::accent), m_tiles);
    m_up = new StatTile(QStringLiteral("screens/arrow_up"), QString::fromUtf8("Отдача"), _rate(cs.upMbps), QColor::fromRgba(QoviColors::gold), m_tiles);
    tileRow->addWidget(m_down, 1);
    tileRow->addWidget(m_up, 1);
    m_tilesEffect = new EntranceEffect(m_tiles);
    m_tiles->setGraphicsEffect(m_tilesEffect);
    column->addLayout(centred(m_tiles));

    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; } QScrollArea > QWidget > QWidget { background: transparent; }"));
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(content);

    m_background = new QoviBackground(tint, scroll, this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_background);

    connectControllerProvider(scope).watch(this, [this](const ConnectState &) { rebuild(); });
    serversProvider(scope).watch(this, [this](const ServersState &) { rebuild(); });
    // Only the account label matters here; other profile changes leave the screen alone.
    profileProvider(scope).watchField(this, [](const ProfileState &p) { return p.displayName; }, [this](const QString &) { rebuild(); });
    rebuild();
}

QString ConnectScreen::_fmt(std::chrono::microseconds elapsed)
{
    const qint64 us = elapsed.count();
    const qint64 hours = us / 3600000000LL;
    const qint64 minutes = (us / 60000000LL) % 60;
    const qint64 seconds = (us / 1000000LL) % 60;
    const auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    return two(hours) + QLatin1Char(':') + two(minutes) + QLatin1Char(':') + two(seconds);
}

QString ConnectScreen::_rate(double mbps)
{
    return QString::number(mbps, 'f', 1);
}

QColor ConnectScreen::stateColor(VpnStatus status)
{
    switch (status) {
    case VpnStatus::connected:
        return QColor::fromRgba(QoviColors::accent);
    case VpnStatus::connecting:
        return QColor::fromRgba(QoviColors::accentBright);
    default:
        return QColor::fromRgba(QoviColors::gold);
    }
}

QString ConnectScreen::titleFor(VpnStatus status)
{
    switch (status) {
    case VpnStatus::disconnected:
        return QString::fromUtf8("Не защищено");
    case VpnStatus::connecting:
        return QString::fromUtf8("Подключение…");
    case VpnStatus::connected:
        return QString::fromUtf8("Защищено");
    case VpnStatus::disconnecting:
        return QString::fromUtf8("Отключение…");
    }
    return {};
}

QString ConnectScreen::subtitleFor(const ConnectState &state)
{
    switch (state.status) {
    case VpnStatus::connecting:
        return QString::fromUtf8("Устанавливаем шифрованный канал");
    case VpnStatus::connected:
        return _fmt(std::chrono::duration_cast<std::chrono::microseconds>(state.elapsed));
    default:
        return QString::fromUtf8("Нажмите, чтобы подключиться");
    }
}

QString ConnectScreen::chipFor(VpnStatus status)
{
    return status == VpnStatus::connected ? QStringLiteral("ON") : QStringLiteral("OFF");
}

QString ConnectScreen::exitText(const std::optional<QString> &exitIp)
{
    return exitIp ? QString::fromUtf8("Выход: ") + *exitIp : QString::fromUtf8("IP …");
}

void ConnectScreen::rebuild()
{
    if (!m_scope)
        return;
    const ConnectState &cs = connectControllerProvider(*m_scope).value();
    const QColor tint = stateColor(cs.status);
    m_background->setTint(tint);
    m_chip->set(chipFor(cs.status), tint);
    m_orb->setStatus(cs.status, tint);

    m_title->setText(titleFor(cs.status));
    if (m_shownStatus && *m_shownStatus != cs.status) {
        // The title fades in again at every change of status.
        m_titleFade->setOpacity(0);
        m_titleAnim->start();
    }
    m_shownStatus = cs.status;
    m_subtitle->setText(subtitleFor(cs));

    m_connectedBar->setVisible(cs.status == VpnStatus::connected);
    m_exit->setText(exitText(cs.exitIp));
    m_proxyNote->setVisible(cs.notice.has_value());
    m_proxyNote->setText(cs.notice.value_or(QString()));
    m_checkIcon->setVisible(!cs.checking);
    m_checkSpinner->setVisible(cs.checking);
    if (cs.checking) {
        m_check->setOnTap({});
    } else {
        m_check->setOnTap([this] {
            if (m_scope)
                m_scope->read<ConnectController>().checkConnection();
        });
    }

    m_errorBar->setVisible(cs.error.has_value());
    m_error->setText(cs.error.value_or(QString()));
    m_coreLink->setVisible(cs.error && cs.error->contains(QString::fromUtf8("Ядро")));

    m_pillFace->set(serversProvider(*m_scope).value().selected());
    m_down->setValue(_rate(cs.downMbps));
    m_up->setValue(_rate(cs.upMbps));
    m_accountName->setText(profileProvider(*m_scope).value().displayName);
    applyAccountRule();
}

void ConnectScreen::applyAccountRule()
{
    QWidget *top = window();
    if (top != m_window) {
        if (m_window)
            m_window->removeEventFilter(this);
        m_window = top;
        if (m_window && m_window != this)
            m_window->installEventFilter(this);
    }
    // Elide the account label within the space it is given.
    const QFontMetrics fm(m_accountName->font());
    const QString full = profileProvider(*m_scope).value().displayName;
    m_accountName->setText(fm.elidedText(full, Qt::ElideRight, m_accountName->maximumWidth()));
    m_accountName->setToolTip(full);
    m_accountName->setVisible(top && top->width() >= kAccountNameWidth);
}

bool ConnectScreen::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Resize && m_scope)
        applyAccountRule();
    return QWidget::eventFilter(watched, event);
}

void ConnectScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_scope)
        applyAccountRule();
}

void ConnectScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_scope)
        applyAccountRule();
    if (!m_entered) {
        m_entered = true;
        playEntrance();
    }
}

void ConnectScreen::playEntrance()
{
    m_orb->playEntrance();
    m_titleFade->setOpacity(0);
    m_titleAnim->start();
    // The server pill: after 120 ms, fades in over 500 ms while rising from 20 % of its height.
    m_pillEffect->set(0, QPointF(0, 0));
    auto *pill = new QSequentialAnimationGroup(this);
    pill->addPause(120);
    auto *pillAnim = new QVariantAnimation(pill);
    pillAnim->setDuration(500);
    pillAnim->setStartValue(0.0);
    pillAnim->setEndValue(1.0);
    pillAnim->setEasingCurve(QEasingCurve::OutCubic);
    QWidget *pillHolder = m_serverPill->parentWidget();
    connect(pillAnim, &QVariantAnimation::valueChanged, this, [this, pillHolder](const QVariant &v) {
        const qreal t = v.toReal();
        m_pillEffect->set(t, QPointF(0, (1 - t) * 0.2 * pillHolder->height()));
    });
    pill->addAnimation(pillAnim);
    pill->start(QAbstractAnimation::DeleteWhenStopped);

    m_tilesEffect->set(0, QPointF(0, 0));
    auto *tiles = new QSequentialAnimationGroup(this);
    tiles->addPause(220);
    auto *tilesAnim = new QVariantAnimation(tiles);
    tilesAnim->setDuration(500);
    tilesAnim->setStartValue(0.0);
    tilesAnim->setEndValue(1.0);
    connect(tilesAnim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) { m_tilesEffect->set(v.toReal(), QPointF(0, 0)); });
    tiles->addAnimation(tilesAnim);
    tiles->start(QAbstractAnimation::DeleteWhenStopped);
}

void ConnectScreen::setNav(int index)
{
    if (m_scope)
        navIndexProvider(*m_scope).publish(index);
}

QString ConnectScreen::title() const { return m_title->text(); }
QString ConnectScreen::subtitle() const { return m_subtitle->text(); }
QString ConnectScreen::chipText() const { return m_chip->text(); }
bool ConnectScreen::connectedBarShown() const { return !m_connectedBar->isHidden(); }
QString ConnectScreen::exitPillText() const { return m_exit->text(); }
bool ConnectScreen::checkSpinning() const { return !m_checkSpinner->isHidden() && m_checkIcon->isHidden(); }
QString ConnectScreen::proxyNoteText() const
{
    return m_connectedBar->isHidden() || m_proxyNote->isHidden() ? QString() : m_proxyNote->text();
}
bool ConnectScreen::errorBarShown() const { return !m_errorBar->isHidden(); }
QString ConnectScreen::errorText() const { return m_error->text(); }
bool ConnectScreen::coreLinkShown() const { return !m_coreLink->isHidden(); }
bool ConnectScreen::accountNameShown() const { return !m_accountName->isHidden(); }
QString ConnectScreen::serverPingText() const { return m_pillFace->pingText(); }
