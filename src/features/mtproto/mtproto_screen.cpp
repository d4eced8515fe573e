/*
 * Lists the built-in Telegram proxies under a page header and an info banner, and opens the chosen
 * one through its link. Each row owns a copy of its proxy and a button whose action calls _open().
 * That coroutine takes the opener from the scope, waits for its answer and reports the outcome in
 * a snack bar on the list, provided the list still exists by then.
 */
#include "features/mtproto/mtproto_screen.h"

#include "core/qovi_scope.h"
#include "platform/url_opener.h"
#include "widgets/clamped_label.h"
#include "widgets/country_badge.h"
#include "widgets/hover_tap.h"
#include "widgets/icon_label.h"
#include "widgets/page_chrome.h"
#include "widgets/screen_icons.h"
#include "widgets/scroll_page.h"
#include "widgets/slide_fade_in.h"
#include "widgets/snack_bar.h"
#include "widgets/theme/qovi_theme.h"
#include "widgets/tint_box.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// The pill of "Включить": paper plane and caption in `goldLight` on a gold tint.
class EnableFace : public QWidget {
public:
    // Only the picture of the button: HoverTap wraps it and carries the action, so the face lets
    // mouse events through to it.
    explicit EnableFace(QWidget *parent = nullptr)
        : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFixedHeight(36);
        // 38 is where paintEvent() starts the caption: 14 before the icon, 16 for the icon and 8
        // of gap. The final 18 is the right padding.
        setFixedWidth(38 + QFontMetrics(QoviTheme::font(TextRole::labelLarge)).horizontalAdvance(caption()) + 18);
    }
    // One source for the measured width, the painted text and the accessible name, so the three
    // cannot drift apart.
    static QString caption() { return QString::fromUtf8("Включить"); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        TintBox::paint(p, rect(), qoviTint(QoviColors::goldLight, TintLevel::action), QoviRadius::full);
        const QColor gold = QColor::fromRgba(QoviColors::goldLight);
        QoviTheme::drawIcon(p, QPointF(14, (height() - 16) / 2.0), QStringLiteral("send"), 16, gold);
        p.setFont(QoviTheme::font(TextRole::labelLarge));
        p.setPen(gold);
        p.drawText(QRectF(38, 0, width() - 38, height()), Qt::AlignLeft | Qt::AlignVCenter, caption());
    }
};

} // namespace

// ---- MtInfoBanner

MtInfoBanner::MtInfoBanner(QWidget *parent)
    : QWidget(parent)
{
    initScreenIcons();
    setObjectName(QStringLiteral("mtInfoBanner"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(12);
    row->addWidget(new IconLabel(QStringLiteral("info"), 20, QColor::fromRgba(QoviColors::goldLight), this), 0,
                   Qt::AlignTop);
    m_text = new ClampedLabel(
        QString::fromUtf8("Проксирует только Telegram. Кнопка откроет Telegram и предложит включить прокси."),
        TextRole::bodyMedium, 4, this);
    row->addWidget(m_text, 1, Qt::AlignVCenter);
}

QString MtInfoBanner::text() const
{
    return m_text->text();
}

void MtInfoBanner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    TintBox::paint(p, rect(), qoviTint(QoviColors::goldLight, TintLevel::faint), QoviRadius::control);
}

// ---- MtProxyRow

MtProxyRow::MtProxyRow(const MtProxy &proxy, std::function<void()> action, QWidget *parent)
    : QWidget(parent)
    , m_proxy(proxy)
{
    initScreenIcons();
    // The name is built from the country code, so two proxies in the same country would share it.
    setObjectName(QStringLiteral("proxyRow_") + proxy.countryCode);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(14);
    row->addWidget(new CountryBadge(proxy.countryCode, 40,
                                    {CountryBadge::Tone::gold, QoviRadius::small, TextRole::codeSpaced}, this),
                   0, Qt::AlignVCenter);
    m_name = new ClampedLabel(proxy.name, TextRole::titleMedium, 1, this);
    // With the Ignored policy the name's own width does not count in the layout, so a long name
    // cannot widen the row; it takes the space left by the badge and the button.
    m_name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(m_name, 1, Qt::AlignVCenter);
    m_button = new HoverTap(new EnableFace, std::move(action), kHoverScale, this);
    m_button->setObjectName(QStringLiteral("enableButton"));
    m_button->setAccessibleName(EnableFace::caption());
    // All buttons share one caption; the proxy's name as description tells them apart for
    // assistive tools.
    m_button->setAccessibleDescription(proxy.name);
    row->addWidget(m_button, 0, Qt::AlignVCenter);
}

void MtProxyRow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    QoviCard::paintBox(p, rect(), QoviRadius::row);
}

