#include "features/connect/connect_screen.h"

#include "core/endpoints.h"
#include "core/qovi_scope.h"
#include "core/russian_text.h"
#include "features/connect/server_pill_face.h"
#include "features/connect/status_chip.h"
#include "features/profile/profile_controller.h"
#include "features/servers/node_list_model.h"
#include "features/servers/servers_controller.h"
#include "data/updater/updater.h"
#include "widgets/connect_orb.h"
#include "widgets/gradient_word.h"
#include "widgets/hover_tap.h"
#include "widgets/icon_label.h"
#include "widgets/logo_mark.h"
#include "widgets/navigation.h"
#include "widgets/page_chrome.h"
#include "widgets/room_below.h"
#include "widgets/qovi_background.h"
#include "widgets/screen_icons.h"
#include "widgets/scroll_page.h"
#include "widgets/slide_fade_in.h"
#include "widgets/spinner_ring.h"
#include "widgets/stat_tile.h"
#include "widgets/styled_label.h"
#include "widgets/tabular_text.h"
#include "widgets/theme/qovi_theme.h"
#include "widgets/tint_box.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// The widget as wide as the column allows up to its maximum width, centred.
QHBoxLayout *centred(QWidget *widget)
{
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addStretch(1);
    // The factor 1000 against 1 and 1 gives the widget nearly all the width until it reaches its
    // maximum; the rest is then split evenly between the two stretches.
    row->addWidget(widget, 1000);
    row->addStretch(1);
    return row;
}

QLabel *wrapLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
{
    QLabel *label = styledLabel(RussianText::bindShortWords(text), font, color, parent);
    label->setWordWrap(true);
    return label;
}

} // namespace

ConnectScreen::ConnectScreen(QoviScope &scope, QWidget *parent)
    : QWidget(parent)
    , m_scope(&scope)
{
    setObjectName(QStringLiteral("connectScreen"));
    initScreenIcons();
    const ConnectState &cs = connectControllerProvider(scope).value();
    const QColor tint = stateColor(cs.status);

    auto *content = new QWidget;
    content->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(content);
    m_column = column;
    column->setContentsMargins(QoviMetrics::connectMargins);
    column->setSpacing(0);
    keepToColumn(content, QoviMetrics::connectMargins);
    m_topBar = buildTopBar(content);
    column->addLayout(m_topBar);
    // The gap over the orb is set by fitColumn(), from the window's height alone, so that the orb
    // and the title stay where they are whichever bar shows under them.
    m_topGap = new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Fixed);
    column->addSpacerItem(m_topGap);
    column->addWidget(buildOrb(cs, tint, content), 0, Qt::AlignHCenter);
    buildStatusLines(column, content);
    // The connected bar and the error bar share one slot whose height is kept while both hide.
    m_barSlot = new QWidget(content);
    auto *slot = new QVBoxLayout(m_barSlot);
    slot->setContentsMargins(0, 0, 0, 0);
    slot->setSpacing(0);
    slot->addWidget(buildConnectedBar(m_barSlot));
    slot->addLayout(centred(buildErrorBar(m_barSlot)));
    slot->addStretch(1);
    column->addWidget(m_barSlot);
    column->addStretch(1);
    column->addLayout(centred(buildServerPill(content)));
    column->addLayout(centred(buildRateTiles(cs, content)));

    m_scroll = qoviScrollPage(content);
    m_background = new QoviBackground(tint, m_scroll, this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_background);

    connectControllerProvider(scope).watch(this, [this](const ConnectState &) { rebuild(); });
    serversProvider(scope).watch(this, [this](const ServersState &) { rebuild(); });
    // Only the account label matters here; other profile changes leave the screen alone.
    profileProvider(scope).watchField(
        this, [&scope](const ProfileState &p) { return accountLabel(p, scope.read<Endpoints>()); },
        [this](const QString &) { rebuild(); });
    // The core's download progress, shown while a first connect installs it.
    updaterProvider(scope).watchField(
        this, [](const QList<CompStatus> &comps) { return comps.isEmpty() ? 0.0 : comps.first().progress; },
        [this](double) {
            if (m_scope && connectControllerProvider(*m_scope).value().installingCore)
                rebuild();
        });
    m_serverPill->installEventFilter(this);
    rebuild();
}

