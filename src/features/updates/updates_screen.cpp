/*
 * Shows the updates page: a card for the client itself and one for each component the updater
 * reports. Taps only call DesktopUpdater and UpdaterController; the results come back through the
 * watches set up in the UpdatesScreen constructor and are drawn by setState() and setStatus().
 * Buttons are kept and relabelled where their own tap leads to the change, and widgets taken off
 * the page are hidden at once but deleted later. The connection status is watched too, since the
 * rollback is offered only while disconnected. Once the event loop runs, startUp() begins the
 * first checks.
 */
#include "features/updates/updates_screen.h"

#include "core/endpoints.h"
#include "core/qovi_scope.h"
#include "features/connect/connect_controller.h"
#include "platform/system_actions.h"
#include "widgets/animation_gate.h"
#include "widgets/clamped_label.h"
#include "widgets/icon_label.h"
#include "widgets/screen_icons.h"
#include "widgets/scroll_page.h"
#include "widgets/slide_fade_in.h"
#include "widgets/theme/qovi_theme.h"
#include "widgets/tint_box.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

namespace {

// The component as the object of a button's verb, so a screen reader names what it acts on.
QString compObject(Comp comp)
{
    switch (comp) {
    case Comp::core:
        return QString::fromUtf8("ядро sing-box");
    case Comp::geoip:
        return QString::fromUtf8("базу GeoIP");
    case Comp::geosite:
        return QString::fromUtf8("базу GeoSite");
    }
    // Reached when the value matches none of the cases; the accessible name then has no object.
    return {};
}

// The visible label is a single word, so the accessible name adds what is being checked.
QString checkingName(bool busy, const QString &what)
{
    return (busy ? QString::fromUtf8("Проверка обновлений ") : QString::fromUtf8("Проверить обновления ")) + what;
}

constexpr int kTileSize = 44;
constexpr int kCardPadding = 18;

// Takes a fraction of 1 and rounds to whole percents: 0.426 gives 43, and 0.996 already gives 100
// although the download is still running.
QString percentOf(double progress)
{
    return QString::number(std::lround(progress * 100));
}

// A column of title over status line; the status line keeps to the width it is given.
QWidget *titleColumn(QLabel *title, ClampedLabel *status, QWidget *below = nullptr)
{
    auto *column = new QWidget;
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(title);
    layout->addWidget(status);
    if (below) {
        layout->addSpacing(6);
        layout->addWidget(below);
    }
    // Asks for no width, so the row's stretch alone sizes the column and a long status cannot push
    // the action beside it out of the card.
    column->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return column;
}

// Empties the slot and then puts the new widget in it; null just leaves it empty. Callers must
// clear or overwrite their own pointer to the old widget, which dies once the event loop gets to
// it.
void replaceIn(QHBoxLayout *slot, QWidget *next)
{
    // Items without a widget are taken too, such as the stretch that updateRollback() adds after
    // its button.
    while (QLayoutItem *item = slot->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // Deleted later: the tap that led here may still be running in it.
            w->hide();
            w->deleteLater();
        }
        // The item belongs to the caller after takeAt(), and deleting it leaves the widget alone.
        delete item;
    }
    if (next)
        slot->addWidget(next, 0, Qt::AlignVCenter);
}

} // namespace

// ---- UpdateIconTile

UpdateIconTile::UpdateIconTile(QString icon, QRgb color, QWidget *parent)
    : QWidget(parent)
    , m_icon(std::move(icon))
    , m_color(color)
{
    initScreenIcons();
    setFixedSize(kTileSize, kTileSize);
}

void UpdateIconTile::setLook(QString icon, QRgb color)
{
    // The cards call this for every state they are given, so an equal look returns without a
    // repaint.
    if (icon == m_icon && color == m_color)
        return;
    m_icon = std::move(icon);
    m_color = color;
    update();
}

void UpdateIconTile::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    TintBox::paint(p, rect(), QColor::fromRgba(QoviColors::surfaceRaised), QColor::fromRgba(QoviColors::line),
                   QoviRadius::control);
    // On the 44-pixel tile the offset is (44 - 22) / 2 = 11 pixels both ways, which centres the
    // icon.
    const int size = 22;
    QoviTheme::drawIcon(p, QPointF((width() - size) / 2.0, (height() - size) / 2.0), m_icon, size,
                        QColor::fromRgba(m_color));
}

