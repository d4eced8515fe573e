// The sing-box configuration the engine writes before each start.
#include "data/external/external_config.h"
#include "data/tunnel/core_config.h"
#include "data/tunnel/singbox_service.h"
#include "support/local_http_server.h"
#include "support/real_core.h"
#include "support/tunnel_fixture.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

using Json = SingboxService::Json;

namespace {

// The document around the outbounds, with TUN off, as text up to the outbound list and after it.
const char *kHeadNoTun =
    R"({"log":{"level":"warn"},"dns":{"servers":[{"type":"local","tag":"dns-local"}],"final":"dns-local"},)"
    R"("experimental":{"clash_api":{"external_controller":"127.0.0.1:23090","secret":"SECRET"}},)"
    R"("inbounds":[{"type":"mixed","tag":"in","listen":"127.0.0.1","listen_port":23080}],"outbounds":)";
// With TUN on the DNS section depends on route.final; it is given per case.
QByteArray headTun(const QByteArray &dns)
{
    // The pieces are compared as text, so key order and the absence of white space count as much
    // as the values. Compared with kHeadNoTun, the DNS section comes from the caller and a tun
    // inbound stands ahead of the mixed one. The text stops after "outbounds": and is valid JSON
    // only once a list and tail() follow.
    return R"({"log":{"level":"warn"},"dns":)" + dns +
           R"(,"experimental":{"clash_api":{"external_controller":"127.0.0.1:23090","secret":"SECRET"}},)"
    R"("inbounds":[{"type":"tun","tag":"tun-in","address":["172.19.0.1/30","fdfe:dcba:9876::1/126"],)"
    R"("auto_route":true,"strict_route":true},{"type":"mixed","tag":"in","listen":"127.0.0.1","listen_port":23080}],"outbounds":)";
}

// `extraRule`, when given, follows the private-address rule.
QByteArray tail(const QByteArray &finalTag, const QByteArray &extraRule = {})
{
    // The last literal closes three objects: the resolver, the route and the whole document, so
    // nothing may be appended after it. An empty `extraRule` adds no comma, which keeps the rule
    // list valid. The order of the rules is part of the expectation: sniff, then DNS, then private
    // addresses, then the extra rule.
    return R"(,"route":{"rules":[{"action":"sniff"},{"protocol":"dns","action":"hijack-dns"},)"
           R"({"ip_is_private":true,"outbound":"direct"})" + (extraRule.isEmpty() ? QByteArray() : "," + extraRule) +
           R"(],"final":")" + finalTag +
           R"(","auto_detect_interface":true,"default_domain_resolver":{"server":"dns-local"}}})";
}

// Builds the full text expected from readDocument() with TUN off. `outbounds` must be a compact
// JSON list with its keys in the written order, because the two sides are compared byte for byte;
// `finalTag` ends up in route.final.
QByteArray expectedDocument(const QByteArray &outbounds, const QByteArray &finalTag)
{
    return QByteArray(kHeadNoTun) + outbounds + tail(finalTag);
}

// A served subscription: a selector over A, B and a DNS outbound, the two servers, the DNS
// outbound, a block outbound and a direct outbound.
const QByteArray kServed =
    R"({"log":{"level":"info"},"outbounds":[)"
    R"({"type":"selector","tag":"select","outbounds":["A","B","dns-out"]},)"
    R"({"type":"vless","tag":"A","server":"a.example","server_port":443,"uuid":"11111111-2222-4333-8444-555555555555"},)"
    R"({"type":"trojan","tag":"B","server":"b.example","server_port":8443,"password":"p"},)"
    R"({"type":"dns","tag":"dns-out"},{"type":"block","tag":"block"},{"type":"direct","tag":"direct"}]})";

// An external profile as the import assembles it.
const QByteArray kT1 =
    R"({"type":"vless","tag":"t1","server":"one.example","server_port":443,"uuid":"11111111-2222-4333-8444-555555555555"})";
// kept apart from kT1 so that the expected lists in selection_data() can reuse both servers
// unchanged and spell out the groups alone.
const QByteArray kT2 = R"({"type":"hysteria2","tag":"t2","server":"two.example","server_port":443,"password":"p",)"
                       R"("tls":{"enabled":true,"server_name":"two.example"}})";
// Joined at start-up from kT1 and kT2. Objects in one source file are initialised from top to
// bottom, so both must stay defined above this one; otherwise the list would be built from strings
// not yet constructed.
const QByteArray kExternal =
    "[" + kT1 + "," + kT2 +
    ","
    R"({"type":"selector","tag":"proxy","outbounds":["t1","t2","auto"],"default":"auto"},)"
    R"({"type":"urltest","tag":"auto","outbounds":["t1","t2"],"url":"https://check.example/204","interval":"3m0s"},)"
    R"({"type":"direct","tag":"direct"}])";