void ConnectScreen::fitColumn()
{
    // Everything but the orb and the gaps around it has its natural height; the orb takes what is
    // left, down to kMinOrbSide, and below its full size the spacing around the bars tightens too.
    const QMargins margins = QoviMetrics::connectMargins;
    // The height without the update banner, which takes its room from under the pill instead.
    const int steady = height() + roomBelow(this);
    const int contentWidth = qBound(0, width() - margins.left() - margins.right(), QoviMetrics::columnWidth);
    const auto slotHeight = [&](int gap) {
        const QFontMetrics fm(m_error->font());
        const int errorLine = std::max({18, fm.lineSpacing(), m_coreLink->sizeHint().height()});
        // Room for the usual one-line bar of either kind, so that neither moves the orb.
        int reserved = gap + qMax(m_barRow->sizeHint().height(), 20 + errorLine);
        // A longer message or the connected bar's note may need more.
        QLayout *slot = m_barSlot->layout();
        if (!m_barSlot->isHidden() && slot->hasHeightForWidth())
            reserved = qMax(reserved, slot->totalHeightForWidth(contentWidth));
        return reserved;
    };
    const auto fixedHeight = [&](bool compact) {
        const int gap = compact ? kBarGapCompact : kBarGap;
        const int pill = m_serverPill->minimumHeight() + (compact ? kPillPadCompact : kPillPad);
        return margins.top() + m_topBar->sizeHint().height() + m_titleEntrance->sizeHint().height() + kTitleGap +
               m_subtitle->minimumHeight() + slotHeight(gap) + pill + m_tiles->sizeHint().height() + margins.bottom();
    };
    const auto spacing = [this](bool compact) {
        const int gap = compact ? kBarGapCompact : kBarGap;
        m_connectedBar->layout()->setContentsMargins(0, gap, 0, 0);
        m_errorBar->layout()->setContentsMargins(m_pillInset, gap, m_pillInset, 0);
        const int pad = compact ? kPillPadCompact : kPillPad;
        // Two fifths of the padding over the pill, the rest under it.
        const QMargins pillMargins(0, pad * 3 / 5, 0, pad - pad * 3 / 5);
        if (pillMargins != m_pillRow->contentsMargins()) {
            m_pillRow->setContentsMargins(pillMargins);
            // The column learns the pill's new height now, not after the holder's own layout
            // request has gone round the event loop.
            m_pillEntrance->updateGeometry();
        }
    };

    bool compact = steady - fixedHeight(false) - 2 * kMinGap < ConnectOrb::kPaintSize;
    // Tightening the bars may shrink the slot's minimum; measure after setting it.
    spacing(compact);
    const int slot = slotHeight(compact ? kBarGapCompact : kBarGap);
    m_barSlot->setMinimumHeight(slot);
    const int room = steady - fixedHeight(compact);
    const int side = qBound(kMinOrbSide, room - 2 * kMinGap, int(ConnectOrb::kPaintSize));
    m_orb->setSide(side);
    const int topGap = qMax(kMinGap, (room - side) / 2);
    // Rebuilt every second while connected: the column is laid out again only when it changed.
    if (topGap != m_topGap->sizeHint().height()) {
        m_topGap->changeSize(0, topGap, QSizePolicy::Minimum, QSizePolicy::Fixed);
        m_column->invalidate();
    }
}

void ConnectScreen::alignToPill()
{
    // The error bar and the rate tiles line up with the pill's face, which rests inset in its tap
    // area to leave room for the hover growth.
    // Computed, not read: this runs before the pill's own resize handler sets its inset.
    const int inset = HoverTap::restingInset(m_serverPill->width(), m_serverPill->hoverScale());
    if (inset == m_pillInset)
        return;
    m_pillInset = inset;
    m_tileRow->setContentsMargins(inset, 0, inset, 0);
    const QMargins bar = m_errorBar->layout()->contentsMargins();
    m_errorBar->layout()->setContentsMargins(inset, bar.top(), inset, 0);
}

