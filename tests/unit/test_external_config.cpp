// Recognition of configuration texts (sing-box JSON, Clash YAML, Base64 and plain link lists) and
// assembly of the outbound list of an external profile.
#include "data/external/clash_config.h"
#include "data/external/external_config.h"
#include "data/external/singbox_document.h"

#include <QTest>

namespace {

// Comparison is by compact JSON text, so the order of keys and the kind of each value count:
// "server_port":8443 and "server_port":"8443" are different results.
QString dumpAll(const OutboundList &list)
{
    return QString::fromStdString(list.dump());
}

QStringList tagsOf(const OutboundList &list)
{
    QStringList tags;
    for (const OutboundObject &o : list)
        tags.append(QString::fromStdString(o.value("tag", std::string("<none>"))));
    return tags;
}

// Mixes block and inline YAML with values of unexpected kinds: a quoted port, a password written
// as a number, tls given as the text "true", a port that is no number, an entry without a name,
// one without a server and one that is a bare string. Keep it in step with kClashOut, which lists
// the results in the same order.
const char kClash[] = R"(port: 7890
mode: rule
proxies:
  - {name: s5, type: socks5, server: a.example, port: 1080}
  - name: vm
    type: vmess
    server: v.example
    port: "8443"
    uuid: u1
    alterId: 0
    cipher: auto
    network: ws
    ws-opts:
      path: /w
      headers:
        Host: cdn.example
  - name: vmtls
    type: vmess
    server: v2.example
    port: 443
    uuid: u2
    tls: true
    servername: sn.example
    skip-cert-verify: true
  - name: vmquoted
    type: vmess
    server: v3.example
    port: 443
    uuid: u3
    tls: "true"
  - {type: trojan, server: t.example, port: 443, password: 12345, network: grpc, grpc-opts: {grpc-service-name: gs}}
  - {name: noserver, type: trojan, port: 443, password: x}
  - name: vl
    type: vless
    server: l.example
    port: 443
    uuid: u4
    flow: xtls-rprx-vision
    client-fingerprint: chrome
    reality-opts: {public-key: PK, short-id: "01"}
    sni: r.example
  - {name: ss1, type: ss, server: s.example, port: 8388, cipher: chacha20-ietf-poly1305, password: pw}
  - {name: hy, type: hysteria2, server: h.example, port: 443, password: hp, obfs: salamander, obfs-password: op, sni: hs.example}
  - {name: tu, type: tuic, server: u.example, port: bad, uuid: u5, password: tp, congestion-controller: bbr}
  - just a string
proxy-groups:
  - {name: PROXY, type: select, proxies: [vm]}
)";

// Eight of the eleven entries survive; the socks5 one, the one without a server and the bare
// string are left out. The unnamed trojan gets the tag "t.example:443" from its address. Trojan,
// Hysteria2 and TUIC receive a tls part without asking for it, with the server as name when sni is
// missing, while VMess gets one only for a real boolean, so vmquoted has none. Port "bad" passes
// through as text, because this path reads entries without judging their values; importText() does
// that.
const char kClashOut[] =
    R"([{"type":"vmess","tag":"vm","server":"v.example","server_port":8443,"uuid":"u1","alter_id":0,"security":"auto",)"
    R"("transport":{"type":"ws","path":"/w","headers":{"Host":"cdn.example"}}},)"
    R"({"type":"vmess","tag":"vmtls","server":"v2.example","server_port":443,"uuid":"u2","alter_id":0,"security":"auto",)"
    R"("tls":{"enabled":true,"server_name":"sn.example","insecure":true}},)"
    R"({"type":"vmess","tag":"vmquoted","server":"v3.example","server_port":443,"uuid":"u3","alter_id":0,"security":"auto"},)"
    R"({"type":"trojan","tag":"t.example:443","server":"t.example","server_port":443,"password":"12345",)"
    R"("tls":{"enabled":true,"server_name":"t.example"},"transport":{"type":"grpc","service_name":"gs"}},)"
    R"({"type":"vless","tag":"vl","server":"l.example","server_port":443,"uuid":"u4","flow":"xtls-rprx-vision",)"
    R"("tls":{"enabled":true,"server_name":"r.example","utls":{"enabled":true,"fingerprint":"chrome"},)"
    R"("reality":{"enabled":true,"public_key":"PK","short_id":"01"}}},)"
    R"({"type":"shadowsocks","tag":"ss1","server":"s.example","server_port":8388,"method":"chacha20-ietf-poly1305","password":"pw"},)"
    R"({"type":"hysteria2","tag":"hy","server":"h.example","server_port":443,"password":"hp",)"
    R"("tls":{"enabled":true,"server_name":"hs.example"},"obfs":{"type":"salamander","password":"op"}},)"
    R"({"type":"tuic","tag":"tu","server":"u.example","server_port":"bad","uuid":"u5","password":"tp",)"
    R"("tls":{"enabled":true,"server_name":"u.example"},"congestion_control":"bbr"}])";

