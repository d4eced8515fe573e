// How the service's answers read: its outbounds as nodes, its traffic figures and its refresh
// interval.
#include "features/profile/profile_controller.h"

#include "core/whole_number.h"
#include "data/json_text.h"
#include "data/node.h"

#include <algorithm>
#include <cmath>

// Turns the update interval header into hours. A missing header, text that is no number, infinity,
// NaN, zero and negative values all give the default; only a positive finite number reaches the
// clamp, so "-1" means the default and not the minimum.
double ProfileController::_refreshHours(const std::optional<QByteArray> &header)
{
    if (!header)
        return kDefaultRefreshHours;
    bool ok = false;
    const double hours = header->trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(hours) || hours <= 0)
        return kDefaultRefreshHours;
    return std::clamp(hours, kMinRefreshHours, kMaxRefreshHours);
}

// Reads "key=number" pieces separated by semicolons, skipping malformed ones without failing the
// rest. "Download=5; total=9; x" gives download 5 and total 9. Keys are lowercased because
// _takeProfileReply looks them up that way, and a repeated key keeps its last value.
QMap<QString, qint64> ProfileController::_parseUserinfo(const QString &header)
{
    QMap<QString, qint64> out;
    for (const QString &rawPiece : header.split(QLatin1Char(';'))) {
        const QStringList parts = rawPiece.trimmed().split(QLatin1Char('='));
        if (parts.size() != 2)
            continue;
        const std::optional<qint64> value = parseInteger(parts.at(1));
        if (!value)
            continue;
        out.insert(parts.at(0).trimmed().toLower(), *value);
    }
    return out;
}

QList<QoviNode> ProfileController::nodesFromProxies(const OutboundList &outbounds)
{
    QList<QoviNode> nodes;
    int index = 0;
    for (const OutboundObject &o : outbounds) {
        auto text = [&o](const char *key) { return memberStringOrJsonText(o, key); };
        QString tag = text("tag");
        // Only an absent tag gets the fallback name; a tag that is present but empty stays empty.
        if (!o.contains("tag"))
            tag = QStringLiteral("node");
        const QString type = text("type");
        QString label;
        QString code;
        if (type == QLatin1String("vless"))
            label = QStringLiteral("VLESS"), code = QStringLiteral("VL");
        else if (type == QLatin1String("vmess"))
            label = QStringLiteral("VMess"), code = QStringLiteral("VM");
        else if (type == QLatin1String("trojan"))
            label = QStringLiteral("Trojan"), code = QStringLiteral("TR");
        else if (type == QLatin1String("shadowsocks"))
            label = QStringLiteral("Shadowsocks"), code = QStringLiteral("SS");
        else if (type == QLatin1String("hysteria2"))
            label = QStringLiteral("Hysteria2"), code = QStringLiteral("H2");
        else if (type == QLatin1String("tuic"))
            label = QStringLiteral("TUIC"), code = QStringLiteral("TU");
        else
            label = type.toUpper(), code = QStringLiteral("··");

        QoviNode node;
        // The index keeps ids distinct when tags repeat: two outbounds tagged "DE" become
        // "ext-0-de" and "ext-1-de". The id therefore changes when the order does.
        node.id = QStringLiteral("ext-%1-").arg(index) + tag.toLower();
        node.name = tag;
        node.countryCode = code;
        node.host = text("server");
        bool portOk = false;
        const int port = text("server_port").toInt(&portOk);
        // A port that is not a number or lies outside 1 to 65535, such as 70000, becomes 0, and
        // the node is still listed.
        node.port = portOk && port > 0 && port <= 65535 ? port : 0;
        node.udpOnly = udpOnlyType(type);
        node.protocols = {label};
        // Keeps the tag in its original case, unlike the id.
        node.protoTags.insert(label, tag);
        nodes.append(node);
        ++index;
    }
    return nodes;
}

// The query is cut first, since a slash inside it would otherwise count: "s/abc?next=/x" gives
// "abc". A trailing slash gives an empty string, which importToken displays as a dash.
QString ProfileController::_lastSeg(const QString &link)
{
    const qsizetype q = link.indexOf(QLatin1Char('?'));
    const QString head = q < 0 ? link : link.left(q);
    const qsizetype slash = head.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? head : head.mid(slash + 1);
}
