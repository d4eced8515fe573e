/*
 * Sets up the far side of the lab and describes it to clients. The constructor makes the keys and
 * a certificate, writes one sing-box configuration with an inbound per protocol, builds the
 * matching share links, then starts the web server, two DNS servers and the core, stopping at the
 * first failure with m_error set. The other methods put the same ports, keys and passwords into
 * further client formats, so a changed inbound has to be changed in the links, clashDocument() and
 * singboxDocument() as well. webCallers() tells from the web's log who asked for a path.
 */
#include "lab_servers.h"

#include "support/tunnel_fixture.h"

#include <QDir>
#include <QFile>
#include <QUrl>

#include <nlohmann/json.hpp>

using Json = nlohmann::ordered_json;

namespace {

// The servers are reached by address, and the two names below appear only in TLS and Host headers.
// Both names are in the certificate.
const QString kHost = QString::fromLatin1(NetLab::kRemote);
const QString kSni = QStringLiteral("lab.example");
const QString kRealitySni = QStringLiteral("www.lab.example");
// The server's list of short ids and all three client formats take it from here. Reality turns
// away a client whose id is not in that list.
const QString kShortId = QStringLiteral("6ba85179e30d4fc2");

// One number per inbound of the single server core, used for its configuration and for every
// client description. The handshake port is for the core itself and is in none of the links.
enum Port { reality = 1443, vlessWs = 2443, vmessWs = 2080, vmessGrpc = 3443, trojan = 4443, trojanAlt = 4444,
            ss2022 = 5001, ssAes = 5002, hy2 = 6443, tuic = 7443, handshake = 8443 };

// A short write counts as a failure too, as on a full disk.
bool writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

QString enc(const QString &s) { return QString::fromLatin1(QUrl::toPercentEncoding(s)); }

} // namespace

// Keeps the first error only, so a later failure does not hide the cause. It returns whatever was
// printed even when the command failed, which lets the constructor make several calls and check
// m_error once after them.
QString LabServers::generate(const QStringList &args)
{
    const NetLab::Run r = m_lab.run(QString(), m_core.path, QStringList{QStringLiteral("generate")} + args);
    if (r.exitCode != 0 && m_error.isEmpty())
        m_error = QStringLiteral("sing-box generate %1: %2").arg(args.join(QLatin1Char(' ')), QString::fromUtf8(r.err));
    return QString::fromUtf8(r.out).trimmed();
}