QLayout *ConnectScreen::buildTopBar(QWidget *content)
{
    // The product word, the status chip and the account chip.
    auto *top = new QHBoxLayout;
    top->setSpacing(10);
    top->addWidget(new GradientWord(QStringLiteral("QOVI"), QoviTheme::font(TextRole::brandMedium), content));
    top->addStretch(1);
    m_chip = new StatusChip(content);
    top->addWidget(m_chip);
    // A chip: a rounded border, filled while the pointer is over it.
    auto *accountFace = new TintBox(QColor(Qt::transparent), QColor::fromRgba(QoviColors::line), QoviRadius::full);
    accountFace->setObjectName(QStringLiteral("accountChipFace"));
    auto *accountRow = new QHBoxLayout(accountFace);
    accountRow->setContentsMargins(4, 4, 12, 4);
    accountRow->setSpacing(8);
    accountRow->addWidget(new LogoMark(26, true, 0, accountFace));
    m_accountName = qoviLabel(QString(), TextRole::emphasis, accountFace);
    m_accountName->setMaximumWidth(180);
    accountRow->addWidget(m_accountName);
    m_account = new HoverTap(
        accountFace, [this] { setNav(5); }, 1.03, content);
    m_account->setObjectName(QStringLiteral("accountChip"));
    m_account->setFocusRadius(QoviRadius::full);
    connect(m_account, &HoverTap::hoveredChanged, accountFace, [accountFace](bool hovered) {
        accountFace->setColors(hovered ? QColor::fromRgba(QoviColors::surfaceRaised) : QColor(Qt::transparent),
                               QColor::fromRgba(QoviColors::line));
    });
    top->addWidget(m_account);
    return top;
}

// Only the first status and colour are given here; rebuild() updates them through setStatus(). The
// tap only starts toggle(): the returned task is dropped, the coroutine runs on from the event
// loop, and its result reaches the screen as published state.
QWidget *ConnectScreen::buildOrb(const ConnectState &state, const QColor &tint, QWidget *content)
{
    m_orb = new ConnectOrb(
        state.status, tint,
        [this] {
            if (m_scope)
                m_scope->read<ConnectController>().toggle();
        },
        content);
    return m_orb;
}

// Both lines start empty and are filled by rebuild(). The subtitle is a TabularText because while
// connected it shows the running timer.
void ConnectScreen::buildStatusLines(QVBoxLayout *column, QWidget *content)
{
    // The title fades in with the screen and again at every change of status.
    m_title = qoviLabel(QString(), TextRole::headlineMedium);
    m_title->setObjectName(QStringLiteral("connectTitle"));
    m_title->setAlignment(Qt::AlignHCenter);
    m_titleEntrance = new SlideFadeIn(
        m_title, Entrance{{}, 0, 350, 1.0, QEasingCurve::OutCubic, QEasingCurve::OutCubic, true}, content);
    column->addWidget(m_titleEntrance);
    column->addSpacing(kTitleGap);
    const TextStyle sub = QoviTheme::text(TextRole::bodyLarge);
    m_subtitle = new TabularText(sub.font, sub.color, content);
    m_subtitle->setObjectName(QStringLiteral("connectTimer"));
    column->addWidget(m_subtitle);
}

