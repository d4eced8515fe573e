/*
 * Paints the selected server as one card. set() copies the code, name and ready-made latency text
 * out of the node and asks for a repaint, and paintEvent() works from those copies alone, so a
 * later change to the node shows only after another set(). The widget takes no mouse input of its
 * own.
 */
#include "features/connect/server_pill_face.h"

#include "data/node.h"
#include "features/servers/node_list_model.h"
#include "widgets/country_badge.h"
#include "widgets/page_chrome.h"
#include "widgets/theme/qovi_theme.h"

#include <QPainter>

ServerPillFace::ServerPillFace(QWidget *parent)
    : QWidget(parent)
{
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Mouse events pass through to the parent, which has to do the click handling.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void ServerPillFace::set(const QoviNode &node)
{
    m_code = node.countryCode;
    m_name = node.name;
    // A dash replaces the number while the model counts the delay as unmeasured, so a raw pingMs
    // is not shown then.
    m_ping = NodeListModel::delayUnmeasured(node) ? QString::fromUtf8("—")
                                                  : QString::number(node.pingMs) + QStringLiteral(" ms");
    update();
}

void ServerPillFace::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QoviCard::paintBox(p, rect(), QoviRadius::card);
    const QRectF badge(14, (height() - 38) / 2.0, 38, 38);
    CountryBadge::paint(p, badge, m_code, {});

    const QFont pingFont = QoviTheme::font(TextRole::emphasis);
    const qreal pingWidth = QFontMetricsF(pingFont).horizontalAdvance(m_ping);
    // The right side is laid out from the edge inwards, because the latency text varies in width.
    // At width 360 with a 40 px latency, the chevron starts at 328, the latency at 276 and the
    // wifi icon at 254.
    const qreal right = width() - 14;
    const qreal chevronX = right - 18;
    const qreal pingX = chevronX - 12 - pingWidth;
    const qreal wifiX = pingX - 6 - 16;
    QoviTheme::drawIcon(p, QPointF(chevronX, (height() - 18) / 2.0), QStringLiteral("chevron_right"), 18,
                        QColor::fromRgba(QoviColors::textMuted));
    p.setFont(pingFont);
    p.setPen(QColor::fromRgba(QoviColors::textSecondary));
    p.drawText(QRectF(pingX, 0, pingWidth + 2, height()), Qt::AlignVCenter | Qt::AlignLeft, m_ping);
    QoviTheme::drawIcon(p, QPointF(wifiX, (height() - 16) / 2.0), QStringLiteral("wifi"), 16,
                        QColor::fromRgba(QoviColors::accent));

    const qreal textX = badge.right() + 12;
    // The name gets what is left: with the wifi icon at 254 and textX at 64, that is 180 px. The
    // floor of 0 keeps a narrow widget from passing a negative width on to the eliding below.
    const qreal textW = qMax<qreal>(0, wifiX - 10 - textX);
    const TextStyle small = QoviTheme::text(TextRole::labelSmall);
    p.setFont(small.font);
    p.setPen(small.color);
    p.drawText(QRectF(textX, height() / 2.0 - 19, textW, 16), Qt::AlignLeft | Qt::AlignVCenter,
               QString::fromUtf8("Сервер"));
    const TextStyle name = QoviTheme::text(TextRole::titleMedium);
    p.setFont(name.font);
    p.setPen(name.color);
    p.drawText(QRectF(textX, height() / 2.0 - 1, textW, 20), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(name.font).elidedText(m_name, Qt::ElideRight, int(textW)));
}