// Uses all three line endings (LF, CRLF and a lone CR) and puts a line that is no link between the
// good ones. The last link has no port.
const char kLinks[] = "vless://u@a.example:443?security=tls#A\n"
                      "garbage line\r\n"
                      "trojan://p@b.example:8443#B\r"
                      "hy2://h@c.example#C\n";

// Each level names the previous one ten times: read as text, the last would be 10^9 values.
QString aliasBomb()
{
    QString doc = QStringLiteral("l0: &l0 [x, x, x, x, x, x, x, x, x, x]\n");
    // The list is built upwards because YAML requires an anchor to appear before an alias to it.
    // Level 1 stands for 100 values and level 2 for 1000, while each level adds just one short
    // line of text.
    for (int level = 1; level <= 8; ++level) {
        QStringList refs;
        for (int i = 0; i < 10; ++i)
            refs.append(QStringLiteral("*l%1").arg(level - 1));
        doc += QStringLiteral("l%1: &l%1 [%2]\n").arg(level).arg(refs.join(QStringLiteral(", ")));
    }
    return doc;
}

} // namespace

// Covers two ways in. outboundsFromText() recognises the format and returns the entries much as
// they were written; importText() also mends them, drops what the core would refuse and gives a
// reason for it. The remaining tests cover the format detectors, the assembly of the final list
// and the decision whether an input is an external source at all.
class TestExternalConfig : public QObject {
    Q_OBJECT
private slots:
    void singBoxDocumentKeepsEveryKey();
    void singBoxDocumentOfGroupsOnly();
    void clashDocument();
    void clashWithoutUsableProxiesFallsBackToLinks();
    void base64ListEqualsPlainList();
    void shortBase64IsNotDecoded();
    void unrecognisedText_data();
    void unrecognisedText();
    void looksClash_data();
    void looksClash();
    void importText_data();
    void importText();
    void buildOutboundsAssembles();
    void buildOutboundsRenamesReservedAndEmptyTags();
    void isExternal_data();
    void isExternal();
};

void TestExternalConfig::singBoxDocumentKeepsEveryKey()
{
    // The spaces around the document are deliberate: they must not prevent recognition. Of the
    // seven elements, the two that are typed, supported servers are kept. Their unknown keys stay
    // in their original order, and even "detour":"d" stays although the direct outbound it names
    // is left out. Cleaning up such references is the work of importText().
    const QString doc = QStringLiteral(
        R"(  {"log":{"level":"warn"},"outbounds":[{"type":"direct","tag":"d"},)"
        R"({"type":"vless","tag":"a","server":"x","server_port":1,"uuid":"u","multiplex":{"enabled":true},"detour":"d","zeta":1,"alpha":[2]},)"
        R"({"type":"selector","tag":"s","outbounds":["a"]},"junk",{"type":"anytls","tag":"b","server":"y"},{"tag":"no-type"},)"
        R"({"type":"wireguard","tag":"w"}]}  )");
    QCOMPARE(dumpAll(ExternalConfig::outboundsFromText(doc)),
             QStringLiteral(R"([{"type":"vless","tag":"a","server":"x","server_port":1,"uuid":"u","multiplex":{"enabled":true},)"
                            R"("detour":"d","zeta":1,"alpha":[2]},{"type":"anytls","tag":"b","server":"y"}])"));
}

void TestExternalConfig::singBoxDocumentOfGroupsOnly()
{
    const QString doc = QStringLiteral(R"({"outbounds":[{"type":"direct","tag":"direct"},{"type":"block","tag":"b"},)"
                                       R"({"type":"dns","tag":"dns"},{"type":"selector","tag":"s"},{"type":"urltest","tag":"u"}]})");
    // A readable document that holds no server gives the same empty optional as a text of another
    // format, so a caller cannot tell the two apart from this result.
    QVERIFY(!SingboxDocument::read(doc).has_value());
    QVERIFY(ExternalConfig::outboundsFromText(doc).empty());
    // outbounds that is not a list makes the text no sing-box document at all.
    QVERIFY(!SingboxDocument::read(QStringLiteral(R"({"outbounds":{"type":"vless"}})")).has_value());
}

// Runs the whole path from text to list, so it covers the format detection as well as the
// conversion of the entries.
void TestExternalConfig::clashDocument()
{
    QCOMPARE(dumpAll(ExternalConfig::outboundsFromText(QString::fromUtf8(kClash))), QString::fromLatin1(kClashOut));
}