QWidget *ConnectScreen::buildConnectedBar(QWidget *content)
{
    // The exit address and the check control, centred; below them a note where the system proxy
    // could not be set, saying what to set by hand.
    m_connectedBar = new QWidget(content);
    auto *barColumn = new QVBoxLayout(m_connectedBar);
    barColumn->setContentsMargins(0, kBarGap, 0, 0);
    barColumn->setSpacing(10);
    auto *barRow = new QHBoxLayout;
    m_barRow = barRow;
    barColumn->addLayout(barRow);
    barRow->setSpacing(10);
    barRow->addStretch(1);
    auto *exitPill = new TintBox(qoviTint(QoviColors::accent, TintLevel::soft), QoviRadius::full, m_connectedBar);
    auto *exitRow = new QHBoxLayout(exitPill);
    exitRow->setContentsMargins(14, 8, 16, 8);
    exitRow->setSpacing(8);
    exitRow->addWidget(new IconLabel(QStringLiteral("language"), 16, QColor::fromRgba(QoviColors::accent), exitPill));
    m_exit = qoviLabel(QString(), TextRole::emphasis, exitPill);
    exitRow->addWidget(m_exit);
    barRow->addWidget(exitPill);
    auto *checkFace =
        new TintBox(QColor::fromRgba(QoviColors::surfaceRaised), QColor::fromRgba(QoviColors::line), QoviRadius::full);
    auto *checkRow = new QHBoxLayout(checkFace);
    checkRow->setContentsMargins(14, 8, 16, 8);
    checkRow->setSpacing(8);
    const QColor secondary = QColor::fromRgba(QoviColors::textSecondary);
    m_checkIcon = new IconLabel(QStringLiteral("refresh"), 16, secondary, checkFace);
    m_checkSpinner = new SpinnerRing(13, QColor::fromRgba(QoviColors::accent), 2, checkFace);
    checkRow->addWidget(m_checkIcon);
    checkRow->addWidget(m_checkSpinner);
    const QString checkCaption = QString::fromUtf8("Проверить");
    checkRow->addWidget(styledLabel(checkCaption, QoviTheme::font(TextRole::emphasis), secondary, checkFace));
    m_check = new HoverTap(checkFace, {}, 1.03, m_connectedBar);
    m_check->setObjectName(QStringLiteral("checkControl"));
    m_check->setAccessibleName(checkCaption);
    barRow->addWidget(m_check);
    barRow->addStretch(1);
    m_proxyNote = wrapLabel(QString(), QoviTheme::font(TextRole::bodyMedium), QColor::fromRgba(QoviColors::goldLight),
                            m_connectedBar);
    m_proxyNote->setAlignment(Qt::AlignHCenter);
    barColumn->addWidget(m_proxyNote);
    return m_connectedBar;
}

QWidget *ConnectScreen::buildErrorBar(QWidget *content)
{
    // The last error on a danger tint, with a link to the Updates screen when the core is at fault.
    m_errorBar = new QWidget(content);
    m_errorBar->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *errorOuter = new QHBoxLayout(m_errorBar);
    errorOuter->setContentsMargins(0, kBarGap, 0, 0);
    auto *errorBox = new TintBox(qoviTint(QoviColors::danger, TintLevel::alert), QoviRadius::banner, m_errorBar);
    m_errorBox = errorBox;
    auto *errorRow = new QHBoxLayout(errorBox);
    errorRow->setContentsMargins(14, 10, 14, 10);
    errorRow->setSpacing(10);
    m_errorIcon = new IconLabel(QStringLiteral("error_outline"), 18, QColor::fromRgba(QoviColors::danger), errorBox);
    errorRow->addWidget(m_errorIcon, 0, Qt::AlignVCenter);
    m_error = wrapLabel(QString(), QoviTheme::font(TextRole::bodyMedium), QColor::fromRgba(QoviColors::textPrimary),
                        errorBox);
    // What the user can do about it, under the error.
    m_errorHint = wrapLabel(QString::fromUtf8("Попробуйте другой сервер."), QoviTheme::font(TextRole::bodyMedium),
                            QColor::fromRgba(QoviColors::textSecondary), errorBox);
    m_errorHint->setObjectName(QStringLiteral("errorHint"));
    auto *errorLines = new QVBoxLayout;
    errorLines->setSpacing(2);
    errorLines->addWidget(m_error);
    errorLines->addWidget(m_errorHint);
    errorRow->addLayout(errorLines, 1);
    auto *linkLabel = qoviLabel(QString::fromUtf8("Ядро →"), TextRole::link);
    linkLabel->setContentsMargins(6, 4, 6, 4);
    m_coreLink = new HoverTap(
        linkLabel, [this] { setNav(3); }, 1.03, errorBox);
    m_coreLink->setObjectName(QStringLiteral("coreLink"));
    m_coreLink->setAccessibleName(linkLabel->text());
    errorRow->addWidget(m_coreLink, 0, Qt::AlignVCenter);
    m_installCore = new QoviButton(
        QString::fromUtf8("Установить и подключиться"), QStringLiteral("download"),
        [this] {
            if (m_scope)
                m_scope->read<ConnectController>().installCoreAndConnect();
        },
        false, true, errorBox);
    m_installCore->setObjectName(QStringLiteral("installCore"));
    errorRow->addWidget(m_installCore, 0, Qt::AlignVCenter);
    errorOuter->addWidget(errorBox);
    return m_errorBar;
}