// ---- UpdateProgressBar

UpdateProgressBar::UpdateProgressBar(QWidget *parent)
    : QWidget(parent)
    , m_run(new QVariantAnimation(this))
{
    setFixedHeight(5);
    // Its room stays while hidden, so a card does not grow when a download starts.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    policy.setRetainSizeWhenHidden(true);
    setSizePolicy(policy);
    // The phase runs from 0 to 1 in 1400 ms and repeats without end, so it goes on until
    // updateRunning() stops it.
    m_run->setStartValue(0.0);
    m_run->setEndValue(1.0);
    m_run->setDuration(1400);
    m_run->setLoopCount(-1);
    connect(m_run, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_phase = v.toReal();
        update();
    });
    // The callback ignores its argument: updateRunning() asks the gate itself, so one method
    // decides for both gate changes and new progress.
    m_gate = new AnimationGate(this, [this](bool) { updateRunning(); });
}

void UpdateProgressBar::setProgress(double progress)
{
    // Bounded here so that paintEvent() cannot draw a fill wider than the track.
    m_progress = qBound(0.0, progress, 1.0);
    updateRunning();
    update();
}

bool UpdateProgressBar::running() const
{
    return m_run->state() == QAbstractAnimation::Running;
}

// Called for each progress value and each gate change, so it compares what is wanted with what is
// running and acts only on a difference. A running animation is thus not set back to its start.
void UpdateProgressBar::updateRunning()
{
    // The running bar animates only while somebody can see it.
    const bool run = indeterminate() && m_gate->open();
    if (run && !running())
        m_run->start();
    else if (!run && running())
        m_run->stop();
}

void UpdateProgressBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QRectF track = rect();
    const qreal r = track.height() / 2.0;
    p.setBrush(QColor::fromRgba(QoviColors::line));
    p.drawRoundedRect(track, r, r);
    p.setBrush(QColor::fromRgba(QoviColors::accent));
    if (indeterminate()) {
        // A segment a third of the track wide runs from left to right, clipped to the track.
        const qreal seg = track.width() / 3.0;
        // On a track 300 wide the segment is 100: x goes from -100 at phase 0 through 100 at 0.5
        // to 300 at phase 1. Both ends lie outside the track, so the jump back to the start is not
        // seen.
        const qreal x = -seg + m_phase * (track.width() + seg);
        QPainterPath clip;
        clip.addRoundedRect(track, r, r);
        // The segment is a rounded bar of its own; without the clip it would stick out past the
        // track's round ends.
        p.setClipPath(clip);
        p.drawRoundedRect(QRectF(x, 0, seg, track.height()), r, r);
    } else {
        // The fill is at least as wide as the bar is high, so its ends stay round. On a track 300
        // wide and 5 high, progress 0.01 would give 3 pixels and is drawn as 5.
        const qreal w = qMax(track.height(), track.width() * m_progress);
        p.drawRoundedRect(QRectF(0, 0, w, track.height()), r, r);
    }
}

// ---- DesktopAppUpdateCard

QString DesktopAppUpdateCard::statusText(const DesktopUpdaterState &s)
{
    // The order of the tests is the priority: an error hides a running download, and a download
    // hides a check.
    if (s.error)
        return *s.error;
    if (s.downloading)
        return QString::fromUtf8("Загрузка ") + percentOf(s.progress) + QString::fromUtf8("%…");
    if (s.checking)
        return QString::fromUtf8("Проверка обновления…");
    // No offer with a known version reads as being on the latest one; with no version known, only
    // a neutral caption is shown.
    if (!s.available && !s.currentVersion.isEmpty())
        return QString::fromUtf8("Установлена версия ") + s.currentVersion + QString::fromUtf8(" (последняя)");
    if (!s.available)
        return QString::fromUtf8("Версия приложения");
    // The test above returned for every state without an offer, so available holds a value here.
    return QString::fromUtf8("Доступна версия ") + s.available->version + QString::fromUtf8(" — нажмите «Обновить»");
}