void TestExternalConfig::clashWithoutUsableProxiesFallsBackToLinks()
{
    const QString text = QStringLiteral("proxies:\n  - {name: x, type: socks5, server: a, port: 1}\n# vless://u@z.example:1#Z\n");
    // Detection looks at the text alone, so it says yes even though the single proxy has an
    // unsupported type and reading yields nothing. That empty result is what sends the text on to
    // be read as lines.
    QVERIFY(ClashConfig::looksLikeClash(text));
    QVERIFY(ClashConfig::read(text).outbounds.empty());
    // Read as lines, the commented link does not start its line, so nothing is found.
    QVERIFY(ExternalConfig::outboundsFromText(text).empty());
    // An empty proxies list also leads on to the line reading, and here the link does start its
    // line.
    const QString withLink = QStringLiteral("proxies: []\nvless://u@z.example:1#Z\n");
    QCOMPARE(tagsOf(ExternalConfig::outboundsFromText(withLink)), QStringList{QStringLiteral("Z")});
}

void TestExternalConfig::base64ListEqualsPlainList()
{
    const QString plain = QString::fromLatin1(kLinks);
    const OutboundList fromPlain = ExternalConfig::outboundsFromText(plain);
    // The line that is no link is skipped without ending the list, and the lone CR separates B
    // from C.
    QCOMPARE(tagsOf(fromPlain), (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}));
    // A byte-order mark before the first link, as Windows editors save it, loses nothing.
    QCOMPARE(dumpAll(ExternalConfig::outboundsFromText(QChar(0xFEFF) + plain)), dumpAll(fromPlain));

    // Wrapped at 20 characters, URL-safe alphabet, no padding.
    const QByteArray encoded = QByteArray(kLinks).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    // To match the plain list, the decoder has to ignore the line breaks, accept the URL-safe
    // letters and cope with the missing padding.
    QString wrapped;
    for (qsizetype i = 0; i < encoded.size(); i += 20)
        wrapped += QString::fromLatin1(encoded.mid(i, 20)) + QStringLiteral("\r\n");
    QCOMPARE(dumpAll(ExternalConfig::outboundsFromText(wrapped)), dumpAll(fromPlain));
}

void TestExternalConfig::shortBase64IsNotDecoded()
{
    // "vless://u@h:1" encoded is 20 characters: too short to be taken for a list.
    const QString encoded = QString::fromLatin1(QByteArray("vless://u@h:1").toBase64());
    // Guards the sample itself: 13 bytes encode to 20 characters, and the test means something
    // only while that stays below 24.
    QVERIFY(encoded.size() < 24);
    QVERIFY(!ExternalConfig::maybeBase64(encoded).has_value());
    // Undecoded, the text has no scheme at the start of its line, so the line reading finds
    // nothing either.
    QVERIFY(ExternalConfig::outboundsFromText(encoded).empty());
}

// Each row must end in an empty list without an exception or a crash. The rows cover texts of no
// known format, texts that break off in the middle, and nesting deep enough to exhaust the stack
// of a recursive reader.
void TestExternalConfig::unrecognisedText_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QStringLiteral("  \n ");
    QTest::newRow("prose") << QStringLiteral("hello world");
    QTest::newRow("broken json") << QStringLiteral(R"({"outbounds":[{"type":"vless")");
    // The element would be a usable server, but a sing-box document must be an object with an
    // outbounds member, so a bare array is not taken for one.
    QTest::newRow("json array") << QStringLiteral(R"([{"type":"vless","tag":"a"}])");
    QTest::newRow("broken yaml") << QStringLiteral("proxies:\n  - {name: a, type: ss, server: [unclosed\n");
    // These 34 bytes encode to 48 characters, long enough to be taken for Base64, so the empty
    // result comes from the decoded text holding no link.
    QTest::newRow("base64 of prose") << QString::fromLatin1(QByteArray("just some words, nothing else here").toBase64());
    // The brackets are never closed, so a reader meets the depth before it can find the syntax
    // error at the end.
    QTest::newRow("deeply nested json, unclosed") << QString(QStringLiteral(R"({"outbounds":[{"type":"vless","x":)") + QString(5000, QLatin1Char('[')));
    // Unlike the row above, this is well-formed JSON, 100000 levels deep, so the depth itself has
    // to be the reason for refusal. A value this deep could overflow the stack when it is parsed,
    // dumped or destroyed.
    QTest::newRow("deeply nested json, closed")
        << QString(QStringLiteral(R"({"outbounds":[{"type":"vless","x":)") + QString(100000, QLatin1Char('['))
                   + QString(100000, QLatin1Char(']')) + QStringLiteral("}]}"));
    // The same depth inside the Base64 body of a VMess link, which is JSON too and reaches the
    // parser by another route.
    QTest::newRow("deeply nested vmess")
        << QString(QStringLiteral("vmess://") + QString::fromLatin1((QByteArray(R"({"add":"a","port":1,"ps":)") + QByteArray(100000, '[')
                                                                   + QByteArray(100000, ']') + "}").toBase64()));
}

void TestExternalConfig::unrecognisedText()
{
    QFETCH(QString, text);
    QVERIFY(ExternalConfig::outboundsFromText(text).empty());
}