LabServers::LabServers(NetLab &lab, const RealCore &core, const QString &dir) : m_lab(lab), m_core(core), m_dir(dir)
{
    QDir().mkpath(webRoot());
    m_uuid = generate({QStringLiteral("uuid")});
    // The 2022 method with AES-128 takes a key of exactly 16 bytes, written in Base64, and not a
    // free password.
    m_ssKey = generate({QStringLiteral("rand"), QStringLiteral("16"), QStringLiteral("--base64")});
    // The core prints the two halves on labelled lines. "PrivateKey:" is 11 characters long and
    // "PublicKey:" 10, hence the offsets, and trimming removes the space after the colon. The
    // private half goes to the server and the public one to the clients.
    for (const QString &line : generate({QStringLiteral("reality-keypair")}).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("PrivateKey:")))
            m_realityPrivate = line.mid(11).trimmed();
        if (line.startsWith(QLatin1String("PublicKey:")))
            m_realityPublic = line.mid(10).trimmed();
    }
    // An empty public key with no error means that the command succeeded but printed no such line.
    // An error already recorded is kept, as it says more.
    if (!m_error.isEmpty() || m_realityPublic.isEmpty()) {
        m_error = m_error.isEmpty() ? QStringLiteral("the core made no keys") : m_error;
        return;
    }
    // One certificate for every TLS server, naming the host by address too, so that the web's
    // HTTPS check address verifies like a public one.
    const QString keyFile = m_dir + QStringLiteral("/key.pem");
    // The key has no passphrase (-nodes), since the servers start with nobody there to type one.
    // The certificate is signed by itself, so a client accepts it only when told to trust it,
    // which clientEnv() does through SSL_CERT_FILE.
    const NetLab::Run made = m_lab.run(
        QString(), QStringLiteral("openssl"),
        {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
         QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
         QStringLiteral("-keyout"), keyFile, QStringLiteral("-out"), certFile(), QStringLiteral("-days"),
         QStringLiteral("30"), QStringLiteral("-subj"), QStringLiteral("/CN=") + kSni, QStringLiteral("-addext"),
         QStringLiteral("subjectAltName=DNS:%1,DNS:%2,IP:%3,IP:%4").arg(kSni, kRealitySni, kHost, QString::fromLatin1(NetLab::kRemote6))});
    if (made.exitCode != 0) {
        m_error = QStringLiteral("openssl: ") + QString::fromUtf8(made.err);
        return;
    }

    // The TLS block of an ordinary inbound, with the shared certificate and key. Reality has a
    // block of its own, because it shows no certificate from here.
    auto tls = [&](const QStringList &alpn) {
        Json t = {{"enabled", true}, {"server_name", kSni.toStdString()},
                  {"certificate_path", certFile().toStdString()}, {"key_path", keyFile.toStdString()}};
        // With an empty list the member is left out altogether, so the server has no protocol list
        // to insist on.
        if (!alpn.isEmpty()) {
            Json a = Json::array();
            for (const QString &p : alpn)
                a.push_back(p.toStdString());
            t["alpn"] = a;
        }
        return t;
    };
    const std::string u = m_uuid.toStdString();
    // On the host's own address: a UDP server on a wildcard address would answer from the
    // cable's address, which a QUIC client does not take for its server.
    auto in = [](const char *type, const char *tag, int port) {
        return Json{{"type", type}, {"tag", tag}, {"listen", NetLab::kRemote}, {"listen_port", port}};
    };
    Json inbounds = Json::array();
    // x is used again for every inbound. Each in() replaces the whole object, so nothing of the
    // previous inbound carries over, and push_back stores a copy.
    Json x = in("vless", "reality", Port::reality);
    // nlohmann reads a braced list of pairs that begin with a string as an object. Json::array
    // marks the places where a list is meant, even one with a single user.
    x["users"] = Json::array({{{"uuid", u}, {"flow", "xtls-rprx-vision"}}});
    x["tls"] = {{"enabled", true},
                {"server_name", kRealitySni.toStdString()},
                {"reality",
                 {{"enabled", true},
                  {"handshake", {{"server", "127.0.0.1"}, {"server_port", int(Port::handshake)}}},
                  {"private_key", m_realityPrivate.toStdString()},
                  {"short_id", Json::array({kShortId.toStdString()})}}}};
    inbounds.push_back(x);
    // What Reality borrows its handshake from: an ordinary TLS 1.3 server.
    x = in("http", "handshake", Port::handshake);
    // Replaces the address in() has set, so this inbound is reachable from the server's own host
    // alone.
    x["listen"] = "127.0.0.1";
    x["tls"] = tls({});
    inbounds.push_back(x);
    x = in("vless", "vless-ws", Port::vlessWs);
    x["users"] = Json::array({{{"uuid", u}}});
    // The WebSocket upgrade is an HTTP/1.1 request, so a connection that settled on h2 could not
    // carry it.
    x["tls"] = tls({QStringLiteral("http/1.1")});
    x["transport"] = {{"type", "ws"}, {"path", "/vless"}};
    inbounds.push_back(x);
    x = in("vmess", "vmess-ws", Port::vmessWs);
    // With alterId 0 VMess uses its AEAD header, and the client descriptions give 0 as well.
    x["users"] = Json::array({{{"uuid", u}, {"alterId", 0}}});
    x["transport"] = {{"type", "ws"}, {"path", "/vmess"}};
    inbounds.push_back(x);
    x = in("vmess", "vmess-grpc", Port::vmessGrpc);
    x["users"] = Json::array({{{"uuid", u}, {"alterId", 0}}});
    // gRPC runs over HTTP/2, so h2 is the one protocol offered. The service name must be the same
    // in every client description.
    x["tls"] = tls({QStringLiteral("h2")});
    x["transport"] = {{"type", "grpc"}, {"service_name", "vmgrpc"}};
    inbounds.push_back(x);
    // Two servers that differ only in tag and port. The route rule below sends trojan-alt out from
    // another address, so a test can tell by the caller the web sees which of them carried a
    // request.
    for (const auto &[tag, port] : {std::pair{"trojan", int(Port::trojan)}, std::pair{"trojan-alt", int(Port::trojanAlt)}}) {
        x = in("trojan", tag, port);
        x["users"] = Json::array({{{"password", "trojan-secret"}}});
        x["tls"] = tls({});
        inbounds.push_back(x);
    }
    x = in("shadowsocks", "ss2022", Port::ss2022);
    x["method"] = "2022-blake3-aes-128-gcm";
    // The same Base64 text goes to the clients. The older method below takes any text as its
    // password and derives the key from it.
    x["password"] = m_ssKey.toStdString();
    inbounds.push_back(x);
    x = in("shadowsocks", "ss-aes", Port::ssAes);
    x["method"] = "aes-256-gcm";
    x["password"] = "ss-secret";
    inbounds.push_back(x);
    x = in("hysteria2", "hy2", Port::hy2);
    x["users"] = Json::array({{{"password", "hy2-secret"}}});
    x["obfs"] = {{"type", "salamander"}, {"password", "obfs-secret"}};
    // Hysteria2 and TUIC run over QUIC, where h3 is the protocol name to agree on.
    x["tls"] = tls({QStringLiteral("h3")});
    inbounds.push_back(x);
    x = in("tuic", "tuic", Port::tuic);
    x["users"] = Json::array({{{"uuid", u}, {"password", "tuic-secret"}}});
    x["congestion_control"] = "bbr";
    x["tls"] = tls({QStringLiteral("h3")});
    inbounds.push_back(x);

    // The log level has a use: the constructor waits for a line that the core writes at info.
    // Traffic leaves through "direct" unless it came in by trojan-alt, whose outbound is bound to
    // kRemoteAlt.
    const Json server = {
        {"log", {{"level", "info"}}},
        {"inbounds", inbounds},
        {"outbounds",
         Json::array({{{"type", "direct"}, {"tag", "direct"}},
                      {{"type", "direct"}, {"tag", "exit-alt"}, {"inet4_bind_address", NetLab::kRemoteAlt}}})},
        {"route", {{"rules", Json::array({{{"inbound", Json::array({"trojan-alt"})}, {"outbound", "exit-alt"}}})},
                   {"final", "direct"}}}};
    const QString serverConfig = m_dir + QStringLiteral("/server.json");
    writeFile(serverConfig, QByteArray::fromStdString(server.dump(2)));

    // A vmess link is this JSON in Base64, with port and alterId as strings. Each arg() fills the
    // lowest placeholder left, so the calls must stay in the order address, port, id.
    const QString vmessWsJson = QStringLiteral(R"({"v":"2","ps":"vmess-ws","add":"%1","port":"%2","id":"%3","aid":"0",)"
                                               R"("scy":"auto","net":"ws","type":"none","host":"","path":"/vmess","tls":""})")
                                    .arg(kHost).arg(int(Port::vmessWs)).arg(m_uuid);
    // This format has no member for a gRPC service name and carries it in "path", so "vmgrpc"
    // stands there without a slash.
    const QString vmessGrpcJson =
        QStringLiteral(R"({"v":"2","ps":"vmess-grpc","add":"%1","port":"%2","id":"%3","aid":"0","scy":"auto",)"
                       R"("net":"grpc","type":"gun","host":"","path":"vmgrpc","tls":"tls","sni":"%4","alpn":"h2"})")
            .arg(kHost).arg(int(Port::vmessGrpc)).arg(m_uuid, kSni);
    // The names below are also the fragments or "ps" of the links, the proxy names in
    // clashDocument() and the tags in singboxDocument(), so one name finds the same server in
    // every format.
    const QString h = kHost;
    auto port = [](Port p) { return QString::number(int(p)); };
    // Put together by hand: the links hold percent signs that QString::arg would take for its own.
    m_servers = {
        {QStringLiteral("reality"), QStringLiteral("vless://") + m_uuid + QLatin1Char('@') + h + QLatin1Char(':') + port(Port::reality) +
                                        QStringLiteral("?encryption=none&flow=xtls-rprx-vision&security=reality&sni=") +
                                        kRealitySni + QStringLiteral("&fp=chrome&pbk=") + m_realityPublic +
                                        QStringLiteral("&sid=") + kShortId + QStringLiteral("&type=tcp&headerType=none#reality")},
        {QStringLiteral("vless-ws"), QStringLiteral("vless://") + m_uuid + QLatin1Char('@') + h + QLatin1Char(':') + port(Port::vlessWs) +
                                         QStringLiteral("?encryption=none&security=tls&sni=") + kSni +
                                         QStringLiteral("&fp=chrome&type=ws&host=") + kSni +
                                         QStringLiteral("&path=%2Fvless#vless-ws")},
        {QStringLiteral("vmess-ws"), QStringLiteral("vmess://") + QString::fromLatin1(vmessWsJson.toUtf8().toBase64())},
        {QStringLiteral("vmess-grpc"), QStringLiteral("vmess://") + QString::fromLatin1(vmessGrpcJson.toUtf8().toBase64())},
        {QStringLiteral("trojan"), QStringLiteral("trojan://trojan-secret@") + h + QLatin1Char(':') + port(Port::trojan) +
                                       QStringLiteral("?security=tls&sni=") + kSni + QStringLiteral("&type=tcp#trojan")},
        // The 2022 methods are written as plain, percent-encoded user info; the others in Base64.
        {QStringLiteral("ss2022"), QStringLiteral("ss://2022-blake3-aes-128-gcm:") + enc(m_ssKey) + QLatin1Char('@') + h + QLatin1Char(':') +
                                       port(Port::ss2022) + QStringLiteral("#ss2022")},
        {QStringLiteral("ss-aes"),
         QStringLiteral("ss://") +
             QString::fromLatin1(QByteArray("aes-256-gcm:ss-secret")
                                     .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)) +
             QLatin1Char('@') + h + QLatin1Char(':') + port(Port::ssAes) + QStringLiteral("#ss-aes")},
        {QStringLiteral("hy2"),
         QStringLiteral("hysteria2://hy2-secret@") + h + QLatin1Char(':') + port(Port::hy2) + QStringLiteral("?sni=") + kSni +
             QStringLiteral("&obfs=salamander&obfs-password=obfs-secret#hy2"),
         true},
        {QStringLiteral("tuic"),
         QStringLiteral("tuic://") + m_uuid + QStringLiteral(":tuic-secret@") + h + QLatin1Char(':') + port(Port::tuic) +
             QStringLiteral("?congestion_control=bbr&alpn=h3&sni=") + kSni + QStringLiteral("&udp_relay_mode=native#tuic"),
         true},
    };

    // Plain HTTP and HTTPS, each on IPv4 and IPv6, from one process on the remote host. HTTPS uses
    // the certificate of the proxy servers, so a client needs to trust just one.
    m_web = m_lab.start(m_lab.remote(), TunnelFixture::toolPath(QStringLiteral("lab_http")),
                        {QStringLiteral("--listen"), QStringLiteral("0.0.0.0:%1").arg(kWebPort), QStringLiteral("--listen"),
                         QStringLiteral("[::]:%1").arg(kWebPort), QStringLiteral("--tls"),
                         QStringLiteral("0.0.0.0:%1").arg(kWebTlsPort), QStringLiteral("--tls"),
                         QStringLiteral("[::]:%1").arg(kWebTlsPort), QStringLiteral("--cert"), certFile(),
                         QStringLiteral("--key"), m_dir + QStringLiteral("/key.pem"), QStringLiteral("--files"), webRoot()});
    // Without the wait, the first request of a test could arrive before the ports are open. The
    // process's error output goes into m_error, as a port already taken would show up there.
    if (!m_web->waitFor("ready", 10000)) {
        m_error = QStringLiteral("lab_http did not start: ") + QString::fromUtf8(m_web->err);
        return;
    }
    // Each pair holds a pointer to the member to fill and the address to listen on, so the
    // assignment through *proc sets m_remoteDns and then m_localDns. Both give the same answer,
    // kWebName at kRemote, so a test can tell which one was asked only from the process itself.
    for (auto [proc, address] : {std::pair{&m_remoteDns, NetLab::kRemote}, std::pair{&m_localDns, NetLab::kGateway}}) {
        *proc = m_lab.start(m_lab.remote(), TunnelFixture::toolPath(QStringLiteral("lab_dns")),
                            {QStringLiteral("--listen"), QString::fromLatin1(address) + QStringLiteral(":53"),
                             QStringLiteral("--answer"),
                             QString::fromLatin1(kWebName) + QLatin1Char('=') + QString::fromLatin1(NetLab::kRemote)});
        if (!(*proc)->waitFor("ready", 10000)) {
            m_error = QStringLiteral("lab_dns did not start: ") + QString::fromUtf8((*proc)->err);
            return;
        }
    }
    // Started last, when the web and the name servers it passes traffic to already answer.
    NetLab::Proc *serverCore = m_lab.start(m_lab.remote(), m_core.path,
                                     {QStringLiteral("run"), QStringLiteral("-c"), serverConfig});
    // The core has no "ready" line of its own like the lab tools, so its start message is awaited
    // instead. This is the last step, and an empty m_error after it means that everything runs.
    if (!serverCore->waitFor("sing-box started", 20000, true))
        m_error = QStringLiteral("the server core did not start: ") + QString::fromUtf8(serverCore->err);
}