// ---- MtprotoScreen

MtprotoScreen::MtprotoScreen(QoviScope &scope, QWidget *parent)
    : QWidget(parent)
    , m_scope(&scope)
{
    initScreenIcons();
    setObjectName(QStringLiteral("mtprotoScreen"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(QoviMetrics::pageMargins.left(), QoviMetrics::pageMargins.top(),
                               QoviMetrics::pageMargins.right(), 0);
    column->setSpacing(16);
    column->addWidget(new PageHeader(QStringLiteral("MTProto"), QString::fromUtf8("Прокси для Telegram — в один тап"),
                                     nullptr, this));
    column->addWidget(new MtInfoBanner(this));

    // Created without a parent, then handed to qoviScrollPage() below once its rows are in.
    m_list = new QWidget;
    m_list->setObjectName(QStringLiteral("mtList"));
    auto *rows = new QVBoxLayout(m_list);
    rows->setContentsMargins(0, 0, 0, 24);
    rows->setSpacing(10);
    const QList<MtProxy> &proxies = builtInMtProxies();
    for (int i = 0; i < proxies.size(); ++i) {
        // Copied so that the lambda holds its own proxy instead of a reference to the loop's data.
        const MtProxy proxy = proxies[i];
        QPointer<QWidget> place = m_list;
        auto *row = new MtProxyRow(proxy, [this, place, proxy] { _open(place, proxy); });
        m_rows << row;
        // The multiplier makes the entrances follow one another: row 0 gets 0, row 1 gets one
        // kRowStaggerMs, row 2 gets two.
        rows->addWidget(new SlideFadeIn(row, QPointF(0.05, 0), kRowStaggerMs * i, kRowEntranceMs, m_list));
    }
    // Takes up spare height, so a short list keeps its rows together at the top.
    rows->addStretch(1);
    column->addWidget(qoviScrollPage(m_list, this), 1);
    keepToColumn(this, column->contentsMargins());
}

// Both parameters are taken by value, so they live in the coroutine's frame and stay valid across
// the wait even if the row and its lambda are destroyed. The click action drops the returned task;
// QCoro starts the coroutine at once and lets it run on without it.
QCoro::Task<> MtprotoScreen::_open(QPointer<QWidget> place, MtProxy proxy)
{
    // Nothing of this screen is touched after the wait: only the scope's opener and `place`.
    QPointer<QoviScope> scope = m_scope;
    if (!scope)
        co_return;
    // The shared pointer held in the frame keeps the opener alive until open() has finished, even
    // if the scope goes away meanwhile.
    std::shared_ptr<UrlOpener> opener = scope->shared<UrlOpener>();
    const QUrl link(proxy.link());
    bool handed = false;
    // An exception from the opener counts as a plain refusal, so the user gets the failure notice
    // instead of the error being lost with the dropped task.
    try {
        handed = co_await opener->open(link);
    } catch (...) {
        handed = false;
    }
    // The list may have been deleted during the wait; the QPointer is then null and there is
    // nowhere to show a notice.
    if (!place)
        co_return;
    if (handed)
        SnackBar::show(place, QString::fromUtf8("Открываю Telegram · ") + proxy.countryCode, kSnackMs,
                       NoticeKind::success);
    else
        SnackBar::show(place, QString::fromUtf8("Не удалось открыть Telegram"), kSnackMs, NoticeKind::failure);
}