QRgb DesktopAppUpdateCard::statusColor(const DesktopUpdaterState &s)
{
    // Follows the same priority as statusText(), so colour and words agree. Gold is left for an
    // offer that waits for a tap, with no download or check running.
    if (s.error)
        return QoviColors::danger;
    if (s.downloading || s.checking || !s.available)
        return QoviColors::textSecondary;
    return QoviColors::gold;
}

DesktopAppUpdateCard::DesktopAppUpdateCard(const DesktopUpdaterState &state, Actions actions, QWidget *parent)
    : QoviCard(new QWidget, kCardPadding, parent)
    , m_actions(std::move(actions))
{
    initScreenIcons();
    setObjectName(QStringLiteral("desktopCard"));
    // The bare widget given to the base class in the initialiser list, fetched back as the first
    // item of the card's layout. This relies on QoviCard placing it there.
    QWidget *content = layout()->itemAt(0)->widget();
    auto *outer = new QVBoxLayout(content);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(14);

    auto *row = new QHBoxLayout;
    row->setSpacing(14);
    m_tile = new UpdateIconTile(QStringLiteral("system_update"), QoviColors::accent, content);
    row->addWidget(m_tile, 0, Qt::AlignVCenter);
    QLabel *title = qoviLabel(QString::fromUtf8("Приложение QOVI"), TextRole::titleMedium);
    m_status = new ClampedLabel(QString(), TextRole::bodyMedium, 2);
    m_status->setObjectName(QStringLiteral("desktopStatus"));
    row->addWidget(titleColumn(title, m_status), 1, Qt::AlignVCenter);
    // Left empty here; setState() puts the check button in it as long as there is no offer.
    m_checkSlot = new QHBoxLayout;
    m_checkSlot->setContentsMargins(0, 0, 0, 0);
    row->addLayout(m_checkSlot);
    outer->addLayout(row);

    m_offerRow = new QWidget(content);
    m_offerLayout = new QHBoxLayout(m_offerRow);
    m_offerLayout->setContentsMargins(0, 0, 0, 0);
    m_offerLayout->setSpacing(10);
    outer->addWidget(m_offerRow);

    m_progress = new UpdateProgressBar(content);
    outer->addWidget(m_progress);
    // Comes last, because setState() writes to the widgets and fills the slots made above.
    setState(state);
}

// Brings the whole card in line with one state. The check button and the pair under the row
// exclude each other, chosen by whether there is an offer. A null member pointer means that the
// button is not on the card, so a repeated state builds nothing twice.
void DesktopAppUpdateCard::setState(const DesktopUpdaterState &s)
{
    const bool offer = s.available.has_value();
    m_status->setText(statusText(s));
    m_status->setColor(QColor::fromRgba(statusColor(s)));
    m_tile->setLook(QStringLiteral("system_update"), offer ? QoviColors::gold : QoviColors::accent);

    // Without an offer: "Проверить" beside the title, busy while checking.
    if (!offer) {
        const QString label = s.checking ? QString::fromUtf8("Проверка…") : QString::fromUtf8("Проверить");
        if (!m_check) {
            m_check = new QoviButton(label, QStringLiteral("sync"), m_actions.check, s.checking, true);
            m_check->setObjectName(QStringLiteral("desktopCheck"));
            replaceIn(m_checkSlot, m_check);
        } else {
            // Its own tap starts the check: relabelled in place, never replaced under the pointer.
            m_check->setBusy(s.checking);
            m_check->setLabel(label);
        }
        m_check->setAccessibleName(checkingName(s.checking, QStringLiteral("QOVI")));
    } else if (m_check) {
        replaceIn(m_checkSlot, nullptr);
        // The old button is only waiting for deletion, so the pointer is cleared now; the next
        // state without an offer then builds a new one.
        m_check = nullptr;
    }

    // With an offer: "Обновить" and "На сайте" of equal width under the row.
    if (offer && !m_update) {
        // The two buttons are made and dropped together, so m_update alone tells whether m_site
        // exists. Neither shows a version, so a newer offer needs no rebuild.
        m_update = new QoviButton(QString::fromUtf8("Обновить"), QStringLiteral("download"), m_actions.download,
                                  s.downloading, true, m_offerRow);
        m_update->setObjectName(QStringLiteral("desktopUpdate"));
        m_update->setAccessibleName(QString::fromUtf8("Обновить QOVI"));
        m_site = new QoviButton(QString::fromUtf8("На сайте"), QStringLiteral("open_in_new"), m_actions.openSite, false,
                                false, m_offerRow);
        m_site->setObjectName(QStringLiteral("desktopSite"));
        m_site->setAccessibleName(QString::fromUtf8("Открыть страницу QOVI на сайте"));
        m_offerLayout->addWidget(m_update, 1);
        m_offerLayout->addWidget(m_site, 1);
    } else if (!offer && m_update) {
        // Deleted later: the tap that led here may still be running in one of them.
        m_update->hide();
        m_site->hide();
        m_update->deleteLater();
        m_site->deleteLater();
        m_update = nullptr;
        m_site = nullptr;
    }
    // Keeps a button from an earlier state up to date; one built just above already has this
    // value.
    if (m_update)
        m_update->setBusy(s.downloading);
    m_offerRow->setVisible(offer);

    m_progress->setVisible(s.downloading);
    m_progress->setProgress(s.progress);
}