// The password and the TLS name are those of the plain trojan server, so only the port leads to
// the other exit. The name goes into the link as it is and must already be fit for a URL fragment.
// It shares one arg() call with kSni, so percent signs in it survive.
QString LabServers::altTrojanLink(const QString &name) const
{
    return QStringLiteral("trojan://trojan-secret@%1:%2?security=tls&sni=%3#%4").arg(kHost).arg(int(Port::trojanAlt)).arg(kSni, name);
}

// The same link but for the port, so a failed connection through it comes from the port and not
// from a wrong password or name.
QString LabServers::deadTrojanLink(const QString &name) const
{
    return QStringLiteral("trojan://trojan-secret@%1:%2?security=tls&sni=%3#%4").arg(kHost).arg(kDeadPort).arg(kSni, name);
}

QString LabServers::trojanOutbound(const QString &tag, bool alt, bool dead) const
{
    // `dead` wins over `alt`: with both set the port is kDeadPort, with neither it is 4443.
    const int port = dead ? kDeadPort : alt ? int(Port::trojanAlt) : int(Port::trojan);
    return QString::fromStdString(Json{{"type", "trojan"},
                                       {"tag", tag.toStdString()},
                                       {"server", kHost.toStdString()},
                                       {"server_port", port},
                                       {"password", "trojan-secret"},
                                       {"tls", {{"enabled", true}, {"server_name", kSni.toStdString()}}}}
                                      .dump());
}