// The key must be the first thing on its line apart from white space, in lower case, and followed
// by a colon.
void TestExternalConfig::looksClash_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("clash");
    QTest::newRow("first line") << QStringLiteral("proxies:\n") << true;
    // White space is allowed on both sides of the key, and the text need not end in a line break.
    QTest::newRow("indented with space before colon") << QStringLiteral("a: 1\n   proxies  :") << true;
    QTest::newRow("after blank lines") << QStringLiteral("a: 1\n\n\t proxies:") << true;
    // Here the key follows other text on the same line. Accepting it would turn ordinary prose or
    // values that mention the word into Clash documents.
    QTest::newRow("inside a line") << QStringLiteral("a: 1 proxies: 2") << false;
    QTest::newRow("part of a word") << QStringLiteral("xproxies: 2") << false;
    QTest::newRow("other case") << QStringLiteral("Proxies: 2") << false;
    QTest::newRow("no colon") << QStringLiteral("proxies\n: 2") << true; // white space includes line breaks
    // Groups without a proxies list hold no servers, so they do not count.
    QTest::newRow("proxy-groups only") << QStringLiteral("proxy-groups: []") << false;
}

void TestExternalConfig::looksClash()
{
    QFETCH(QString, text);
    QFETCH(bool, clash);
    QCOMPARE(ClashConfig::looksLikeClash(text), clash);
}

