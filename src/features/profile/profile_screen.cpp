/*
 * Builds the profile page once in the constructor and then keeps its texts in step with the
 * watched ProfileState. Each state the watcher delivers goes through rebuild(), which has the
 * static formatters turn it into labels and captions. The refresh and import buttons write no
 * label themselves: they start the controller or the import dialog, and the outcome comes back as
 * a new state. Sign-out is a coroutine that waits for an answer, ends the connection and only then
 * has the controller drop the profile.
 */
#include "features/profile/profile_screen.h"

#include "core/endpoints.h"
#include "core/live_connection.h"
#include "core/qovi_scope.h"
#include "features/profile/import_dialog.h"
#include "features/profile/profile_controller.h"
#include "widgets/elided_label.h"
#include "widgets/first_frame.h"
#include "widgets/hover_tap.h"
#include "widgets/icon_label.h"
#include "widgets/logo_mark.h"
#include "widgets/page_chrome.h"
#include "widgets/overlay_dialog.h"
#include "widgets/painted_text.h"
#include "widgets/question_dialog.h"
#include "widgets/screen_icons.h"
#include "widgets/scroll_page.h"
#include "widgets/snack_bar.h"
#include "widgets/theme/qovi_theme.h"
#include "widgets/tint_box.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

// A one-line text that is scaled down, not cut, when it does not fit.
class FitLabel : public PaintedText {
public:
    FitLabel(QFont font, QColor color, QWidget *parent)
        : PaintedText(std::move(font), std::move(color), 2, QSizePolicy::Ignored, parent)
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // The painter is moved to the vertical middle before scaling, so a shrunk text stays
        // centred. At 100 wide and 20 high, a text needing 200 gets scale 0.5; the rectangle then
        // runs from -20 to 20 in scaled units, which is -10 to 10 on screen, the full height of
        // the label.
        QPainter p(this);
        prepare(p);
        const qreal needed = QFontMetricsF(m_font).horizontalAdvance(m_text);
        const qreal scale = needed > width() && needed > 0 ? width() / needed : 1.0;
        p.translate(0, height() / 2.0);
        p.scale(scale, scale);
        // Dividing by the scale undoes it for the height, while the width stays in unscaled text
        // units. The 2 extra units leave slack, so rounding in the measured advance does not clip
        // the last glyph.
        p.drawText(QRectF(0, -height() / 2.0 / scale, needed + 2, height() / scale), Qt::AlignLeft | Qt::AlignVCenter,
                   m_text);
    }
};

Metric::Metric(QString icon, QColor color, QWidget *parent)
    : QWidget(parent)
{
    auto *inner = new QWidget;
    auto *column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(new IconLabel(std::move(icon), 22, color, inner));
    const TextStyle title = QoviTheme::text(TextRole::titleLarge);
    m_value = new FitLabel(title.font, title.color, inner);
    column->addWidget(m_value);
    // A caption wider than the card ends in "…" instead of being cut mid-letter.
    const TextStyle caption = QoviTheme::text(TextRole::labelSmall);
    m_caption = new ElidedLabel(QString(), caption.font, caption.color, inner);
    // Ignored takes the text's width out of the layout's sums, so a long caption cannot widen the
    // card and is elided instead.
    m_caption->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    column->addWidget(m_caption);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QoviCard(inner, 18, this));
}

void Metric::set(const QString &value, const QString &caption)
{
    m_value->setText(value);
    m_caption->setText(caption);
}

QString Metric::value() const
{
    return m_value->text();
}
QString Metric::caption() const
{
    return m_caption->text();
}
QString Metric::shownCaption() const
{
    return m_caption->shownText();
}