// A file that cannot be opened reads as empty. readDocument() then reports that it found no
// secret, while the JSON parse in secretOf() throws.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The written document with its control secret, 32 hexadecimal digits, shown as "SECRET".
QByteArray readDocument(const QString &path)
{
    // Accepts lower-case digits and exactly 32 of them, so a secret of another length or alphabet
    // is not masked and the comparison fails. Static, so the pattern is set up once for all rows.
    static const QRegularExpression secret(QStringLiteral(R"("secret":"[0-9a-f]{32}")"));
    QString text = QString::fromUtf8(readAll(path));
    // None or several matches yield a text that cannot equal an expected document. The QCOMPARE of
    // the caller then fails and shows what was really in the file, which also covers a missing or
    // empty file.
    if (text.count(secret) != 1)
        return "no single control secret in: " + text.toUtf8();
    // The secret differs from one build to the next, so a fixed expected text is possible only
    // after this replacement.
    return text.replace(secret, QStringLiteral(R"("secret":"SECRET")")).toUtf8();
}

// Returns the secret itself, where readDocument() hides it, so that two builds can be compared. It
// expects a complete document: broken JSON or a secret that is not a string throws.
QByteArray secretOf(const QString &path)
{
    return QByteArray::fromStdString(Json::parse(readAll(path).toStdString())["experimental"]["clash_api"]["secret"].get<std::string>());
}

// Lets a plain QString column stand for an optional argument. The test is isNull(), not isEmpty():
// QString() means no choice at all, while an empty but non-null string would be passed on as a
// choice.
std::optional<QString> optText(const QString &s) { return s.isNull() ? std::nullopt : std::optional<QString>(s); }

} // namespace