// ---- CompCard

QString CompCard::_subtitle(const CompStatus &s)
{
    // A dash stands in for the version of a component that is not installed.
    const QString installed = s.installed ? *s.installed : QString::fromUtf8("—");
    // As on the client's card, the order is the priority: error, notice, check, download, then a
    // pending state. The version texts show only when none of these applies.
    if (s.error)
        return *s.error;
    if (s.notice)
        return *s.notice;
    if (s.checking)
        return QString::fromUtf8("Проверка последней версии…");
    if (s.downloading)
        return QString::fromUtf8("Загрузка ") + percentOf(s.progress) + QStringLiteral("%");
    if (s.pending)
        return UpdaterController::pendingText(*s.pending);
    if (s.upToDate())
        return QString::fromUtf8("Установлено ") + installed + QString::fromUtf8(" · актуально");
    // Reached when the component is not up to date or the latest release is unknown. A missing or
    // empty latest version shows as a question mark: installed 1.2.0 with no known release reads
    // as 1.2.0, the arrow and "?".
    return QString::fromUtf8("Установлено: ") + installed + QString::fromUtf8("   →   доступно: ") +
           (s.latest && !s.latest->isEmpty() ? *s.latest : QStringLiteral("?"));
}

QString CompCard::rollbackLabel() { return QString::fromUtf8("Вернуть предыдущую версию"); }

CompCard::CompCard(const CompStatus &status, std::function<void(Comp)> onDownload, QWidget *parent,
                   std::function<void()> onRollback)
    : QoviCard(new QWidget, kCardPadding, parent)
    , m_statusValue(status)
    , m_onDownload(std::move(onDownload))
    , m_onRollback(std::move(onRollback))
{
    initScreenIcons();
    // The component's key is part of the name, so each card can be found on its own.
    setObjectName(QStringLiteral("compCard_") + compKey(status.comp));
    QWidget *content = layout()->itemAt(0)->widget();
    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    m_tile = new UpdateIconTile(status.comp == Comp::core ? QStringLiteral("memory") : QStringLiteral("public"),
                                QoviColors::gold, content);
    row->addWidget(m_tile, 0, Qt::AlignVCenter);
    m_title = qoviLabel(status.label, TextRole::titleMedium);
    m_subtitle = new ClampedLabel(QString(), TextRole::bodyMedium, 2);
    m_subtitle->setObjectName(QStringLiteral("compSubtitle"));
    m_detail = new ClampedLabel(QString(), TextRole::bodyMedium, 2);
    m_detail->setObjectName(QStringLiteral("compDetail"));
    m_detail->setColor(QColor::fromRgba(QoviColors::textMuted));
    m_progress = new UpdateProgressBar;
    // Detail, progress bar and rollback button are stacked under the subtitle inside the text
    // column, so they line up with the texts and not with the icon.
    auto *below = new QWidget;
    auto *belowColumn = new QVBoxLayout(below);
    belowColumn->setContentsMargins(0, 0, 0, 0);
    belowColumn->setSpacing(6);
    belowColumn->addWidget(m_detail);
    belowColumn->addWidget(m_progress);
    m_rollbackSlot = new QHBoxLayout;
    m_rollbackSlot->setContentsMargins(0, 0, 0, 0);
    belowColumn->addLayout(m_rollbackSlot);
    row->addWidget(titleColumn(m_title, m_subtitle, below), 1, Qt::AlignVCenter);

    m_actionSlot = new QHBoxLayout;
    m_actionSlot->setContentsMargins(0, 0, 0, 0);
    row->addLayout(m_actionSlot);

    // The mark of an up-to-date component: a check circle and "Актуально", no control.
    m_mark = new QWidget(content);
    m_mark->setObjectName(QStringLiteral("upToDateMark"));
    auto *markRow = new QHBoxLayout(m_mark);
    markRow->setContentsMargins(0, 0, 4, 0);
    markRow->setSpacing(6);
    markRow->addWidget(new IconLabel(QStringLiteral("check_circle"), 18, QColor::fromRgba(QoviColors::accent), m_mark));
    QLabel *word = qoviLabel(QString::fromUtf8("Актуально"), TextRole::labelLarge, m_mark);
    // palette() gives a palette to copy, so the new colour reaches the label only through
    // setPalette().
    QPalette pal = word->palette();
    pal.setColor(QPalette::WindowText, QColor::fromRgba(QoviColors::accent));
    word->setPalette(pal);
    markRow->addWidget(word);
    row->addWidget(m_mark, 0, Qt::AlignVCenter);

    // Everything setStatus() touches exists by now. It sets the texts left empty above and adds
    // the first action button if there is something to fetch.
    setStatus(status);
}