// The same nine servers as a Clash profile, with a group that lists them all and a single rule
// that sends everything to that group. The group's names must match the proxies' names.
QString LabServers::clashDocument() const
{
    const QString h = kHost, u = m_uuid, s = kSni;
    // The text is built from three pieces, each numbering its placeholders from %1 again. Within a
    // piece the arg() calls must follow the numbers: here %1 and %2 are address and id, %3 the
    // Reality port, %4 to %6 its name, key and short id, %7 to %9 the rest. A placeholder added in
    // the middle shifts every later call. One that occurs several times, such as %1, is filled
    // everywhere at once.
    return QStringLiteral(
               "mixed-port: 7890\n"
               "proxies:\n"
               "  - {name: reality, type: vless, server: %1, port: %3, uuid: %2, network: tcp, tls: true, udp: true,\n"
               "     flow: xtls-rprx-vision, servername: %4, client-fingerprint: chrome,\n"
               "     reality-opts: {public-key: %5, short-id: %6}}\n"
               "  - {name: vless-ws, type: vless, server: %1, port: %7, uuid: %2, tls: true, servername: %8,\n"
               "     network: ws, ws-opts: {path: /vless, headers: {Host: %8}}}\n"
               "  - {name: vmess-ws, type: vmess, server: %1, port: %9, uuid: %2, alterId: 0, cipher: auto,\n"
               "     network: ws, ws-opts: {path: /vmess}}\n")
               .arg(h, u)
               .arg(int(Port::reality))
               .arg(kRealitySni, m_realityPublic, kShortId)
               .arg(int(Port::vlessWs))
               .arg(s)
               .arg(int(Port::vmessWs)) +
           QStringLiteral(
               "  - {name: vmess-grpc, type: vmess, server: %1, port: %3, uuid: %2, alterId: 0, cipher: auto, tls: true,\n"
               "     servername: %4, network: grpc, grpc-opts: {grpc-service-name: vmgrpc}}\n"
               "  - {name: trojan, type: trojan, server: %1, port: %5, password: trojan-secret, sni: %4}\n"
               "  - {name: ss2022, type: ss, server: %1, port: %6, cipher: 2022-blake3-aes-128-gcm, password: \"%7\"}\n"
               "  - {name: ss-aes, type: ss, server: %1, port: %8, cipher: aes-256-gcm, password: ss-secret}\n"
               "  - {name: hy2, type: hysteria2, server: %1, port: %9, password: hy2-secret, obfs: salamander,\n"
               "     obfs-password: obfs-secret, sni: %4}\n")
               .arg(h, u)
               .arg(int(Port::vmessGrpc))
               .arg(s)
               .arg(int(Port::trojan))
               .arg(int(Port::ss2022))
               .arg(m_ssKey)
               .arg(int(Port::ssAes))
               .arg(int(Port::hy2)) +
           QStringLiteral("  - {name: tuic, type: tuic, server: %1, port: %3, uuid: %2, password: tuic-secret, sni: %4,\n"
                          "     alpn: [h3], congestion-controller: bbr, udp-relay-mode: native}\n"
                          "proxy-groups:\n"
                          "  - {name: PROXY, type: select, proxies: [reality, vless-ws, vmess-ws, vmess-grpc, trojan, "
                          "ss2022, ss-aes, hy2, tuic]}\n"
                          "rules:\n"
                          "  - MATCH,PROXY\n")
               .arg(h, u)
               .arg(int(Port::tuic))
               .arg(s);
}

