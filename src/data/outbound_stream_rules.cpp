// The layers an outbound's stream runs through, below its protocol: TLS (with uTLS, Reality and
// ECH), the transport and multiplexing.
#include "data/outbound_rules.h"

#include "data/outbound_keys.h"

#include <QByteArray>

#include <algorithm>

namespace OutboundCheck::detail {

namespace {

const char *const kFingerprints[] = {"chrome",
                                     "chrome_psk",
                                     "chrome_psk_shuffle",
                                     "chrome_padding_psk_shuffle",
                                     "chrome_pq",
                                     "chrome_pq_psk",
                                     "firefox",
                                     "edge",
                                     "safari",
                                     "360",
                                     "qq",
                                     "ios",
                                     "android",
                                     "random",
                                     "randomized"};
// TLS settings the 1.12 line does not read and that only tune a connection: they go.
const char *const kNewerTlsTuning[] = {"kernel_tx", "kernel_rx", "curve_preferences"};

bool isQuic(const QString &type)
{
    return type == QLatin1String("hysteria") || type == QLatin1String("hysteria2") || type == QLatin1String("tuic");
}

} // namespace

void mendTls(Json &o, const QString &type)
{
    auto it = o.find("tls");
    if (it == o.end())
        return;
    Json &tls = *it;
    normalize(tls, {&kTls}, QStringLiteral("tls"));
    for (const char *key : {"ech", "utls", "reality"}) {
        if (!tls.contains(key))
            continue;
        const Keys *table = QLatin1String(key) == QLatin1String("ech")    ? &kEch
                            : QLatin1String(key) == QLatin1String("utls") ? &kUtls
                                                                          : &kReality;
        normalize(tls[key], {table}, QStringLiteral("tls.") + QLatin1String(key));
    }
    for (const char *key : {"certificate_path", "client_certificate_path", "client_key_path"})
        if (!stringMemberOrEmpty(tls, key).isEmpty())
            refuse(QString::fromUtf8("TLS ссылается на файл %1 другого компьютера")
                       .arg(quoted(stringMemberOrEmpty(tls, key))));
    if (tls.contains("ech") && !stringMemberOrEmpty(tls["ech"], "config_path").isEmpty())
        refuse(QString::fromUtf8("ECH ссылается на файл %1 другого компьютера")
                   .arg(quoted(stringMemberOrEmpty(tls["ech"], "config_path"))));
    for (const char *key : kNewerTlsTuning)
        tls.erase(key);
    if (!flag(tls, "enabled"))
        return;
    // A pinned key or a client certificate is the whole trust of the connection: without it the
    // server is unusable, and the 1.12 line refuses the keys.
    if (tls.contains("certificate_public_key_sha256"))
        refuse(QString::fromUtf8("закреплённый ключ сертификата не поддерживается ядром 1.12"));
    if (tls.contains("client_certificate") || tls.contains("client_key"))
        refuse(QString::fromUtf8("клиентский сертификат TLS не поддерживается ядром 1.12"));
    if (tls.contains("ech") && flag(tls["ech"], "enabled")) {
        if (tls["ech"].contains("query_server_name"))
            refuse(QString::fromUtf8("имя запроса ECH не поддерживается ядром 1.12"));
        if (tls["ech"].contains("config")) {
            const Json config = tls["ech"]["config"];
            QString pem;
            for (const Json &line : config.is_array() ? config : Json::array({config}))
                pem += fromStd(line.get<std::string>()) + QLatin1Char('\n');
            if (!pem.contains(QLatin1String("-----BEGIN ECH CONFIGS-----")) ||
                !pem.contains(QLatin1String("-----END ECH CONFIGS-----")))
                badValue(QStringLiteral("tls.ech.config"));
        }
    }
    for (const char *key : {"min_version", "max_version"}) {
        const QString v = stringMemberOrEmpty(tls, key);
        if (!v.isEmpty() && v != QLatin1String("1.0") && v != QLatin1String("1.1") && v != QLatin1String("1.2") &&
            v != QLatin1String("1.3"))
            badValue(QStringLiteral("tls.") + QLatin1String(key));
    }

    const bool reality = tls.contains("reality") && flag(tls["reality"], "enabled");
    if (isQuic(type)) {
        // QUIC carries its own handshake: uTLS fails every connection there, Reality cannot work.
        if (reality)
            refuse(QString::fromUtf8("Reality не работает поверх QUIC"));
        tls.erase("utls");
        tls.erase("reality");
    }
    if (tls.contains("utls")) {
        Json &utls = tls["utls"];
        QString fp = stringMemberOrEmpty(utls, "fingerprint").toLower();
        if (!fp.isEmpty() && !oneOf(fp, kFingerprints))
            fp = reality ? QStringLiteral("chrome") : QString();
        if (fp.isEmpty() && !stringMemberOrEmpty(utls, "fingerprint").isEmpty()) {
            tls.erase("utls"); // a fingerprint the core does not know, where plain TLS does
        } else if (utls.contains("fingerprint")) {
            utls["fingerprint"] = str(fp);
        }
    }
    if (reality) {
        // The core requires uTLS for Reality.
        Json &utls = tls["utls"];
        if (!utls.is_object())
            utls = Json::object();
        if (!flag(utls, "enabled"))
            utls["enabled"] = true;
        if (stringMemberOrEmpty(utls, "fingerprint").isEmpty())
            utls["fingerprint"] = "chrome";
        Json &r = tls["reality"];
        const std::optional<QByteArray> key = decodeBase64Any(stringMemberOrEmpty(r, "public_key"));
        if (!key || key->size() != 32)
            refuse(QString::fromUtf8("неверный открытый ключ Reality"));
        r["public_key"] = key->toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals).toStdString();
        const QString shortId = stringMemberOrEmpty(r, "short_id");
        if (shortId.size() % 2 != 0 || shortId.size() > 16 || !isHex(shortId))
            refuse(QString::fromUtf8("неверный short_id Reality"));
    } else if (tls.contains("reality")) {
        tls.erase("reality");
    }
}