// The widget in view at the right end. It uses the same test as setStatus(), which has built the
// button whenever that test fails, so the result is not null.
QWidget *CompCard::actionWidget() const
{
    if (m_statusValue.nothingToFetch())
        return m_mark;
    return m_button;
}

void CompCard::setStatus(const CompStatus &s)
{
    // Stored first, because updateRollback() below reads the member and not the argument.
    m_statusValue = s;
    const bool current = s.nothingToFetch();
    m_tile->setLook(s.comp == Comp::core ? QStringLiteral("memory") : QStringLiteral("public"),
                    current ? QoviColors::accent : QoviColors::gold);
    m_subtitle->setText(_subtitle(s));
    m_subtitle->setColor(QColor::fromRgba(s.error ? QoviColors::danger : QoviColors::textSecondary));
    // The detail line needs both an error and its detail; otherwise it is emptied and hidden.
    const bool detailed = s.error && s.errorDetail;
    m_detail->setText(detailed ? *s.errorDetail : QString());
    m_detail->setVisible(detailed);
    m_progress->setVisible(s.downloading);
    m_progress->setProgress(s.progress);
    // Has to run before the early return below, as a core with nothing to fetch can still be
    // rolled back.
    updateRollback();

    m_mark->setVisible(current);
    if (current) {
        if (m_button) {
            // Nothing to fetch: the button goes and the mark takes its place. The remembered label
            // is cleared with it, since it described that button.
            replaceIn(m_actionSlot, nullptr);
            m_button = nullptr;
            m_buttonLabel.clear();
        }
        return;
    }
    const QString label = s.installed ? QString::fromUtf8("Обновить") : QString::fromUtf8("Установить");
    if (!m_button) {
        // Built idle and with an empty action; the busy state and the action are set below, the
        // same way for a new button and a kept one.
        m_button = new QoviButton(label, QStringLiteral("download"), {}, false, true);
        m_button->setObjectName(QStringLiteral("compButton"));
        replaceIn(m_actionSlot, m_button);
    } else if (label != m_buttonLabel) {
        // "Установить" becomes "Обновить" after its own tap installed the core: same button.
        m_button->setLabel(label);
    }
    // The visible label is only the verb, and the same verb stands on several cards, so the name
    // adds the component.
    m_button->setAccessibleName(label + QLatin1Char(' ') + compObject(s.comp));
    // Remembered so that the next status relabels the button only when the word really differs.
    m_buttonLabel = label;
    const bool busy = s.checking || s.downloading;
    m_button->setBusy(busy);
    // Without a known latest release there is nothing to download yet.
    std::function<void()> action;
    // The action stays empty while work is running, while no release is known or without a
    // callback. It is set anew for every status, so a button that turns busy loses the action it
    // had before.
    if (!busy && s.latest && m_onDownload) {
        const Comp comp = s.comp;
        // The action holds copies of the callback and the component and not the card, so it does
        // not depend on the card while it runs.
        auto onDownload = m_onDownload;
        action = [onDownload, comp] { onDownload(comp); };
    }
    m_button->setAction(action);
}