// Qt Test runs the private slots in order of declaration. Where a slot has a partner ending in
// _data, the partner fills a table first and the slot runs once per row, reading the columns by
// name with QFETCH. The slots that build a configuration construct their own TunnelFixture, so a
// file written for one row is not meant to serve another.
class TestSingboxConfig : public QObject {
    Q_OBJECT
private slots:
    // The rows cover the choice of separator and the case where the link has to stay as it is.
    void withFmt_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("expected");
        // With no query yet, the parameter opens one with "?"; in the next row, where "a=1" is
        // already there, it is joined with "&".
        QTest::newRow("no query") << QStringLiteral("https://s.example/s/tok") << QStringLiteral("https://s.example/s/tok?fmt=singbox");
        QTest::newRow("query") << QStringLiteral("https://s.example/s/tok?a=1") << QStringLiteral("https://s.example/s/tok?a=1&fmt=singbox");
        // A format already asked for wins, even a different one: "fmt=clash" is neither replaced
        // nor followed by a second fmt.
        QTest::newRow("fmt present") << QStringLiteral("https://s.example/s/tok?fmt=clash") << QStringLiteral("https://s.example/s/tok?fmt=clash");
        // Here "fmt=" sits in the path, not in the query, and still the link comes back unchanged.
        // The rule therefore looks at the whole text of the link.
        QTest::newRow("fmt anywhere") << QStringLiteral("https://s.example/fmt=x/tok") << QStringLiteral("https://s.example/fmt=x/tok");
    }
    void withFmt()
    {
        QFETCH(QString, link);
        QFETCH(QString, expected);
        QCOMPARE(CoreConfig::withFmt(link), expected);
    }

    // A service subscription is fetched in sing-box form, cleaned, pointed at the selected
    // transport and written whole.
    void serviceSubscriptionWritten()
    {
        // Supplies the run directory in which config.json is expected below.
        TunnelFixture fx;
        LocalHttpServer server;
        server.route(QStringLiteral("/s/tok"), LocalHttpServer::Response::json(kServed));

        // No external list is given, so the builder has to fetch the link. The node tags are empty
        // and "B" is the chosen transport, which alone decides the default; the last argument
        // keeps TUN off.
        const auto out = outcomeOf(SingboxService::buildConfig(server.base() + QStringLiteral("/s/tok"), std::nullopt,
                                                               {}, QStringLiteral("B"), false));
        // Checked before the value is touched: QCOMPARE leaves the slot on a mismatch, so the
        // optional is not dereferenced after a failed build.
        QCOMPARE(out.failure, QString());
        // The returned path uses the separators of the platform, so the expected one is converted
        // too; on Windows they would otherwise differ in their slashes.
        QCOMPARE(*out.value, QDir::toNativeSeparators(fx.runDir() + QStringLiteral("/config.json")));
        QVERIFY(QDir::isAbsolutePath(*out.value));

        // Against kServed, the dns and block outbounds are gone, "dns-out" has also left the
        // selector's list so that no reference dangles, and "default":"B" has been added as the
        // selector's last key. The servers themselves are untouched.
        const QByteArray outbounds =
            R"([{"type":"selector","tag":"select","outbounds":["A","B"],"default":"B"},)"
            R"({"type":"vless","tag":"A","server":"a.example","server_port":443,"uuid":"11111111-2222-4333-8444-555555555555"},)"
            R"({"type":"trojan","tag":"B","server":"b.example","server_port":8443,"password":"p"},)"
            R"({"type":"direct","tag":"direct"}])";
        // The served document has log level "info" but the written one has "warn": only the
        // outbounds are taken from the subscription, and the frame around them is the engine's
        // own.
        QCOMPARE(readDocument(*out.value), expectedDocument(outbounds, "select"));

        const auto requests = server.requestsTo(QStringLiteral("/s/tok"));
        // One build makes one request; a retry or a second fetch of the same link would show here.
        QCOMPARE(requests.size(), 1);
        // The link had no query, so the format parameter is all the server may see.
        QCOMPARE(requests[0].query, QStringLiteral("fmt=singbox"));
        QCOMPARE(requests[0].header("user-agent"), QByteArray("sing-box"));
#ifndef Q_OS_WIN
        // In Qt's permission flags the last two hexadecimal digits are group and others, so the
        // mask 0x0077 asks that neither has any right. The file holds server credentials and the
        // control secret. The check is left out on Windows, where these flags do not mirror the
        // file system's access lists by default.
        QCOMPARE(QFile::permissions(*out.value) & 0x0077, QFileDevice::Permissions());
        QCOMPARE(QFile::permissions(*out.value) & (QFileDevice::ReadOwner | QFileDevice::WriteOwner),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner);
#endif
    }

    // Each row gives an outbound list, the node tags and the selected tag, then the list and final
    // tag expected from them. The rows follow an order of precedence: a selected tag that exists
    // decides; failing that, the node tags that exist; failing that, the list stays as it came.
    void selection_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QStringList>("nodeTags");
        QTest::addColumn<QString>("selectedTag");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<QByteArray>("finalTag");

        // Ends in a comma because it is normally followed by the direct outbound. Rows that put it
        // last cut the comma off with chopped(1).
        const QByteArray servers =
            R"({"type":"vless","tag":"A","server":"a.example","server_port":443,"uuid":"11111111-2222-4333-8444-555555555555"},)"
            R"({"type":"trojan","tag":"B","server":"b.example","server_port":443,"password":"p"},)";
        // s1 comes with a default and s2 without one, so a single input shows both a default being
        // replaced and one being added.
        const QByteArray twoSelectors = R"([{"type":"selector","tag":"s1","outbounds":["A","B"],"default":"A"},)"
                                        R"({"type":"urltest","tag":"u","outbounds":["A","B"]},)"
                                        R"({"type":"selector","tag":"s2","outbounds":["A","B","u"]},)" +
                                        servers + R"({"type":"direct","tag":"direct"}])";

        // "B" exists, so s1 changes from "A" to "B" and s2 gains "default":"B". The urltest group
        // "u" picks by measurement and gets no default. The final tag is s1, the first group in
        // the list.
        QTest::newRow("selected tag present: every selector defaults to it, urltest untouched")
            << twoSelectors << QStringList() << QStringLiteral("B")
            << R"([{"type":"selector","tag":"s1","outbounds":["A","B"],"default":"B"},)"
               R"({"type":"urltest","tag":"u","outbounds":["A","B"]},)"
               R"({"type":"selector","tag":"s2","outbounds":["A","B","u"],"default":"B"},)" +
                   servers + R"({"type":"direct","tag":"direct"}])"
            << QByteArray("s1");
        // "Z" is not in the list, so the node tags are used. Of "X" and "B" only "B" exists, and
        // the urltest group is narrowed from A and B to B alone.
        QTest::newRow("selected tag missing, node tags tried with urltest")
            << twoSelectors << QStringList{QStringLiteral("X"), QStringLiteral("B")} << QStringLiteral("Z")
            << R"([{"type":"selector","tag":"s1","outbounds":["A","B"],"default":"u"},)"
               R"({"type":"urltest","tag":"u","outbounds":["B"]},)"
               R"({"type":"selector","tag":"s2","outbounds":["A","B","u"],"default":"u"},)" +
                   servers + R"({"type":"direct","tag":"direct"}])"
            << QByteArray("s1");
        // The order of the node tags decides, not that of the selector: "X" is unknown, "B" comes
        // next and wins, although "A" stands first in the outbound list.
        QTest::newRow("node tags without urltest: first kept tag")
            << R"([{"type":"selector","tag":"s1","outbounds":["A","B"]},)" + servers + R"({"type":"direct","tag":"direct"}])"
            << QStringList{QStringLiteral("X"), QStringLiteral("B"), QStringLiteral("A")} << QString()
            << R"([{"type":"selector","tag":"s1","outbounds":["A","B"],"default":"B"},)" + servers +
                   R"({"type":"direct","tag":"direct"}])"
            << QByteArray("s1");
        // "X" matches nothing. Narrowing the urltest group to the matches would leave it empty, so
        // the input has to come out unchanged, including the default "A" of s1.
        QTest::newRow("no node tag in the list: unchanged")
            << twoSelectors << QStringList{QStringLiteral("X")} << QString() << twoSelectors << QByteArray("s1");
        QTest::newRow("no selection: unchanged") << twoSelectors << QStringList() << QString() << twoSelectors
                                                 << QByteArray("s1");
        // Only the urltest group shrinks, from t1 and t2 to t2. The selector already defaulted to
        // "auto" and keeps t1 among its members.
        QTest::newRow("external profile, automatic transport")
            << kExternal << QStringList{QStringLiteral("t2")} << QString()
            << "[" + kT1 + "," + kT2 +
                   ","
                          R"({"type":"selector","tag":"proxy","outbounds":["t1","t2","auto"],"default":"auto"},)"
                          R"({"type":"urltest","tag":"auto","outbounds":["t2"],"url":"https://check.example/204","interval":"3m0s"},)"
                   R"({"type":"direct","tag":"direct"}])"
            << QByteArray("proxy");
        // The counterpart of the row above: a chosen tag moves the selector's default from "auto"
        // to "t1" and leaves the urltest group with both servers.
        QTest::newRow("external profile, chosen transport")
            << kExternal << QStringList() << QStringLiteral("t1")
            << "[" + kT1 + "," + kT2 +
                   ","
                          R"({"type":"selector","tag":"proxy","outbounds":["t1","t2","auto"],"default":"t1"},)"
                          R"({"type":"urltest","tag":"auto","outbounds":["t1","t2"],"url":"https://check.example/204","interval":"3m0s"},)"
                   R"({"type":"direct","tag":"direct"}])"
            << QByteArray("proxy");
        // The direct outbound stands first, yet the final tag is "A": traffic must not go past the
        // tunnel just because of the order in the list.
        QTest::newRow("no group: first outbound that is not direct")
            << R"([{"type":"direct","tag":"direct"},)" + servers.chopped(1) + "]" << QStringList() << QString()
            << R"([{"type":"direct","tag":"direct"},)" + servers.chopped(1) + "]" << QByteArray("A");
        // With nothing but direct outbounds there is no better choice, so the first, "d1", becomes
        // final instead of the build failing.
        QTest::newRow("only direct outbounds: the first one")
            << QByteArray(R"([{"type":"direct","tag":"d1"},{"type":"direct","tag":"direct"}])") << QStringList()
            << QString() << QByteArray(R"([{"type":"direct","tag":"d1"},{"type":"direct","tag":"direct"}])")
            << QByteArray("d1");
        // One server the core refuses would stop it for all: it goes, and so does a group it
        // leaves empty, before the final tag is chosen; references to missing parts go too.
        QTest::newRow("servers the core refuses are left out")
            << QByteArray(R"([{"type":"urltest","tag":"only-bad","outbounds":["R"]},)"
               R"({"type":"selector","tag":"s1","outbounds":["only-bad","A","R","B"],"default":"R"},)"
               R"({"type":"vless","tag":"R","server":"r.example","server_port":443,"uuid":"11111111-2222-4333-8444-555555555555",)"
               R"("tls":{"enabled":true,"reality":{"enabled":true,"public_key":"PLACEHOLDER","short_id":""}}},)"
               R"({"type":"vless","tag":"A","server":"a.example","server_port":443,"uuid":"11111111-2222-4333-8444-555555555555","detour":"gone",)"
               R"("domain_resolver":"dns-gone"},)"
               R"({"type":"trojan","tag":"B","server":"b.example","server_port":443,"password":"p","Obsolete":1},)"
               R"({"type":"direct","tag":"direct","domain_strategy":"ipv4_only","routing_mark":1}])")
            << QStringList() << QStringLiteral("R")
            << R"([{"type":"selector","tag":"s1","outbounds":["A","B"]},)" + servers +
                   R"({"type":"direct","tag":"direct","domain_resolver":{"server":"dns-local","strategy":"ipv4_only"}}])"
            << QByteArray("s1");
    }
    void selection()
    {
        QFETCH(QByteArray, input);
        QFETCH(QStringList, nodeTags);
        QFETCH(QString, selectedTag);
        QFETCH(QByteArray, expected);
        QFETCH(QByteArray, finalTag);
        TunnelFixture fx;
        // The list is handed over ready-made, so the link should not be needed; it is there only
        // because the argument is required. TUN is off, which matches the frame of
        // expectedDocument().
        const auto out =
            outcomeOf(SingboxService::buildConfig(QStringLiteral("http://127.0.0.1:9/unused"), QString::fromUtf8(input),
                                                  nodeTags, optText(selectedTag), false));
        QCOMPARE(out.failure, QString());
        // One comparison covers both results, since the outbound list and route.final are parts of
        // the same text.
        QCOMPARE(readDocument(*out.value), expectedDocument(expected, finalTag));
    }

    // Real-world shapes through import, assembly and the builder into the stand-in core, which
    // refuses what the real core refuses: the configuration starts, every server left out is
    // named, and the same servers unchecked would have stopped the core.
    void importedConfigStarts_data()
    {
        // `droppedTags` names the servers the import must leave out, in the order in which they
        // appear in the text; the comparison is of lists, so order counts.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("droppedTags");
        // The id and the key below are shared by the entries meant to survive, so that a row's
        // refused servers fail for the one fault written into them.
        const QString u = QStringLiteral("11111111-2222-4333-8444-555555555555");
        const QString pbk = QStringLiteral("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8");
        QTest::newRow("share links of a typical subscription")
            << QStringLiteral(
                   "vless://"
                   "%1@r.example:443?security=reality&pbk=%2&sid=6ba85179e30d4fc2&type=tcp&flow=xtls-rprx-vision#"
                   "reality\n"
                   "vless://%1@r.example:443?security=reality&pbk=PLACEHOLDER&fp=chrome#placeholder\n"
                   "vless://%1@w.example:443?security=tls&alpn=h2,http/1.1&type=ws&path=/"
                   "ws?ed=2048&flow=xtls-rprx-vision&fp=qq#ws\n"
                   "vmess://%3\n"
                   "ss://%4@s.example:8388#stream\n"
                   "hy2://pw@h.example:443?obfs=salamander&obfs-password=op&fp=chrome&mport=20000-30000#hy2\n"
                   "hy2://pw@h.example:443?obfs=salamander#hy2-nopw\n"
                   "trojan://pw@t.example:443?security=reality&pbk=%2&sid=ab#trojan-reality\n"
                   "vless://%1@k.example:443?type=kcp#kcp\n"
                   "tuic://not-a-uuid:pw@u.example:443#tuic\n")
                   .arg(u, pbk,
                        QString::fromLatin1(
                            QByteArray(R"({"v":"2","ps":"vmess","add":"v.example","port":443,"id":")" + u.toLatin1() +
                                       R"(","aid":0,"scy":"auto","net":"grpc","path":"svc","tls":"tls","fp":"edge"})")
                                .toBase64()),
                        QString::fromLatin1(QByteArray("bf-cfb:pw").toBase64()))
            << QStringList{QStringLiteral("placeholder"), QStringLiteral("stream"), QStringLiteral("hy2-nopw"),
                           QStringLiteral("kcp"), QStringLiteral("tuic")};
        // Only "c" is dropped: its 2022 method needs a Base64 key of fixed length, and "short" is
        // not one. "a" and "b" carry fields that belong to the other client's setup, such as a
        // resolver named "google" that the new document does not have, and must be kept all the
        // same. The selector and the dns outbound are not servers and are not reported as dropped.
        QTest::newRow("sing-box document of another client")
            << QStringLiteral(
                   R"({"log":{"level":"info"},"dns":{"servers":[{"tag":"google","address":"tls://8.8.8.8"}]},)"
                   R"("outbounds":[{"type":"selector","tag":"select","outbounds":["a","b"]},)"
                   R"({"type":"vless","tag":"a","server":"a.example","server_port":443,"uuid":"%1","packet_encoding":"xudp",)"
                   R"("domain_strategy":"ipv4_only","routing_mark":255,"detour":"direct","tcp_fast_open":true,)"
                   R"("tls":{"enabled":true,"server_name":"a.example","utls":{"enabled":true,"fingerprint":"chrome"},)"
                   R"("reality":{"enabled":true,"public_key":"%2","short_id":""},"ech":{"enabled":false,"pq_signature_schemes_enabled":true}},)"
                   R"("transport":{"type":"grpc","service_name":"g","idle_timeout":"15s","health_check":true}},)"
                   R"({"type":"hysteria2","tag":"b","server":"b.example","server_port":443,"password":"p",)"
                   R"("tls":{"enabled":true,"server_name":"b.example","utls":{"enabled":true,"fingerprint":"chrome"}},)"
                   R"("domain_resolver":"google"},)"
                   R"({"type":"shadowsocks","tag":"c","server":"c.example","server_port":8388,"method":"2022-blake3-aes-256-gcm",)"
                   R"("password":"short"},{"type":"direct","tag":"direct"},{"type":"dns","tag":"dns-out"}]})")
                   .arg(u, pbk)
            << QStringList{QStringLiteral("c")};
        // Only "f" goes, for its xhttp network. The others exercise the mapping from clash names
        // to sing-box ones: reality options, an upgrade over ws, port ranges, a shadowsocks plugin
        // and h2.
        QTest::newRow("clash document")
            << QStringLiteral(
                   "proxies:\n"
                   "  - {name: a, type: vless, server: a.example, port: 443, uuid: %1, tls: true, flow: "
                   "xtls-rprx-vision,\n"
                   "     client-fingerprint: random, reality-opts: {public-key: %2, short-id: 0a}, servername: "
                   "www.example}\n"
                   "  - {name: b, type: trojan, server: b.example, port: 443, password: p, network: ws, alpn: [h2],\n"
                   "     ws-opts: {path: /t, v2ray-http-upgrade: true, headers: {Host: h.example}}, smux: {enabled: "
                   "true}}\n"
                   "  - {name: c, type: hysteria2, server: c.example, port: 443, password: p, obfs: salamander, "
                   "obfs-password: o,\n"
                   "     client-fingerprint: chrome, ports: '443,5000-6000'}\n"
                   "  - {name: d, type: ss, server: d.example, port: 1, cipher: chacha20-ietf-poly1305, password: p,\n"
                   "     plugin: v2ray-plugin, plugin-opts: {mode: websocket, tls: true, host: d.example}}\n"
                   "  - {name: e, type: vmess, server: e.example, port: 443, uuid: %1, cipher: auto, network: h2, tls: "
                   "true}\n"
                   "  - {name: f, type: vless, server: f.example, port: 443, uuid: %1, network: xhttp}\n"
                   "  - {name: g, type: tuic, server: g.example, port: 443, uuid: %1, password: p, client-fingerprint: "
                   "chrome}\n")
                   .arg(u, pbk)
            << QStringList{QStringLiteral("f")};
    }
    void importedConfigStarts()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, droppedTags);
        TunnelFixture fx;

        // importText() both maps and checks: what passes is in `outbounds`, what does not is in
        // `dropped`. The last part of this slot uses outboundsFromText() instead, which gives the
        // mapping without the check.
        ImportedOutbounds imported = ExternalConfig::importText(text);
        QStringList tags;
        for (const DroppedOutbound &d : imported.dropped)
            tags.append(d.tag);
        QCOMPARE(tags, droppedTags);
        // Surrounds the bare servers with the groups seen in kExternal; the link is the address
        // the urltest group measures against.
        const Json list =
            ExternalConfig::buildOutbounds(imported.outbounds, QStringLiteral("https://check.example/204")).assembled;
        // Both modes are tried because TUN adds an inbound and changes the DNS section, so a
        // document can be fine in one and refused in the other.
        for (bool tun : {false, true}) {
            const auto out = outcomeOf(
                SingboxService::buildConfig(QString(), QString::fromStdString(list.dump()), {}, std::nullopt, tun));
            QCOMPARE(out.failure, QString());
            const CoreRun run = runCoreDirectly(*out.value, 60000, "refuse");
            QVERIFY2(run.output.contains(QLatin1String("refused as asked")), qPrintable(run.output));
        }

        // The mapping alone, unchecked, in the same frame: the stand-in refuses it.
        const Json rawList = ExternalConfig::buildOutbounds(ExternalConfig::outboundsFromText(text),
                                                            QStringLiteral("https://check.example/204"))
                                 .assembled;
        // CoreConfig::write() is called directly here, not through buildConfig(), so the slot
        // makes sure of the directory itself.
        QDir().mkpath(fx.runDir());
        // The same frame with TUN off and the usual final tag "proxy", so the only difference from
        // the run that succeeded is the unchecked servers.
        const QString rawPath = CoreConfig::write(CoreConfig::frame(rawList, QStringLiteral("proxy"), false), fx.runDir());
        const CoreRun rawRun = runCoreDirectly(rawPath, 60000, "refuse");
        // The complaint has to name an outbound by its place in the list. This proves that the
        // dropped servers really would have stopped the core; a row without such a server would
        // fail here.
        QVERIFY2(rawRun.output.contains(QLatin1String("outbound[")), qPrintable(rawRun.output));
    }

    void tun_data()
    {
        // The expected column holds a whole document, because with TUN on the head of it changes
        // along with route.final.
        QTest::addColumn<bool>("tun");
        QTest::addColumn<QByteArray>("outbounds");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray onlyDirect = R"([{"type":"direct","tag":"direct"}])";
        QTest::newRow("tun off") << false << kExternal << expectedDocument(kExternal, "proxy");
        // The system's queries go through the tunnel to a resolver named by address; the servers'
        // own names still resolve locally.
        QTest::newRow("tun on")
            << true << kExternal
            << headTun(R"({"servers":[{"type":"local","tag":"dns-local"},{"type":"https","tag":"dns-remote",)"
                       R"("server":"1.1.1.1","detour":"proxy"}],"final":"dns-remote"})") +
                   kExternal + tail("proxy");
        // The final tag is "direct", and the remote resolver carries no detour here, unlike the
        // row above with "detour":"proxy". sing-box refuses a detour to a direct outbound that has
        // no options of its own, so naming it would keep the core from starting.
        QTest::newRow("tun on, final is an empty direct outbound")
            << true << onlyDirect
            << headTun(R"({"servers":[{"type":"local","tag":"dns-local"},{"type":"https","tag":"dns-remote",)"
                       R"("server":"1.1.1.1"}],"final":"dns-remote"})") +
                   onlyDirect + tail("direct");
    }
    void tun()
    {
        QFETCH(bool, tun);
        QFETCH(QByteArray, outbounds);
        QFETCH(QByteArray, expected);
        TunnelFixture fx;
        // The link may be empty because the outbound list is given. Without node tags or a
        // selected tag, the list has to pass through unchanged in both modes.
        const auto out =
            outcomeOf(SingboxService::buildConfig(QString(), QString::fromUtf8(outbounds), {}, std::nullopt, tun));
        QCOMPARE(out.failure, QString());
        // The exact text is checked first and the core second: the text shows what changed, the
        // core shows that it is acceptable.
        QCOMPARE(readDocument(*out.value), expected);
        // The stand-in core, which knows what the real one refuses, reads the file as written.
        const CoreRun run = runCoreDirectly(*out.value, 60000, "refuse");
        QVERIFY2(run.output.contains(QLatin1String("refused as asked")), qPrintable(run.output));
    }

    // The programs that go past the tunnel: one rule after the private-address rule, in both
    // modes, judged by every real core.
    void excludedApps_data()
    {
        // `rule` is the exact text of the one extra route rule, or empty when no rule may be
        // written.
        QTest::addColumn<QStringList>("apps");
        QTest::addColumn<QByteArray>("rule");
        // Without programs there must be no rule at all, rather than one with an empty path list.
        QTest::newRow("none") << QStringList() << QByteArray();
        QTest::newRow("spaces and letters beyond ASCII")
            << QStringList{QString::fromUtf8("/opt/Банк клиент/bank"), QString::fromUtf8("C:\\Program Files\\Игры\\game.exe")}
            << QByteArray(R"({"process_path":["/opt/Банк клиент/bank","C:\\Program Files\\Игры\\game.exe"],"outbound":"direct"})");
        // Three entries shrink to one path: the empty one is skipped and the second
        // "/usr/bin/game" adds nothing.
        QTest::newRow("a repeat and an empty entry count once")
            << QStringList{QStringLiteral("/usr/bin/game"), QString(), QStringLiteral("/usr/bin/game")}
            << QByteArray(R"({"process_path":["/usr/bin/game"],"outbound":"direct"})");
    }
    void excludedApps()
    {
        QFETCH(QStringList, apps);
        QFETCH(QByteArray, rule);
        TunnelFixture fx;
        // The first build is compared as full text, which fixes the position of the rule; the loop
        // below then checks the number of rules and the verdict of the cores in both modes.
        const auto off = outcomeOf(
            SingboxService::buildConfig(QString(), QString::fromUtf8(kExternal), {}, std::nullopt, false, apps));
        QCOMPARE(off.failure, QString());
        // The end of the document is swapped for the same end with the rule inserted. For the row
        // without programs both ends are equal and the replacement changes nothing.
        QCOMPARE(readDocument(*off.value), expectedDocument(kExternal, "proxy").replace(tail("proxy"), tail("proxy", rule)));
        for (const bool tun : {false, true}) {
            const auto out = outcomeOf(
                SingboxService::buildConfig(QString(), QString::fromUtf8(kExternal), {}, std::nullopt, tun, apps));
            QCOMPARE(out.failure, QString());
            const Json route = Json::parse(readAll(*out.value).toStdString())["route"];
            // Three rules are there in any case: sniff, DNS and private addresses. All programs
            // together add one more, whatever their number.
            QCOMPARE(route["rules"].size(), rule.isEmpty() ? 3u : 4u);
            // Where no real core is at hand the loop body does not run, and the row rests on the
            // text and the rule count.
            for (const RealCore &core : RealCores::all()) {
                const RealCores::Verdict v = RealCores::check(core, *out.value);
                QVERIFY2(v.accepted, qPrintable(core.version + QStringLiteral(": ") + v.output));
            }
        }
    }

    void failures_data()
    {
        // An empty `external` sends the row down the subscription path. `status` is then the HTTP
        // answer, with -1 standing for a server that cannot be reached; rows with an external list
        // put 0, as nothing is fetched for them.
        QTest::addColumn<QByteArray>("external");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("served");
        QTest::newRow("external not JSON") << QByteArray("vless://x") << 0 << QByteArray();
        // An external profile has to be the bare list. The wrapping object with "outbounds", which
        // is the right form for a subscription, is refused here even though its list could be
        // found.
        QTest::newRow("external not a list") << QByteArray(R"({"outbounds":[]})") << 0 << QByteArray();
        QTest::newRow("external item not an object") << QByteArray(R"([1])") << 0 << QByteArray();
        QTest::newRow("external empty list") << QByteArray("[]") << 0 << QByteArray();
        QTest::newRow("tag not text") << QByteArray(R"([{"type":"vless","tag":5}])") << 0 << QByteArray();
        // The body is the valid kServed, so the 403 alone has to make the build fail.
        QTest::newRow("service refuses") << QByteArray() << 403 << kServed;
        QTest::newRow("service body not JSON") << QByteArray() << 200 << QByteArray("vless://abc");
        QTest::newRow("service body without outbounds") << QByteArray() << 200 << QByteArray(R"({"log":{}})");
        QTest::newRow("service outbounds not a list") << QByteArray() << 200 << QByteArray(R"({"outbounds":{}})");
        // The list is not empty when it arrives, but its one dns outbound is removed by the
        // cleaning, so emptiness has to be judged afterwards.
        QTest::newRow("service list empty after cleaning") << QByteArray() << 200
                                                           << QByteArray(R"({"outbounds":[{"type":"dns","tag":"d"}]})");
        QTest::newRow("service unreachable") << QByteArray() << -1 << QByteArray();
        // Valid but for its size: trailing white space past the 32 MiB bound.
        QTest::newRow("service body over the bound") << QByteArray() << 200
                                                     << kServed + QByteArray(33 * 1024 * 1024, ' ');
    }
    void failures()
    {
        QFETCH(QByteArray, external);
        QFETCH(int, status);
        QFETCH(QByteArray, served);
        TunnelFixture fx;
        LocalHttpServer server;
        // Set for all rows to keep the slot simple; rows with an external list, and the
        // unreachable one, do not ask for it.
        server.route(QStringLiteral("/s/tok"), LocalHttpServer::Response::json(served, status));
        // A negative status points the link at a local port where no server is expected, instead
        // of at the test server.
        const QString link =
            status < 0 ? QStringLiteral("http://127.0.0.1:1/s/tok") : server.base() + QStringLiteral("/s/tok");
        // Emptiness is judged on the raw bytes, so "[]" still counts as an external list and is
        // refused as such, not replaced by a fetch.
        const auto out = outcomeOf(SingboxService::buildConfig(
            link, external.isEmpty() ? std::nullopt : std::optional<QString>(QString::fromUtf8(external)), {},
            std::nullopt, false));
        // Only the kind of failure is fixed, not its wording. A build that succeeded has an empty
        // failure text and fails this check as well.
        QVERIFY2(out.failure.startsWith(QLatin1String("other: ")), qPrintable(out.failure));
        // A refused input must leave nothing behind, so all the checks have to come before the
        // file is written.
        QVERIFY(!QFile::exists(fx.runDir() + QStringLiteral("/config.json")));
    }

    // An earlier file, readable by others, is replaced whole and becomes private.
    void replacesEarlierFile()
    {
        TunnelFixture fx;
        // The earlier file is put in place before the first build, so the directory has to be made
        // here.
        QDir().mkpath(fx.runDir());
        const QString path = fx.runDir() + QStringLiteral("/config.json");
        {
            // The inner block closes the file before the build; until then the bytes might still
            // be buffered, and on Windows an open file can block its replacement.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // Far longer than the new document: writing over the start without cutting the rest
            // would leave a trail of "x" and fail the comparison below.
            f.write(QByteArray(100000, 'x'));
        }
        // Read and write for the owner and the user, plus read for group and others. The two 4s at
        // the end are the bits that must be gone at the end of the slot.
        QFile::setPermissions(path, QFileDevice::Permissions(0x6644));
        const auto out =
            outcomeOf(SingboxService::buildConfig(QString(), QString::fromUtf8(kExternal), {}, std::nullopt, false));
        QCOMPARE(out.failure, QString());
        QCOMPARE(readDocument(path), expectedDocument(kExternal, "proxy"));
        // Every configuration gets a control secret of its own.
        const QByteArray first = secretOf(path);
        // Builds again from the same input over the same path. The first secret had to be read
        // before this, since the file it came from is replaced.
        QCOMPARE(failureOf([]() -> QCoro::Task<> {
                     co_await SingboxService::buildConfig(QString(), QString::fromUtf8(kExternal), {}, std::nullopt, false);
                 }()),
                 QString());
        QVERIFY(secretOf(path) != first);
        // Hidden files are listed too, so a temporary file left over from the replacement would be
        // noticed even under a name with a leading dot.
        QCOMPARE(QDir(fx.runDir()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("config.json")});
#ifndef Q_OS_WIN
        // The new file must not take over the wider rights of the one it replaced.
        QCOMPARE(QFile::permissions(path) & 0x0077, QFileDevice::Permissions());
#endif
    }
};

// Provides a main() with a QCoreApplication but no GUI, so the test runs without a display. The
// moc include after it is needed because a class with Q_OBJECT is defined in this source file and
// not in a header.
QTEST_GUILESS_MAIN(TestSingboxConfig)
#include "test_singbox_config.moc"
