#include "data/sub_config.h"

#include "data/http_get.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include <map>
#include <optional>

namespace {

struct CountryRow {
    const char *code;
    const char *name;
    const char *countryCode;
    const char *country;
};

// Names are UTF-8 literals; they are turned into QString where used.
constexpr CountryRow kCountries[] = {
    {"PL1", "Польша · PL-1", "PL", "Poland"},
    {"DE1", "Германия · DE-1", "DE", "Germany"},
    {"NL3", "Нидерланды · NL-3", "NL", "Netherlands"},
    {"BG1", "Болгария · BG-1", "BG", "Bulgaria"},
    {"GB1", "Британия · GB-1", "GB", "United Kingdom"},
};

// The comparison is case-sensitive, so the caller passes the code in upper case. The pointer
// refers to the static table; null means the code has no row.
const CountryRow *findCountry(const QString &upperCode)
{
    for (const CountryRow &row : kCountries)
        if (upperCode == QLatin1String(row.code))
            return &row;
    return nullptr;
}

// A member read as text: none when absent or null, a type error when it is anything but text.
std::optional<QString> textMember(const nlohmann::json &object, const char *key)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw SubConfigTypeError(std::string("outbound member '") + key + "' is not text");
    return QString::fromStdString(it->get<std::string>());
}

// What parse has gathered so far for one code, from however many outbounds share it.
struct NodeAcc {
    std::optional<QString> host;
    QList<QPair<QString, QString>> protoTags; // insertion order
    bool tcp = false;                         // some outbound runs over TCP
};

} // namespace

QCoro::Task<QList<QoviNode>> SubConfig::fetchNodes(QString link)
{
    HttpGetOptions options;
    options.userAgent = "sing-box";
    const HttpReply response = co_await httpGet(QUrl(withFmt(link)), options);
    co_return parse(response.text());
}

QList<QoviNode> SubConfig::parse(const QString &body)
{
    if (body.trimmed().isEmpty())
        return {};
    nlohmann::json doc = nlohmann::json::parse(body.toStdString(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object())
        return {};
    auto outboundsIt = doc.find("outbounds");
    if (outboundsIt == doc.end() || outboundsIt->is_null())
        return {};
    if (!outboundsIt->is_array())
        throw SubConfigTypeError("'outbounds' is not a list");

    QStringList codes;
    std::map<QString, NodeAcc> accs;
    for (const nlohmann::json &element : *outboundsIt) {
        if (!element.is_object())
            continue;
        const std::optional<QString> type = textMember(element, "type");
        const std::optional<QString> tag = textMember(element, "tag");
        const std::optional<QString> server = textMember(element, "server");
        if (!type || !tag)
            continue;
        static const QStringList groups = {QStringLiteral("selector"), QStringLiteral("urltest"),
                                           QStringLiteral("direct"), QStringLiteral("block"), QStringLiteral("dns")};
        if (groups.contains(*type))
            continue;
        const QStringList parts = tag->split(QLatin1Char('-'));
        if (parts.size() < 3)
            continue;
        const QString code = parts.at(parts.size() - 2);
        const QString token = parts.last();
        auto it = accs.find(code);
        if (it == accs.end()) {
            codes.append(code);
            it = accs.emplace(code, NodeAcc{}).first;
        }
        NodeAcc &acc = it->second;
        acc.tcp |= !udpOnlyType(*type);
        if (!acc.host)
            acc.host = server;
        const QString label = tokenLabel(token);
        const bool known = std::any_of(acc.protoTags.cbegin(), acc.protoTags.cend(),
                                       [&label](const auto &entry) { return entry.first == label; });
        if (!known)
            acc.protoTags.append({label, *tag});
    }

    QList<QoviNode> nodes;
    for (const QString &code : codes) {
        const NodeAcc &acc = accs.at(code);
        QoviNode node;
        node.id = code.toLower();
        if (const CountryRow *row = findCountry(code.toUpper())) {
            node.name = QString::fromUtf8(row->name);
            node.countryCode = QString::fromUtf8(row->countryCode);
            node.country = QString::fromUtf8(row->country);
        } else {
            node.name = code;
            node.countryCode = code.size() < 2 ? code : code.left(2).toUpper();
        }
        node.host = acc.host.value_or(QString());
        node.udpOnly = !acc.tcp;
        for (const auto &[label, tag] : acc.protoTags) {
            node.protocols.append(label);
            node.protoTags.insert(label, tag);
        }
        nodes.append(node);
    }
    return nodes;
}

QString SubConfig::withFmt(const QString &link)
{
    const qsizetype q = link.indexOf(QLatin1Char('?'));
    return (q < 0 ? link : link.left(q)) + QStringLiteral("?fmt=singbox");
}

QString SubConfig::tokenLabel(const QString &token)
{
    const QString upper = token.toUpper();
    if (upper == QLatin1String("VLESS"))
        return QStringLiteral("Стандарт");
    if (upper == QLatin1String("XHTTP"))
        return QStringLiteral("Стандарт+");
    if (upper == QLatin1String("HY2") || upper == QLatin1String("HYSTERIA2"))
        return QStringLiteral("Турбо");
    if (upper == QLatin1String("TROJAN"))
        return QStringLiteral("Троян");
    return token;
}
