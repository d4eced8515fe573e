/*
 * Holds the small rules behind a server entry: replacing its latency, scaling it for the bar,
 * telling UDP-only transports and choosing the shown protocol text.
 */
#include "data/node.h"

#include <algorithm>

QoviNode QoviNode::copyWith(const Changes &changes) const
{
    QoviNode next = *this;
    if (changes.pingMs)
        next.pingMs = *changes.pingMs;
    if (changes.pingLevel)
        next.pingLevel = *changes.pingLevel;
    return next;
}

// 75 ms gives 0.5; from 150 ms up, the 999 for unreachable included, the bar is full.
double QoviNode::levelFor(int pingMs) { return std::clamp(pingMs / 150.0, 0.0, 1.0); }

bool udpOnlyType(const QString &outboundType)
{
    return outboundType == QLatin1String("hysteria2") || outboundType == QLatin1String("tuic") ||
           outboundType == QLatin1String("hysteria");
}

QString protoLabel(const QString &label)
{
    if (label == QLatin1String("VLESS"))
        return QStringLiteral("Стандарт");
    if (label == QLatin1String("Hysteria2"))
        return QStringLiteral("Турбо");
    if (label == QLatin1String("MTProto"))
        return QStringLiteral("Telegram");
    return label;
}