ProfileScreen::ProfileScreen(QoviScope &scope, QWidget *parent)
    : QWidget(parent)
    , m_scope(&scope)
{
    setObjectName(QStringLiteral("profileScreen"));
    initScreenIcons();
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(QoviMetrics::pageMargins);
    column->setSpacing(14);
    keepToColumn(content, QoviMetrics::pageMargins);

    // The scope is held through a QPointer and tested on each click, since it may be gone while
    // the button still exists. The returned task is dropped on purpose: refresh() reports through
    // the state and never fails.
    m_refresh = new QoviButton(QString::fromUtf8("Обновить"), QStringLiteral("refresh"), [this] {
        if (m_scope)
            m_scope->read<ProfileController>().refresh();
    });
    m_refresh->setObjectName(QStringLiteral("profileRefresh"));
    column->addWidget(
        new PageHeader(QString::fromUtf8("Профиль"), QString::fromUtf8("Подписка и аккаунт"), m_refresh, content));
    column->addSpacing(4);

    // The subscription card.
    auto *sub = new QWidget;
    auto *subRow = new QHBoxLayout(sub);
    subRow->setContentsMargins(0, 0, 0, 0);
    subRow->setSpacing(14);
    subRow->addWidget(new LogoMark(44, false, 0, sub));
    auto *subText = new QVBoxLayout;
    subText->setSpacing(4);
    const TextStyle titleStyle = QoviTheme::text(TextRole::titleMedium);
    m_name = new ElidedLabel(QString(), titleStyle.font, titleStyle.color, sub);
    m_name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    m_validity = new ElidedLabel(QString(), QoviTheme::font(TextRole::bodyMedium),
                                 QColor::fromRgba(QoviColors::textSecondary), sub);
    m_validity->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    subText->addWidget(m_name);
    subText->addWidget(m_validity);
    // Stretch 1 gives the two text lines all the width that the logo and the plan tag leave over;
    // their Ignored policy lets them shrink there and elide.
    subRow->addLayout(subText, 1);
    m_plan = new TintBox(qoviTint(QoviColors::goldLight, TintLevel::tag), QoviRadius::full, sub);
    auto *planRow = new QHBoxLayout(m_plan);
    planRow->setContentsMargins(12, 5, 12, 5);
    m_planText = qoviLabel(QString(), TextRole::tag, m_plan);
    planRow->addWidget(m_planText);
    subRow->addWidget(m_plan, 0, Qt::AlignVCenter);
    column->addWidget(new QoviCard(sub, 18, content));

    // Figures.
    auto *metrics = new QHBoxLayout;
    metrics->setSpacing(12);
    m_traffic = new Metric(QStringLiteral("data_usage"), QColor::fromRgba(QoviColors::accent), content);
    m_days = new Metric(QStringLiteral("schedule"), QColor::fromRgba(QoviColors::gold), content);
    // Equal stretch factors let both figure cards share the row evenly. A long traffic figure is
    // scaled down inside its own card rather than taking room from the other.
    metrics->addWidget(m_traffic, 1);
    metrics->addWidget(m_days, 1);
    column->addLayout(metrics);

    column->addSpacing(6);
    column->addWidget(qoviLabel(QString::fromUtf8("ССЫЛКА ПОДПИСКИ"), TextRole::labelSmall, content));

    // The link card.
    auto *linkRow = new QWidget;
    auto *linkLayout = new QHBoxLayout(linkRow);
    linkLayout->setContentsMargins(0, 0, 0, 0);
    linkLayout->setSpacing(12);
    m_link = new ElidedLabel(QString(), QoviTheme::font(TextRole::bodyMedium),
                             QColor::fromRgba(QoviColors::textSecondary), linkRow);
    m_link->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    linkLayout->addWidget(m_link, 1);
    auto *copyFace =
        new TintBox(QColor::fromRgba(QoviColors::surfaceRaised), QColor::fromRgba(QoviColors::line), QoviRadius::small);
    // The fixed 38 less a margin of 10 on either side leaves 18, the size given to the icon, so
    // these three numbers have to change together.
    copyFace->setFixedSize(38, 38);
    auto *copyLayout = new QHBoxLayout(copyFace);
    copyLayout->setContentsMargins(10, 10, 10, 10);
    copyLayout->addWidget(
        new IconLabel(QStringLiteral("content_copy"), 18, QColor::fromRgba(QoviColors::textSecondary), copyFace));
    m_copy = new HoverTap(
        copyFace, [this] { copyLink(); }, 1.03, linkRow);
    m_copy->setObjectName(QStringLiteral("copyLink"));
    m_copy->setToolTip(QString::fromUtf8("Копировать ссылку"));
    m_copy->setAccessibleName(QString::fromUtf8("Копировать ссылку"));
    m_copy->setFocusRadius(QoviRadius::small);
    linkLayout->addWidget(m_copy);
    column->addWidget(new QoviCard(linkRow, QMargins(18, 12, 12, 12), content));

    // Actions.
    auto *actions = new FaceRow;
    actions->setSpacing(12);
    m_import = new QoviButton(QString::fromUtf8("Импорт другой"), QStringLiteral("sync_alt"), [this] {
        if (m_scope)
            showImportDialog(this, *m_scope);
    });
    m_import->setObjectName(QStringLiteral("importOther"));
    // confirmSignOut() starts running at the call, and a QCoro task goes on after its handle is
    // dropped, so nothing here needs to keep it.
    m_signOut = new QoviButton(QString::fromUtf8("Выйти"), QStringLiteral("logout"), [this] { confirmSignOut(); });
    m_signOut->setObjectName(QStringLiteral("signOut"));
    actions->addWidget(m_import, 1);
    actions->addWidget(m_signOut, 1);
    column->addSpacing(4);
    column->addLayout(actions);
    // Takes up the spare height at the bottom, so the cards stay together at the top of a tall
    // window.
    column->addStretch(1);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(qoviScrollPage(content, this));

    // All the widgets that rebuild() writes to exist by now, which both calls rely on. The direct
    // call fills the labels, created empty above, from the current state without waiting for the
    // next change.
    profileProvider(scope).watch(this, [this](const ProfileState &s) { rebuild(s); });
    rebuild(profileProvider(scope).value());

    // Once, after the first frame: fresh figures for a subscription of the service.
    runAfterFirstFrame(this, [this] {
        // This runs later than the constructor, so the scope is tested again before it is used.
        if (!m_scope)
            return;
        const ProfileState &s = profileProvider(*m_scope).value();
        // An external profile is left out here: its figures do not come from the service, and
        // fetching its link again is the work of backgroundRefresh().
        if (s.signedIn && !s.external)
            m_scope->read<ProfileController>().refresh();
    });
}