QWidget *ConnectScreen::buildServerPill(QWidget *content)
{
    // The selected server; it rises into place 120 ms after the screen appears.
    m_pillFace = new ServerPillFace(nullptr);
    m_serverPill = new HoverTap(
        m_pillFace, [this] { setNav(1); }, 1.03);
    m_serverPill->setObjectName(QStringLiteral("serverPill"));
    // A fixed height, so that the column's arithmetic need not wait for the layout to settle; the
    // extra pixels hold the face's hover growth.
    m_serverPill->setFixedHeight(ServerPillFace::kHeight + 4);
    auto *pillHolder = new QWidget;
    m_pillRow = new QHBoxLayout(pillHolder);
    m_pillRow->setContentsMargins(0, 18, 0, kPillPad - 18);
    m_pillRow->addWidget(m_serverPill);
    pillHolder->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_pillEntrance = new SlideFadeIn(
        pillHolder, Entrance{{0, 0.2}, 120, 500, 1.0, QEasingCurve::OutCubic, QEasingCurve::OutCubic, true}, content);
    return m_pillEntrance;
}

QWidget *ConnectScreen::buildRateTiles(const ConnectState &state, QWidget *content)
{
    // Download and upload rates side by side; they fade in 220 ms after the screen appears.
    m_tiles = new QWidget;
    m_tiles->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *tileRow = new QHBoxLayout(m_tiles);
    tileRow->setContentsMargins(0, 0, 0, 0);
    tileRow->setSpacing(12);
    m_tileRow = tileRow;
    m_down = new StatTile(QStringLiteral("arrow_downward"), QString::fromUtf8("Загрузка"), rateText(state.downMbps),
                          QColor::fromRgba(QoviColors::accent), m_tiles);
    m_up = new StatTile(QStringLiteral("arrow_upward"), QString::fromUtf8("Отдача"), rateText(state.upMbps),
                        QColor::fromRgba(QoviColors::gold), m_tiles);
    tileRow->addWidget(m_down, 1);
    tileRow->addWidget(m_up, 1);
    return new SlideFadeIn(m_tiles, Entrance{{}, 220, 500, 1.0, QEasingCurve::Linear, QEasingCurve::Linear, true},
                           content);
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

    // The connection's only notice is the one about the system proxy left unset.
    m_title->setText(titleFor(cs.status, cs.notice.has_value()));
    // A hidden label tells nobody that its size changed; its holder asks again.
    m_titleEntrance->updateGeometry();
    if (m_shownStatus && *m_shownStatus != cs.status)
        m_titleEntrance->replay();
    m_shownStatus = cs.status;
    m_subtitle->setText(subtitleFor(cs));

    m_connectedBar->setVisible(cs.status == VpnStatus::connected);
    m_exit->setText(exitText(cs.exitIp));
    m_proxyNote->setVisible(cs.notice.has_value());
    m_proxyNote->setText(RussianText::bindShortWords(cs.notice.value_or(QString())));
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

    // While the core installs, the bar shows its progress on the accent tint instead of an error.
    const bool installing = cs.installingCore;
    const bool coreMissing = cs.errorKind == ConnectErrorKind(TunnelFault::coreMissing);
    m_errorBar->setVisible(cs.error.has_value() || installing);
    const QoviTint barTint = qoviTint(installing ? QoviColors::accent : QoviColors::danger, TintLevel::alert);
    m_errorBox->setColors(barTint.fill, barTint.border);
    m_errorIcon->setVisible(!installing);
    m_error->setText(installing ? installProgressText(m_scope->read<UpdaterController>().status(Comp::core).progress)
                                : RussianText::bindShortWords(cs.error.value_or(QString())));
    m_errorHint->setVisible(!installing && cs.errorKind == ConnectErrorKind(TunnelFault::notReady));
    m_coreLink->setVisible(!installing && (coreMissing || cs.errorKind == ConnectErrorKind(TunnelFault::coreExited)));
    m_installCore->setVisible(installing || coreMissing);
    m_installCore->setBusy(installing);

    const QoviNode node = serversProvider(*m_scope).value().selected();
    m_pillFace->set(node);
    m_serverPill->setToolTip(NodeListModel::delayUnmeasured(node) ? NodeListModel::unmeasuredDelayTip() : QString());
    // Painted, so a screen reader hears what the pill shows.
    m_serverPill->setAccessibleName(QString::fromUtf8("Сервер, ") + node.name + QStringLiteral(", ") +
                                    m_pillFace->pingText());
    m_down->setValue(rateText(cs.downMbps));
    m_up->setValue(rateText(cs.upMbps));
    m_accountName->setText(accountLabel(profileProvider(*m_scope).value(), m_scope->read<Endpoints>()));
    applyAccountRule();
    fitColumn();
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
    const QString full = accountLabel(profileProvider(*m_scope).value(), m_scope->read<Endpoints>());
    m_accountName->setText(fm.elidedText(full, Qt::ElideRight, m_accountName->maximumWidth()));
    m_accountName->setToolTip(full);
    const bool named = top && top->width() >= kAccountNameWidth;
    m_accountName->setVisible(named);
    // A screen reader hears the label as shown.
    m_account->setAccessibleName(named ? QString::fromUtf8("Профиль, ") + full : QString::fromUtf8("Профиль"));
}