void CompCard::setDisconnected(bool disconnected)
{
    if (disconnected == m_disconnected)
        return;
    // Kept apart from the component's status, because the two come from different watches and in
    // either order. Each of them can change the rollback offer, so both paths end in
    // updateRollback().
    m_disconnected = disconnected;
    updateRollback();
}

// Offers the rollback for the core alone, and only with a previous version at hand, the connection
// down and no check or download running. The button is built or removed only when the answer
// changes, so repeated statuses leave it in place.
void CompCard::updateRollback()
{
    const CompStatus &s = m_statusValue;
    const bool offer = m_onRollback && s.comp == Comp::core && s.previous && m_disconnected && !s.downloading && !s.checking;
    if (offer && !m_rollback) {
        m_rollback = new QoviButton(rollbackLabel(), QStringLiteral("sync_alt"), m_onRollback);
        m_rollback->setObjectName(QStringLiteral("compRollback"));
        m_rollback->setAccessibleName(rollbackLabel() + QString::fromUtf8(" ядра sing-box"));
        replaceIn(m_rollbackSlot, m_rollback);
        // The stretch keeps the button at its own width on the left; replaceIn() takes it out
        // again together with the button.
        m_rollbackSlot->addStretch(1);
    } else if (!offer && m_rollback) {
        replaceIn(m_rollbackSlot, nullptr);
        m_rollback = nullptr;
    }
}

// ---- UpdatesScreen

QString UpdatesScreen::folderText()
{
    // Always the Windows per-user place, also when the data folder lies elsewhere.
    return QString::fromUtf8("Файлы: %APPDATA%\\QOVI\\core и \\geo");
}

UpdatesScreen::UpdatesScreen(QoviScope &scope, QWidget *parent)
    : QWidget(parent)
    , m_scope(&scope)
{
    initScreenIcons();
    setObjectName(QStringLiteral("updatesScreen"));
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(QoviMetrics::pageMargins);
    column->setSpacing(14);
    keepToColumn(content, QoviMetrics::pageMargins);
    column->addWidget(new PageHeader(QString::fromUtf8("Обновления"),
                                     QString::fromUtf8("Приложение QOVI, ядро sing-box и базы маршрутизации"), nullptr,
                                     content));
    column->addSpacing(4);

    // Each callback below tests this guarded pointer, which turns null with the scope, so a tap
    // that outlives the scope does nothing.
    QPointer<QoviScope> guard = m_scope;
    DesktopAppUpdateCard::Actions actions;
    actions.check = [guard] {
        // false for a check the user asked for; startUp() passes true for the quiet one.
        if (guard)
            guard->read<DesktopUpdater>().check(false);
    };
    actions.download = [guard] {
        if (guard)
            guard->read<DesktopUpdater>().download();
    };
    actions.openSite = [guard] {
        if (guard)
            guard->read<SystemActions>().openUrl(QUrl(guard->read<Endpoints>().downloadSite));
    };
    // Built from the present state, so the card is right before the first change is published.
    m_desktop = new DesktopAppUpdateCard(desktopUpdaterProvider(scope).value(), actions);
    column->addWidget(new SlideFadeIn(m_desktop, QPointF(0, 0.1), 0, kEntranceMs, content));

    auto *section = new QHBoxLayout;
    section->setContentsMargins(0, 8, 0, 0);
    QLabel *caption = qoviLabel(QString::fromUtf8("ЯДРО И БАЗЫ"), TextRole::labelSmall, content);
    section->addWidget(caption, 0, Qt::AlignVCenter);
    section->addStretch(1);
    m_sectionSlot = new QHBoxLayout;
    m_sectionSlot->setContentsMargins(0, 0, 0, 0);
    section->addLayout(m_sectionSlot);
    column->addLayout(section);

    // A copy, so the cards are built and first filled from one and the same list.
    const QList<CompStatus> statuses = updaterProvider(scope).value();
    auto onDownload = [guard](Comp comp) {
        if (guard)
            guard->read<UpdaterController>().download(comp);
    };
    auto onRollback = [guard] {
        if (guard)
            guard->read<UpdaterController>().rollback();
    };
    // Cards are made only here, one for each status in the list; showComps() later updates them
    // but adds none. Each card's entrance is held back by one more kStaggerMs: 0 for the first,
    // twice that step for the third.
    for (int i = 0; i < statuses.size(); ++i) {
        auto *card = new CompCard(statuses[i], onDownload, nullptr, onRollback);
        m_comps << card;
        column->addWidget(new SlideFadeIn(card, QPointF(0, 0.1), kStaggerMs * i, kEntranceMs, content));
    }

    column->addStretch(1);
    auto *footer = new QHBoxLayout;
    footer->setSpacing(8);
    footer->addWidget(new IconLabel(QStringLiteral("folder"), 16, QColor::fromRgba(QoviColors::textMuted), content), 0,
                      Qt::AlignVCenter);
    m_folder = qoviLabel(folderText(), TextRole::bodyMedium, content);
    m_folder->setObjectName(QStringLiteral("folderText"));
    footer->addWidget(m_folder, 1, Qt::AlignVCenter);
    column->addLayout(footer);

    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->addWidget(qoviScrollPage(content, this));

    // This first call also builds the check button, as m_checkAll is still null.
    showComps(statuses);
    updaterProvider(scope).watch(this, [this](const QList<CompStatus> &list) { showComps(list); });
    // Tells the cards the present connection status; without it the rollback offer would wait for
    // the first change.
    showConnection(connectControllerProvider(scope).value().status);
    // Picks out the one field the cards depend on, as the rest of ConnectState has no place on
    // this page.
    connectControllerProvider(scope).watchField(
        this, [](const ConnectState &c) { return c.status; }, [this](VpnStatus status) { showConnection(status); });
    desktopUpdaterProvider(scope).watch(this, [this](const DesktopUpdaterState &s) { showDesktop(s); });

    // After the first frame, once per screen: the component checks and a quiet client check.
    QTimer::singleShot(0, this, &UpdatesScreen::startUp);
}