// The same servers as a whole sing-box client configuration, with an inbound and a route of its
// own, as a user might import it.
QString LabServers::singboxDocument() const
{
    const std::string h = kHost.toStdString(), u = m_uuid.toStdString(), s = kSni.toStdString();
    // Shared by the outbounds that need just the server name. Reality and TUIC write their own
    // blocks, the first for its keys and the second for h3.
    const Json tls = {{"enabled", true}, {"server_name", s}};
    Json outbounds = Json::array();
    // Each name here must be the tag of an outbound added below, since sing-box refuses a selector
    // with an unknown member. The route's "final" points at this selector, so its choice decides
    // where traffic goes.
    outbounds.push_back({{"type", "selector"},
                         {"tag", "select"},
                         {"outbounds", Json::array({"reality", "vless-ws", "vmess-ws", "vmess-grpc", "trojan", "ss2022",
                                                    "ss-aes", "hy2", "tuic"})}});
    // The public half of the key pair whose private half the server holds. sing-box accepts a
    // Reality client only with utls enabled, so that block cannot be left out.
    outbounds.push_back({{"type", "vless"}, {"tag", "reality"}, {"server", h}, {"server_port", int(Port::reality)},
                         {"uuid", u}, {"flow", "xtls-rprx-vision"},
                         {"tls", {{"enabled", true}, {"server_name", kRealitySni.toStdString()},
                                  {"utls", {{"enabled", true}, {"fingerprint", "chrome"}}},
                                  {"reality", {{"enabled", true}, {"public_key", m_realityPublic.toStdString()},
                                               {"short_id", kShortId.toStdString()}}}}}});
    outbounds.push_back({{"type", "vless"}, {"tag", "vless-ws"}, {"server", h}, {"server_port", int(Port::vlessWs)},
                         {"uuid", u}, {"tls", tls},
                         {"transport", {{"type", "ws"}, {"path", "/vless"}, {"headers", {{"Host", s}}}}}});
    // No TLS here, as on the server's side: this is the one plain WebSocket server.
    outbounds.push_back({{"type", "vmess"}, {"tag", "vmess-ws"}, {"server", h}, {"server_port", int(Port::vmessWs)},
                         {"uuid", u}, {"security", "auto"}, {"alter_id", 0},
                         {"transport", {{"type", "ws"}, {"path", "/vmess"}}}});
    outbounds.push_back({{"type", "vmess"}, {"tag", "vmess-grpc"}, {"server", h}, {"server_port", int(Port::vmessGrpc)},
                         {"uuid", u}, {"security", "auto"}, {"tls", tls},
                         {"transport", {{"type", "grpc"}, {"service_name", "vmgrpc"}}}});
    outbounds.push_back({{"type", "trojan"}, {"tag", "trojan"}, {"server", h}, {"server_port", int(Port::trojan)},
                         {"password", "trojan-secret"}, {"tls", tls}});
    outbounds.push_back({{"type", "shadowsocks"}, {"tag", "ss2022"}, {"server", h}, {"server_port", int(Port::ss2022)},
                         {"method", "2022-blake3-aes-128-gcm"}, {"password", m_ssKey.toStdString()}});
    outbounds.push_back({{"type", "shadowsocks"}, {"tag", "ss-aes"}, {"server", h}, {"server_port", int(Port::ssAes)},
                         {"method", "aes-256-gcm"}, {"password", "ss-secret"}});
    outbounds.push_back({{"type", "hysteria2"}, {"tag", "hy2"}, {"server", h}, {"server_port", int(Port::hy2)},
                         {"password", "hy2-secret"}, {"obfs", {{"type", "salamander"}, {"password", "obfs-secret"}}},
                         {"tls", tls}});
    outbounds.push_back({{"type", "tuic"}, {"tag", "tuic"}, {"server", h}, {"server_port", int(Port::tuic)},
                         {"uuid", u}, {"password", "tuic-secret"}, {"congestion_control", "bbr"},
                         {"tls", {{"enabled", true}, {"server_name", s}, {"alpn", Json::array({"h3"})}}}});
    outbounds.push_back({{"type", "direct"}, {"tag", "direct"}});
    const Json doc = {{"log", {{"level", "info"}}},
                      {"inbounds", Json::array({{{"type", "mixed"}, {"tag", "mixed-in"}, {"listen_port", 2080}}})},
                      {"outbounds", outbounds},
                      {"route", {{"final", "select"}}}};
    return QString::fromStdString(doc.dump(2));
}