// Each row gives a text, the exact list that must remain and the exact lines that must be
// reported. An entry may be mended without a report: "Server" becomes "server", "Chrome" becomes
// "chrome", and the port "8443" becomes a number. Keys the core does not know vanish silently as
// well. A dropped entry that was meant as a server is reported with one reason.
void TestExternalConfig::importText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("kept");        // compact JSON list
    QTest::addColumn<QStringList>("dropped"); // the lines the import reports

    // Has the 8-4-4-4-12 form of a UUID. Rows that are to keep a VLESS or VMess server need it,
    // since "abc" or "not-a-uuid" gets the server dropped.
    const QString u = QStringLiteral("11111111-2222-4333-8444-555555555555");
    // The 43 characters of unpadded URL-safe Base64 give 32 bytes, the length of an X25519 public
    // key, so it passes the Reality key check that "your-public-key" fails.
    const QString pbk = QStringLiteral("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8");

    // Keys of other versions and clients, names in another case, values as text, a strategy the
    // 1.13 core refuses and references to parts that stay behind.
    QTest::newRow("sing-box document: unknown keys and dangling references go")
        << QStringLiteral(
               R"({"outbounds":[{"type":"vless","tag":"a","Server":"x.example","server_port":443,"uuid":"%1","flow":"",)"
               R"("multiplex":{"enabled":true,"Protocol":"smux","junk":1},"detour":"d","zeta":1,)"
               R"("domain_strategy":"prefer_ipv4","bind_interface":"eth0","tls":{"enabled":"true","server_name":"x.example",)"
               R"("utls":{"enabled":true,"fingerprint":"Chrome"},"foo":2}},{"type":"direct","tag":"d"},)"
               R"({"type":"trojan","tag":"b","server":"y.example","server_port":"8443","password":"p","detour":"a",)"
               R"("domain_resolver":"remote-dns"}]})")
               .arg(u)
        << QStringLiteral(
               R"([{"type":"vless","tag":"a","server":"x.example","server_port":443,"uuid":"%1",)"
               R"("multiplex":{"enabled":true,"protocol":"smux"},"tls":{"enabled":true,"server_name":"x.example",)"
               R"("utls":{"enabled":true,"fingerprint":"chrome"}},"domain_resolver":{"server":"dns-local","strategy":"prefer_ipv4"}},)"
               R"({"type":"trojan","tag":"b","server":"y.example","server_port":8443,"password":"p","detour":"a"}])")
               .arg(u)
        << QStringList();
    // Server "r" has both a bad public key and an odd short_id, yet one line with the first reason
    // is expected. Its removal also affects "s2", whose detour named "r" and therefore has to go,
    // so references must be settled after the servers are judged. The key of "s2" is kept and
    // padded: 22 characters become 24 with "==". Hysteria2 without tls is refused here, while the
    // Clash reader adds that part by itself.
    QTest::newRow("sing-box document: what the core refuses goes, with the reason")
        << QStringLiteral(
               R"({"outbounds":[)"
               R"({"type":"vless","tag":"r","server":"r.example","server_port":443,"uuid":"%1",)"
               R"("tls":{"enabled":true,"reality":{"enabled":true,"public_key":"your-public-key","short_id":"abc"}}},)"
               R"({"type":"shadowsocks","tag":"s1","server":"s.example","server_port":8388,"method":"chacha20-poly1305","password":"p"},)"
               R"({"type":"vmess","tag":"v","server":"v.example","server_port":443,"uuid":"%1","security":"aes-256-cfb"},)"
               R"({"type":"hysteria2","tag":"h","server":"h.example","server_port":443,"password":"p"},)"
               R"({"type":"tuic","tag":"t","server":"t.example","server_port":443,"uuid":"abc","tls":{"enabled":true}},)"
               R"({"type":"shadowsocks","tag":"s2","server":"s.example","server_port":8389,"method":"2022-blake3-aes-128-gcm",)"
               R"("password":"AAECAwQFBgcICQoLDA0ODw","detour":"r"}]})")
               .arg(u)
        << QStringLiteral(
               R"([{"type":"shadowsocks","tag":"s2","server":"s.example","server_port":8389,"method":"2022-blake3-aes-128-gcm",)"
               R"("password":"AAECAwQFBgcICQoLDA0ODw=="}])")
        << QStringList{QString::fromUtf8("Пропущен сервер «r»: неверный открытый ключ Reality"),
                       QString::fromUtf8("Пропущен сервер «s1»: шифр «chacha20-poly1305» не поддерживается ядром"),
                       QString::fromUtf8("Пропущен сервер «v»: шифрование VMess «aes-256-cfb» не поддерживается ядром"),
                       QString::fromUtf8("Пропущен сервер «h»: протокол работает только с TLS"),
                       QString::fromUtf8("Пропущен сервер «t»: идентификатор пользователя не является UUID")};
    // The path "/ws?ed=2048" is split into "/ws" and max_early_data 2048. ALPN loses h2 for ws,
    // because the WebSocket upgrade used there belongs to HTTP/1.1. An empty cipher becomes
    // "auto", and network h2 becomes transport "http". For "hop", 20000-30000 turns into
    // "20000:30000", 30 into "30s" and "50 Mbps" into 50, and the browser fingerprint is left out.
    // Server "tr" asks for Reality without a fingerprint, so utls with "chrome" is added; sing-box
    // needs uTLS for a Reality client.
    QTest::newRow("clash: fields carried over, mends, transports the core lacks")
        << QStringLiteral(
               "proxies:\n"
               "  - {name: ws, type: vmess, server: w.example, port: 443, uuid: %1, cipher: '', tls: true, alpn: [h2, "
               "http/1.1],\n"
               "     client-fingerprint: chrome, network: ws, ws-opts: {path: '/ws?ed=2048', headers: {Host: "
               "cdn.example}}}\n"
               "  - {name: h2, type: vless, server: l.example, port: 443, uuid: %1, tls: true, network: h2,\n"
               "     h2-opts: {host: [a.example], path: /h2}, smux: {enabled: true, protocol: h2mux, max-streams: 8}}\n"
               "  - {name: ob, type: ss, server: s.example, port: 8388, cipher: aes-128-gcm, password: p, plugin: "
               "obfs,\n"
               "     plugin-opts: {mode: tls, host: b.example}}\n"
               "  - {name: hop, type: hysteria2, server: h.example, port: 443, ports: 20000-30000, hop-interval: 30,\n"
               "     up: 50 Mbps, down: 100, password: p, client-fingerprint: chrome, sni: h.example}\n"
               "  - {name: nopw, type: hysteria2, server: h.example, port: 443, password: p, obfs: salamander}\n"
               "  - {name: kcp, type: vless, server: k.example, port: 443, uuid: %1, network: kcp}\n"
               "  - {name: rc4, type: ss, server: s.example, port: 1, cipher: rc4, password: p}\n"
               "  - {name: tr, type: trojan, server: t.example, port: 443, password: p, reality-opts: {public-key: "
               "%2}}\n")
               .arg(u, pbk)
        << QStringLiteral(
               R"([{"type":"vmess","tag":"ws","server":"w.example","server_port":443,"uuid":"%1","alter_id":0,)"
               R"("security":"auto","tls":{"enabled":true,"server_name":"w.example","utls":{"enabled":true,"fingerprint":"chrome"},)"
               R"("alpn":["http/1.1"]},"transport":{"type":"ws","path":"/ws","headers":{"Host":"cdn.example"},)"
               R"("max_early_data":2048,"early_data_header_name":"Sec-WebSocket-Protocol"}},)"
               R"({"type":"vless","tag":"h2","server":"l.example","server_port":443,"uuid":"%1",)"
               R"("tls":{"enabled":true,"server_name":"l.example"},"transport":{"type":"http","path":"/h2","host":["a.example"]},)"
               R"("multiplex":{"enabled":true,"protocol":"h2mux","max_streams":8}},)"
               R"({"type":"shadowsocks","tag":"ob","server":"s.example","server_port":8388,"method":"aes-128-gcm","password":"p",)"
               R"("plugin":"obfs-local","plugin_opts":"obfs=tls;obfs-host=b.example"},)"
               R"({"type":"hysteria2","tag":"hop","server":"h.example","server_port":443,"server_ports":["20000:30000"],)"
               R"("hop_interval":"30s","up_mbps":50,"down_mbps":100,"password":"p","tls":{"enabled":true,"server_name":"h.example"}},)"
               R"({"type":"trojan","tag":"tr","server":"t.example","server_port":443,"password":"p",)"
               R"("tls":{"enabled":true,"server_name":"t.example","reality":{"enabled":true,"public_key":"%2","short_id":""},)"
               R"("utls":{"enabled":true,"fingerprint":"chrome"}}}])")
               .arg(u, pbk)
        << QStringList{QString::fromUtf8("Пропущен сервер «nopw»: не указан пароль обфускации"),
                       QString::fromUtf8("Пропущен сервер «kcp»: транспорт «kcp» не поддерживается ядром"),
                       QString::fromUtf8("Пропущен сервер «rc4»: шифр «rc4» не поддерживается ядром")};
    // A list of links: what gives no server is named by line, or by the name it carries.
    QTest::newRow("links: every line that gives no server says why")
        << QString::fromUtf8("vless://%1@a.example:443?security=tls#A\r\n"
                             "garbage line\n"
                             "\n"
                             "#profile-title: my servers\n"
                             "socks://u@s.example:1080#S5\n"
                             "vmess://!!!\n"
                             "trojan://pw@[zz::1]:443#V6\n"
                             "ss://YWVzLTI1Ni1nY206cHc@s.example\n"
                             "hysteria://h.example:443?auth=x\n"
                             "\x01\xef\xbf\xbd\xc3\xaf\xc2\xbb\xc2\xbfvless://%1@j.example:443?security=tls#J\n"
                             "vless://%1@p.example:70000?security=tls#P\n")
               .arg(u)
        << QStringLiteral(R"([{"type":"vless","tag":"A","server":"a.example","server_port":443,"uuid":"%1",)"
                          R"("tls":{"enabled":true,"server_name":"a.example"}},)"
                          R"({"type":"vless","tag":"J","server":"j.example","server_port":443,"uuid":"%1",)"
                          R"("tls":{"enabled":true,"server_name":"j.example"}}])")
               .arg(u)
        << QStringList{QString::fromUtf8("Пропущена строка 2: не является ссылкой на сервер"),
                       QString::fromUtf8("Пропущен сервер «S5»: схема «socks» не поддерживается"),
                       QString::fromUtf8("Пропущена строка 6: неверное описание сервера VMess"),
                       QString::fromUtf8("Пропущен сервер «V6»: неверный адрес сервера"),
                       QString::fromUtf8("Пропущена строка 8: неверная ссылка Shadowsocks"),
                       QString::fromUtf8("Пропущена строка 9: схема «hysteria» не поддерживается"),
                       QString::fromUtf8("Пропущен сервер «P»: неверное значение поля «server_port»")};
    // The last line has a scheme, but an unsupported one, and by itself that does not make the
    // text a list of links. Otherwise pasting prose would report each of its lines. In the row
    // before, the same line is reported because supported links stand beside it.
    QTest::newRow("links: a text of no link names no line")
        << QStringLiteral("hello\nworld\nsocks://u@s.example:1080#S5\n") << QStringLiteral("[]") << QStringList();
    // An entry without a name is reported by server and port, such as "n.example:443", and one
    // that is no mapping by its place counted from 0, so the fifth is "proxies[4]". Ports fail in
    // two ways: 70000 is above 65535, and 1.5 is not a whole number. The reports follow the order
    // of the list.
    QTest::newRow("clash: every proxy that gives no server says why")
        << QStringLiteral("proxies:\n"
                          "  - {name: s5, type: socks5, server: a.example, port: 1080}\n"
                          "  - {name: ok, type: trojan, server: t.example, port: 443, password: p}\n"
                          "  - {name: noserver, type: trojan, port: 443, password: x}\n"
                          "  - {server: n.example, port: 443, password: x}\n"
                          "  - just a string\n"
                          "  - {name: big, type: trojan, server: t.example, port: 70000, password: p}\n"
                          "  - {type: trojan, server: t.example, port: 1.5, password: p}\n")
        << QStringLiteral(R"([{"type":"trojan","tag":"ok","server":"t.example","server_port":443,"password":"p",)"
                          R"("tls":{"enabled":true,"server_name":"t.example"}}])")
        << QStringList{QString::fromUtf8("Пропущен сервер «s5»: тип «socks5» не поддерживается"),
                       QString::fromUtf8("Пропущен сервер «noserver»: не указан адрес сервера"),
                       QString::fromUtf8("Пропущен сервер «n.example:443»: не указан тип сервера"),
                       QString::fromUtf8("Пропущен сервер «proxies[4]»: неверное описание сервера"),
                       QString::fromUtf8("Пропущен сервер «big»: неверное значение поля «server_port»"),
                       QString::fromUtf8("Пропущен сервер «t.example:1.5»: неверное значение поля «server_port»")};
    // The direct outbound and the selector are skipped without a report, since they were never
    // servers. Everything else that is no usable server gets a line, named by its tag or, lacking
    // one, by its place from 0: "junk" is outbounds[1] and the ssh entry is outbounds[5]. Entries
    // under endpoints are reported too, after those of outbounds.
    QTest::newRow("sing-box document: every element that is no server says why")
        << QStringLiteral(R"({"outbounds":[{"type":"direct","tag":"direct"},"junk",{"tag":"no-type"},)"
                          R"({"type":"wireguard","tag":"wg"},{"type":"trojan","tag":"t","server":"t.example","server_port":443,)"
                          R"("password":"p","tls":{"enabled":true}},{"type":"ssh"},{"type":"selector","tag":"s","outbounds":["t"]}],)"
                          R"("endpoints":[{"type":"wireguard","tag":"wg-ep"}]})")
        << QStringLiteral(R"([{"type":"trojan","tag":"t","server":"t.example","server_port":443,"password":"p",)"
                          R"("tls":{"enabled":true}}])")
        << QStringList{QString::fromUtf8("Пропущен сервер «outbounds[1]»: неверное описание сервера"),
                       QString::fromUtf8("Пропущен сервер «no-type»: не указан тип сервера"),
                       QString::fromUtf8("Пропущен сервер «wg»: тип «wireguard» не поддерживается"),
                       QString::fromUtf8("Пропущен сервер «outbounds[5]»: тип «ssh» не поддерживается"),
                       QString::fromUtf8("Пропущен сервер «wg-ep»: тип «wireguard» не поддерживается")};
    // A document whose anchors expand past the bound gives nothing rather than a part of its list.
    QTest::newRow("clash: a list that expands too far is refused whole")
        << aliasBomb() +
               QStringLiteral("proxies:\n"
                              "  - {name: ok, type: ss, server: s.example, port: 1, cipher: aes-128-gcm, password: p}\n"
                              "  - {name: *l8, type: ss, server: s.example, port: 1}\n"
                              "  - {name: late, type: ss, server: s.example, port: 2, cipher: aes-128-gcm, password: p}\n")
        << QStringLiteral("[]")
        << QStringList{QString::fromUtf8("Конфиг не принят: якоря YAML разворачиваются в слишком большой документ")};
    // The same nine anchor lines stand at the top, but no proxy refers to them. Expansion must
    // therefore be counted for what the list really uses, not for the whole document, or this
    // harmless config would be refused.
    QTest::newRow("clash: anchors the list does not use cost nothing")
        << aliasBomb() +
               QStringLiteral("proxies:\n"
                              "  - {name: ok, type: ss, server: s.example, port: 1, cipher: aes-128-gcm, password: p}\n"
                              "  - {name: late, type: ss, server: s.example, port: 2, cipher: aes-128-gcm, password: p}\n")
        << QStringLiteral(R"([{"type":"shadowsocks","tag":"ok","server":"s.example","server_port":1,"method":"aes-128-gcm",)"
                          R"("password":"p"},{"type":"shadowsocks","tag":"late","server":"s.example","server_port":2,)"
                          R"("method":"aes-128-gcm","password":"p"}])")
        << QStringList();
    // The list is empty just as for an unrecognised text, but the reported line lets a caller tell
    // a refused server from a text with no link in it.
    QTest::newRow("every server refused")
        << QStringLiteral("vless://not-a-uuid@h.example:443#only") << QStringLiteral("[]")
        << QStringList{QString::fromUtf8("Пропущен сервер «only»: идентификатор пользователя не является UUID")};
}