QString ProfileScreen::dateText(const QDateTime &date)
{
    // The change to local time comes before the date is taken, because it can move the day: 23:30
    // UTC on 5 March is shown as 06.03 at UTC+3.
    const QDate d = date.toLocalTime().date();
    return QStringLiteral("%1.%2.%3")
        .arg(d.day(), 2, 10, QLatin1Char('0'))
        .arg(d.month(), 2, 10, QLatin1Char('0'))
        .arg(d.year());
}

QString ProfileScreen::validityText(const ProfileState &s)
{
    return s.expiry ? QString::fromUtf8("Активна до ") + dateText(*s.expiry) : QString::fromUtf8("Бессрочная");
}

QString ProfileScreen::trafficValue(const ProfileState &s)
{
    // Usage keeps one decimal while the limit is rounded to whole gigabytes: 12.34 of 99.6 gives
    // "12.3 / 100 ГБ", and a total of 0, meaning no limit, gives "12.3 ГБ".
    const QString used = QString::number(s.usedGb, 'f', 1);
    if (s.totalGb > 0)
        return used + QStringLiteral(" / ") + QString::number(std::llround(s.totalGb)) + QString::fromUtf8(" ГБ");
    return used + QString::fromUtf8(" ГБ");
}

QString ProfileScreen::trafficCaption(const ProfileState &s)
{
    // Uses the same test as trafficValue(), so the caption speaks of a limit exactly when the
    // figure shows one.
    return s.totalGb > 0 ? QString::fromUtf8("Трафик · из лимита") : QString::fromUtf8("Трафик");
}

QString ProfileScreen::daysValue(const ProfileState &s)
{
    // The expiry has to be tested here, because daysLeft() returns 0 both for a profile without an
    // end and for one that has expired.
    return s.expiry ? QString::number(s.daysLeft()) + QString::fromUtf8(" дн") : QString::fromUtf8("∞");
}

void ProfileScreen::rebuild(const ProfileState &s)
{
    m_refresh->setBusy(s.loading);
    m_name->setText(accountLabel(s, m_scope->read<Endpoints>()));
    m_validity->setText(validityText(s));
    // Hides the whole tinted box, not just its text; an empty label would still leave a coloured
    // pill made of the margins.
    m_plan->setVisible(!s.plan.isEmpty());
    m_planText->setText(s.plan);
    m_traffic->set(trafficValue(s), trafficCaption(s));
    m_days->set(daysValue(s), QString::fromUtf8("Осталось"));
    m_link->setText(s.subUrl);
}

QCoro::Task<> ProfileScreen::confirmSignOut()
{
    if (!m_scope)
        co_return;
    // The page may be destroyed while the question is open or the connection is ending. The
    // coroutine therefore keeps its own guarded pointer and touches no member after the first
    // await.
    QPointer<QoviScope> scope = m_scope;
    // The refusal has the focus: Enter alone never deletes the subscription. Named before the
    // await: g++ 12 mishandles temporaries inside a co_await expression.
    const Question question{.name = QStringLiteral("signOut"),
                            .title = QString::fromUtf8("Выйти из профиля?"),
                            .text = QString::fromUtf8("Подписка будет удалена с этого компьютера. Подключение будет разорвано."),
                            .acceptLabel = QString::fromUtf8("Выйти"),
                            .rejectLabel = QString::fromUtf8("Отмена"),
                            .acceptFocused = false};
    QPointer<OverlayDialog> dialog = openQuestion(window(), question);
    const bool yes = co_await answerOf(dialog);
    // The scope is checked after the wait as well as before it, since it can go away while the
    // dialog is up. Without a yes the connection and the profile stay as they are.
    if (!yes || !scope)
        co_return;
    // The tunnel goes first, so that no proxy or core is left behind the onboarding page.
    co_await scope->read<LiveConnection>().end();
    // Ending the connection is another suspension, so the pointer is tested once more before the
    // controller is read.
    if (scope)
        scope->read<ProfileController>().signOut();
}

void ProfileScreen::copyLink()
{
    if (!m_scope)
        return;
    // Copies the link from the state rather than from the label, so the clipboard gets it in full
    // even where the card shows it shortened.
    QApplication::clipboard()->setText(profileProvider(*m_scope).value().subUrl);
    // The notice on screen goes first; a second copy replaces it instead of queueing.
    SnackBar::show(this, QString::fromUtf8("Ссылка скопирована"), kCopiedSnackMs, NoticeKind::success);
}

QString ProfileScreen::nameText() const
{
    return m_name->text();
}
QString ProfileScreen::validityShown() const
{
    return m_validity->text();
}
bool ProfileScreen::planShown() const
{
    // isHidden() reflects only what rebuild() set on the tag itself; isVisible() would also be
    // false while the page is not on screen.
    return !m_plan->isHidden();
}
QString ProfileScreen::planText() const
{
    return m_planText->text();
}
QString ProfileScreen::linkText() const
{
    return m_link->text();
}