void UpdatesScreen::startUp()
{
    // The timer calls this after the constructor has returned, so the scope may already be gone.
    if (m_started || !m_scope)
        return;
    // Set before the checks start, so a second call returns at once even if it comes from within
    // them.
    m_started = true;
    m_scope->read<UpdaterController>().checkAll();
    m_scope->read<DesktopUpdater>().check(true);
}

void UpdatesScreen::showComps(const QList<CompStatus> &statuses)
{
    bool anyChecking = false;
    for (const CompStatus &s : statuses) {
        // One component being checked is enough: with false, true, false the button is busy, and
        // it stays so until all are false.
        anyChecking = anyChecking || s.checking;
        // Cards are matched by component and not by position, so the order of the published list
        // does not matter.
        for (CompCard *card : std::as_const(m_comps))
            if (card->status().comp == s.comp)
                card->setStatus(s);
    }
    // The button is rebuilt only when checking begins or ends. Other changes, such as download
    // progress, leave it alone, so it keeps its focus.
    if (!m_checkAll || anyChecking != m_checkAllBusy) {
        m_checkAllBusy = anyChecking;
        QPointer<QoviScope> guard = m_scope;
        // Overwriting the pointer loses nothing: the old button still sits in m_sectionSlot, where
        // replaceIn() finds it and removes it.
        m_checkAll = new QoviButton(
            anyChecking ? QString::fromUtf8("Проверка…") : QString::fromUtf8("Проверить"), QStringLiteral("sync"),
            [guard] {
                if (guard)
                    guard->read<UpdaterController>().checkAll();
            },
            anyChecking, true);
        m_checkAll->setObjectName(QStringLiteral("checkAll"));
        m_checkAll->setAccessibleName(checkingName(anyChecking, QString::fromUtf8("ядра и баз")));
        replaceIn(m_sectionSlot, m_checkAll);
    }
}

void UpdatesScreen::showConnection(VpnStatus status)
{
    // Every card is told, and updateRollback() narrows it to the core. Any status other than
    // disconnected, including those in between, withholds the rollback.
    for (CompCard *card : std::as_const(m_comps))
        card->setDisconnected(status == VpnStatus::disconnected);
}

void UpdatesScreen::showDesktop(const DesktopUpdaterState &state)
{
    m_desktop->setState(state);
}