void TestExternalConfig::importText()
{
    QFETCH(QString, text);
    QFETCH(QString, kept);
    QFETCH(QStringList, dropped);
    const ImportedOutbounds imported = ExternalConfig::importText(text);
    QCOMPARE(dumpAll(imported.outbounds), kept);
    QStringList lines;
    // The reasons are compared as the finished lines shown to the user, so the wording, the way a
    // server is named and the order are all fixed by the rows above.
    for (const DroppedOutbound &d : imported.dropped)
        lines.append(OutboundCheck::droppedLine(d));
    QCOMPARE(lines, dropped);
}

void TestExternalConfig::buildOutboundsAssembles()
{
    OutboundList in;
    // Tags are made unique from front to back, looking at the ones already given out. The second
    // "A" becomes "A-2", so the real "A-2" that follows finds its name taken and becomes "A-2-2".
    for (const char *tag : {"A", "A", "A-2"})
        in.push_back(OutboundObject{{"type", "vless"}, {"tag", tag}});
    const AssembledOutbounds built = ExternalConfig::buildOutbounds(in, QStringLiteral("https://check.test/204"));
    // The servers come first, then the fixed groups. The selector "proxy" lists each server and
    // "auto", which is also its default; the urltest "auto" lists the servers alone, since naming
    // a group there would risk a loop. The check address passed in ends up in its url.
    QCOMPARE(dumpAll(built.assembled),
             QStringLiteral(R"([{"type":"vless","tag":"A"},{"type":"vless","tag":"A-2"},{"type":"vless","tag":"A-2-2"},)"
                            R"({"type":"selector","tag":"proxy","outbounds":["A","A-2","A-2-2","auto"],"default":"auto"},)"
                            R"({"type":"urltest","tag":"auto","outbounds":["A","A-2","A-2-2"],"url":"https://check.test/204",)"
                            R"("interval":"3m0s"},{"type":"direct","tag":"direct"}])"));
    // The servers come back with the unique tags too.
    QCOMPARE(tagsOf(built.servers), (QStringList{QStringLiteral("A"), QStringLiteral("A-2"), QStringLiteral("A-2-2")}));

    // Numbers taken by the document itself are passed over, before and after they appear.
    OutboundList taken;
    // Traced: "B-2" and the first "B" keep their names, the next "B" finds 2 taken and becomes
    // "B-3", and "B-4" is still free for its owner. The fifth then has to step over 4 to "B-5",
    // and the last becomes "B-6".
    for (const char *tag : {"B-2", "B", "B", "B-4", "B", "B"})
        taken.push_back(OutboundObject{{"type", "vless"}, {"tag", tag}});
    QCOMPARE(tagsOf(ExternalConfig::buildOutbounds(taken, QStringLiteral("https://check.test/204")).servers),
             (QStringList{QStringLiteral("B-2"), QStringLiteral("B"), QStringLiteral("B-3"), QStringLiteral("B-4"),
                          QStringLiteral("B-5"), QStringLiteral("B-6")}));
}