// Only observes: the result comes from the base class, so the window and the pill still handle
// their own resize. The window already has its new width when the event arrives, so the account
// rule sees the current value.
bool ConnectScreen::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Resize && m_scope)
        applyAccountRule();
    if (watched == m_serverPill && event->type() == QEvent::Resize)
        alignToPill();
    return QWidget::eventFilter(watched, event);
}

// The account rule comes first because it can change the top bar, whose height fitColumn() counts.
void ConnectScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_scope)
        applyAccountRule();
    fitColumn();
}

void ConnectScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_scope)
        applyAccountRule();
    // Keyboard users start on the orb: Space connects right away.
    QWidget *focused = window()->focusWidget();
    if (!focused || !isAncestorOf(focused) || !focused->isVisible())
        m_orb->setFocus(Qt::OtherFocusReason);
    // The title, the server pill and the rates enter by themselves at the first show.
    if (!m_entered) {
        // Show events come again whenever the page is shown, so the flag limits the orb's entrance
        // to the first one.
        m_entered = true;
        m_orb->playEntrance();
    }
}

// Publishes the page index and leaves the switching to whoever watches it. The callers here use 1
// from the server pill, 3 from the core link and 5 from the account chip; these must follow any
// reordering of the pages.
void ConnectScreen::setNav(int index)
{
    if (m_scope)
        navIndexProvider(*m_scope).publish(index);
}

QString ConnectScreen::title() const
{
    return m_title->text();
}
QString ConnectScreen::subtitle() const
{
    return m_subtitle->text();
}
QString ConnectScreen::chipText() const
{
    return m_chip->text();
}
bool ConnectScreen::connectedBarShown() const
{
    return !m_connectedBar->isHidden();
}
QString ConnectScreen::exitPillText() const
{
    return m_exit->text();
}
bool ConnectScreen::checkSpinning() const
{
    return !m_checkSpinner->isHidden() && m_checkIcon->isHidden();
}
QString ConnectScreen::proxyNoteText() const
{
    return m_connectedBar->isHidden() || m_proxyNote->isHidden() ? QString() : m_proxyNote->text();
}
bool ConnectScreen::errorBarShown() const
{
    return !m_errorBar->isHidden();
}
QString ConnectScreen::errorText() const
{
    return m_error->text();
}
bool ConnectScreen::coreLinkShown() const
{
    return !m_coreLink->isHidden();
}
QWidget *ConnectScreen::errorBox() const
{
    return m_errorBox;
}
bool ConnectScreen::installShown() const
{
    return !m_errorBar->isHidden() && !m_installCore->isHidden();
}
QString ConnectScreen::errorHintText() const
{
    return m_errorBar->isHidden() || m_errorHint->isHidden() ? QString() : m_errorHint->text();
}
bool ConnectScreen::accountNameShown() const
{
    return !m_accountName->isHidden();
}
QString ConnectScreen::serverPingText() const
{
    return m_pillFace->pingText();
}