// Looks for log lines of exactly three tab-separated fields, with the caller first and the path
// last, and passes over any other, the empty piece after the last newline included. The path must
// match in full, so "/ip" does not find "/ip?x=1". A caller appears once per request, in the order
// of the log, so the size of the list is the number of requests.
QStringList LabServers::webCallers(const QString &path) const
{
    QStringList callers;
    for (const QByteArray &line : webLog().split('\n')) {
        const QList<QByteArray> f = line.split('\t');
        if (f.size() == 3 && QString::fromUtf8(f[2]) == path)
            callers << QString::fromUtf8(f[0]);
    }
    return callers;
}

// For code that runs inside the test program, while clientEnv() gives a separate qovi-cli the same
// addresses through variables. The two must be changed together. Whatever is not set here keeps
// its default.
Endpoints LabServers::endpoints() const
{
    Endpoints e = Endpoints::defaults();
    const QString web = QStringLiteral("http://%1").arg(kHost);
    e.ipEchoUrl = web + QStringLiteral("/ip");
    e.checkUrl = checkUrl();
    e.serviceBase = web;
    return e;
}

// An HTTPS address with a bare IP in it, which verifies because the certificate lists that IP
// among its names.
QString LabServers::checkUrl() { return QStringLiteral("https://%1/generate_204").arg(kHost); }