void TestExternalConfig::buildOutboundsRenamesReservedAndEmptyTags()
{
    OutboundList in;
    // The names of the three fixed outbounds are reserved from the start, so a server called
    // "proxy" becomes "proxy-2" although no earlier server has that name. Without this, a selector
    // entry could mean the server or the group.
    for (const char *tag : {"proxy", "auto", "direct", "", "node"})
        in.push_back(OutboundObject{{"type", "trojan"}, {"tag", tag}});
    // Has no tag member at all, and is treated like the empty tag. Both fall back to "node": the
    // empty one gets the plain name, the server really called "node" becomes "node-2", and this
    // one "node-3".
    in.push_back(OutboundObject{{"type", "trojan"}, {"server", "s"}});
    const AssembledOutbounds built = ExternalConfig::buildOutbounds(in, QStringLiteral("https://check.test/204"));
    const OutboundList &out = built.assembled;
    QCOMPARE(tagsOf(built.servers),
             (QStringList{QStringLiteral("proxy-2"), QStringLiteral("auto-2"), QStringLiteral("direct-2"),
                          QStringLiteral("node"), QStringLiteral("node-2"), QStringLiteral("node-3")}));
    // The first six entries are the servers, so mid(6) leaves the fixed outbounds, which keep
    // their names.
    QCOMPARE(tagsOf(out).mid(6), (QStringList{QStringLiteral("proxy"), QStringLiteral("auto"), QStringLiteral("direct")}));
    const QStringList all = tagsOf(out);
    // A set folds equal tags together, so the sizes agree only when all the tags in the finished
    // list differ.
    QCOMPARE(QSet<QString>(all.cbegin(), all.cend()).size(), qsizetype(out.size()));
}

