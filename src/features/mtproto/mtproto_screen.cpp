#include "features/mtproto/mtproto_screen.h"

#include "core/qovi_scope.h"
#include "core/theme/qovi_theme.h"
#include "platform/url_opener.h"
#include "widgets/clamped_label.h"
#include "widgets/hover_tap.h"
#include "widgets/navigation.h"
#include "widgets/page_chrome.h"
#include "widgets/qovi_snack.h"
#include "widgets/screen_icons.h"
#include "widgets/scroll_page.h"
#include "widgets/slide_fade_in.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// The gold square with the country code in extra-bold letters.
class CountryBadge : public QWidget {
public:
    CountryBadge(QString code, QWidget *parent)
        : QWidget(parent)
        , m_code(std::move(code))
    {
        setFixedSize(40, 40);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const QRectF box = rect();
        p.setBrush(QoviTheme::goldGradient(box));
        p.drawRoundedRect(box, 10, 10);
        p.setFont(QoviTheme::sora(13, 800, 0.5));
        p.setPen(QColor::fromRgba(QoviColors::background));
        p.drawText(box, Qt::AlignCenter, m_code);
    }

private:
    QString m_code;
};

// The pill of "Включить": paper plane and caption in `goldLight` on a gold tint.
class EnableFace : public QWidget {
public:
    explicit EnableFace(QWidget *parent = nullptr)
        : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFixedHeight(36);
        setFixedWidth(38 + QFontMetrics(QoviTheme::sora(13, 600, 0.3)).horizontalAdvance(caption()) + 18);
    }
    static QString caption() { return QString::fromUtf8("Включить"); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(qoviAlpha(QoviColors::goldLight, 0.45), 1));
        p.setBrush(qoviAlpha(QoviColors::goldLight, 0.12));
        p.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        const QColor gold = QColor::fromRgba(QoviColors::goldLight);
        p.drawPixmap(QPointF(14, (height() - 16) / 2.0),
                     QoviTheme::icon(QStringLiteral("send"), 16, gold, devicePixelRatioF()));
        p.setFont(QoviTheme::sora(13, 600, 0.3));
        p.setPen(gold);
        p.drawText(QRectF(38, 0, width() - 38, height()), Qt::AlignLeft | Qt::AlignVCenter, caption());
    }
};

} // namespace

// ---- MtInfoBanner

MtInfoBanner::MtInfoBanner(QWidget *parent)
    : QWidget(parent)
{
    ensureScreenIcons();
    setObjectName(QStringLiteral("mtInfoBanner"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(12);
    auto *symbol = new QLabel(this);
    symbol->setPixmap(
        QoviTheme::icon(QStringLiteral("info"), 20, QColor::fromRgba(QoviColors::goldLight), devicePixelRatioF()));
    row->addWidget(symbol, 0, Qt::AlignTop);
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
    p.setPen(QPen(qoviAlpha(QoviColors::goldLight, 0.25), 1));
    p.setBrush(qoviAlpha(QoviColors::goldLight, 0.08));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

// ---- MtProxyRow

MtProxyRow::MtProxyRow(const MtProxy &proxy, std::function<void()> action, QWidget *parent)
    : QWidget(parent)
    , m_proxy(proxy)
{
    ensureScreenIcons();
    setObjectName(QStringLiteral("proxyRow_") + proxy.countryCode);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(14);
    row->addWidget(new CountryBadge(proxy.countryCode, this), 0, Qt::AlignVCenter);
    m_name = new ClampedLabel(proxy.name, TextRole::titleMedium, 1, this);
    m_name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(m_name, 1, Qt::AlignVCenter);
    m_button = new HoverTap(new EnableFace, std::move(action), kHoverScale, this);
    m_button->setObjectName(QStringLiteral("enableButton"));
    row->addWidget(m_button, 0, Qt::AlignVCenter);
}

void MtProxyRow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    QoviCard::paintBox(p, rect(), 16);
}

// ---- MtprotoScreen

MtprotoScreen::MtprotoScreen(QoviScope &scope, QWidget *parent)
    : QWidget(parent)
    , m_scope(&scope)
{
    ensureScreenIcons();
    setObjectName(QStringLiteral("mtprotoScreen"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(28, 24, 28, 0);
    column->setSpacing(16);
    column->addWidget(new PageHeader(QStringLiteral("MTProto"), QString::fromUtf8("Прокси для Telegram — в один тап"),
                                     nullptr, this));
    column->addWidget(new MtInfoBanner(this));

    m_list = new QWidget;
    m_list->setObjectName(QStringLiteral("mtList"));
    auto *rows = new QVBoxLayout(m_list);
    rows->setContentsMargins(0, 0, 0, 24);
    rows->setSpacing(10);
    const QList<MtProxy> &proxies = builtInMtProxies();
    for (int i = 0; i < proxies.size(); ++i) {
        const MtProxy proxy = proxies[i];
        QPointer<QWidget> place = m_list;
        auto *row = new MtProxyRow(proxy, [this, place, proxy] { _open(place, proxy); });
        m_rows << row;
        rows->addWidget(new SlideFadeIn(row, QPointF(0.05, 0), kRowStaggerMs * i, kRowEntranceMs, m_list));
    }
    rows->addStretch(1);
    column->addWidget(qoviScrollPage(m_list, this), 1);
}

QCoro::Task<> MtprotoScreen::_open(QPointer<QWidget> place, MtProxy proxy)
{
    // Nothing of this screen is touched after the wait: only the scope's opener and `place`.
    QPointer<QoviScope> scope = m_scope;
    if (!scope)
        co_return;
    std::shared_ptr<UrlOpener> opener = scope->shared<UrlOpener>();
    const QUrl link(proxy.link());
    bool handed = false;
    try {
        handed = co_await opener->open(link);
    } catch (...) {
        handed = false;
    }
    if (!place)
        co_return;
    _snack(place, handed ? QString::fromUtf8("Открываю Telegram · ") + proxy.countryCode
                         : QString::fromUtf8("Не удалось открыть Telegram"));
}

void MtprotoScreen::_snack(QPointer<QWidget> place, const QString &text)
{
    if (!place)
        return;
    QWidget *window = place->window();
    // Narrow windows carry the bottom bar; the notice floats above it.
    const int inset = NavLayout::bottomInset(window->width());
    QoviSnack::present(window, text, inset);
}