// Starts from the test program's own environment, so PATH and the like stay, and then points
// storage and services into the lab.
QProcessEnvironment LabServers::clientEnv(const QString &home) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString web = QStringLiteral("http://%1").arg(kHost);
    // LabClient::dataRoot() spells out the same "/data" folder to install the core and find its
    // log, so the two must stay alike.
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("QOVI_IPECHO_URL"), web + QStringLiteral("/ip"));
    env.insert(QStringLiteral("QOVI_CHECK_URL"), checkUrl());
    env.insert(QStringLiteral("QOVI_SERVICE_BASE"), web);
    env.insert(QStringLiteral("QOVI_DOWNLOAD_SITE"), web);
    env.insert(QStringLiteral("QOVI_GITHUB_API"), web);
    // OpenSSL and Go programs both read their trusted roots from this file, so the certificate
    // that signed itself is accepted with checking left on. It stands in for the system's list, so
    // certificates of public sites fail in this environment.
    env.insert(QStringLiteral("SSL_CERT_FILE"), certFile());
    env.insert(QStringLiteral("QOVI_REMOTE_DNS"), QStringLiteral("udp://%1").arg(kHost));
    // Programs that tell the desktop by this variable find none, so a run does not depend on the
    // desktop it was started from.
    env.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
    return env;
}