void mendTransport(Json &o)
{
    auto it = o.find("transport");
    if (it == o.end())
        return;
    Json &t = *it;
    QString type;
    for (auto k = t.begin(); k != t.end(); ++k)
        if (QString::fromLatin1("type").compare(fromStd(k.key()), Qt::CaseInsensitive) == 0 && k->is_string())
            type = fromStd(k->get<std::string>());
    const auto keys = kTransportKeys.find(type.toStdString());
    if (keys == kTransportKeys.end())
        refuse(QString::fromUtf8("транспорт %1 не поддерживается ядром")
                   .arg(quoted(type.isEmpty() ? QStringLiteral("?") : type)));
    normalize(t, {&keys->second}, QStringLiteral("transport"));
    if (type == QLatin1String("quic") && !(o.contains("tls") && flag(o["tls"], "enabled")))
        refuse(QString::fromUtf8("транспорт QUIC работает только с TLS"));

    if (type == QLatin1String("ws") || type == QLatin1String("httpupgrade")) {
        // The core puts the path into the request line as it is, so a query ("?ed=2048") would be
        // sent percent-encoded and the server answers 404. Early data has settings of its own.
        QString path = stringMemberOrEmpty(t, "path");
        const qsizetype q = path.indexOf(QLatin1Char('?'));
        if (q >= 0) {
            const QString query = path.mid(q + 1);
            path.truncate(q);
            t["path"] = str(path.isEmpty() ? QStringLiteral("/") : path);
            for (const QString &pair : query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
                if (!pair.startsWith(QLatin1String("ed=")) || type != QLatin1String("ws"))
                    continue;
                bool ok = false;
                const uint ed = pair.mid(3).toUInt(&ok);
                if (ok && ed > 0 && !t.contains("max_early_data")) {
                    t["max_early_data"] = ed;
                    t["early_data_header_name"] = "Sec-WebSocket-Protocol";
                }
            }
        }
        // The upgrade is HTTP/1.1: a server that picks h2 from the offered ALPN breaks it.
        if (o.contains("tls") && o["tls"].contains("alpn")) {
            const Json alpn = o["tls"]["alpn"];
            const Json items = alpn.is_array() ? alpn : Json::array({alpn});
            if (std::find(items.begin(), items.end(), Json("http/1.1")) != items.end())
                o["tls"]["alpn"] = Json::array({"http/1.1"});
            else
                o["tls"].erase("alpn");
        }
    }
}

void mendMultiplex(Json &o)
{
    auto it = o.find("multiplex");
    if (it == o.end())
        return;
    normalize(*it, {&kMultiplex}, QStringLiteral("multiplex"));
    if (it->contains("brutal")) {
        Json &brutal = (*it)["brutal"];
        normalize(brutal, {&kBrutal}, QStringLiteral("multiplex.brutal"));
        // Brutal without both speeds is refused; without it the multiplex keeps its usual pacing.
        if (flag(brutal, "enabled") && (brutal.value("up_mbps", qint64(0)) <= 0 || brutal.value("down_mbps", qint64(0)) <= 0))
            it->erase("brutal");
    }
    const QString protocol = stringMemberOrEmpty(*it, "protocol");
    if (!protocol.isEmpty() && protocol != QLatin1String("smux") && protocol != QLatin1String("yamux") &&
        protocol != QLatin1String("h2mux"))
        refuse(QString::fromUtf8("мультиплексирование %1 не поддерживается ядром").arg(quoted(protocol)));
}

} // namespace OutboundCheck::detail