// An input is external when it is a share link, or an http(s) address outside the service's own
// /s/ path. Tokens, launch links and pasted texts are not.
void TestExternalConfig::isExternal_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("external");
    // The leading spaces must not hide the scheme.
    QTest::newRow("share link") << QStringLiteral("  vless://u@h:1") << true;
    QTest::newRow("other service https") << QStringLiteral("https://other.example/sub?token=1") << true;
    QTest::newRow("other service http") << QStringLiteral("http://other.example/s/x") << true;
    // Host and port match the service base and the path begins with /s/, so this is the service's
    // own link. The next row has the same base without /s/ and is external.
    QTest::newRow("service link") << QStringLiteral("https://svc.example:8443/s/abc") << false;
    QTest::newRow("service base without /s/") << QStringLiteral("https://svc.example:8443/other") << true;
    QTest::newRow("token") << QStringLiteral("abcdef1234") << false;
    QTest::newRow("launch link") << QStringLiteral("dadirara://import?token=abc") << false;
    // The scheme is compared in lower case only, so an upper-case address is not taken for an
    // external one.
    QTest::newRow("upper-case scheme") << QStringLiteral("HTTPS://other.example/sub") << false;
    // This function judges links; a pasted configuration is recognised by outboundsFromText() and
    // importText() instead.
    QTest::newRow("pasted clash text") << QStringLiteral("proxies:\n  - {type: ss}") << false;
}

void TestExternalConfig::isExternal()
{
    QFETCH(QString, input);
    QFETCH(bool, external);
    // The service base is passed in as an argument, so the answer does not depend on which
    // endpoints are configured.
    QCOMPARE(ExternalConfig::isExternal(input, QStringLiteral("https://svc.example:8443")), external);
}

QTEST_GUILESS_MAIN(TestExternalConfig)
#include "test_external_config.moc"
