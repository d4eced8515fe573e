// Share links of every scheme against the outbound objects they must give, key order included.
#include "data/external/share_links.h"
#include "support/json_difference.h"

#include <QTest>

namespace {

// Base64 is plain ASCII, so Latin-1 decoding is exact. By default the text has the standard
// alphabet and its "=" padding; urlSafe() passes other options through here.
QString b64(const QByteArray &text, QByteArray::Base64Options options = QByteArray::Base64Encoding)
{
    return QString::fromLatin1(text.toBase64(options));
}

// Gives the second spelling of Base64 found in links: "-" and "_" stand for "+" and "/", and the
// trailing "=" is left off. The five bytes "a?b>c" become "YT9iPmM", seven characters instead of a
// padded eight, so a reader has to work out the missing padding by itself.
QString urlSafe(const QByteArray &text)
{
    return b64(text, QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// The outbound against the expected compact JSON, "" for none; a failure names each place that
// differs.
bool sameOutbound(const std::optional<OutboundObject> &actual, const QString &expected, QString &difference)
{
    // Absence is settled before anything is parsed, since an empty text is not JSON and an empty
    // optional must not be dereferenced. The message is filled in even when both sides are absent,
    // so callers go by the returned value and not by whether the text is empty.
    if (expected.isEmpty() || !actual) {
        difference = QStringLiteral("expected %1, actual %2")
                         .arg(expected.isEmpty() ? QStringLiteral("none") : expected,
                              actual ? QString::fromStdString(actual->dump()) : QStringLiteral("none"));
        // At least one side is absent here, so the comparison is true only when both are: a "" row
        // that yields an outbound fails, and so does a row with an object that yields none.
        return expected.isEmpty() == !actual;
    }
    // The expected text is parsed first, so the two are compared as JSON and not as strings. The
    // difference serves as both verdict and message: empty means equal.
    difference = jsonDifference(OutboundObject::parse(expected.toStdString()), *actual);
    return difference.isEmpty();
}

// The user id for rows that must get past the UUID check. Rows with "u" or "uuid" as the id still
// give an outbound, but expect OutboundCheck::mend to refuse it.
const QString kUuid = QStringLiteral("11111111-2222-4333-8444-555555555555");
// 32 bytes in unpadded URL-safe Base64, as the core reads a Reality public key.
const QString kPbk = QStringLiteral("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8");

// The result shared by several Shadowsocks rows, whose links must therefore spell the same server,
// port, method, password and the name "SS%20one". It has to end in its closing brace, because the
// plugin rows cut off that one character and append more keys.
const QByteArray kSsJson =
    R"({"type":"shadowsocks","tag":"SS one","server":"s.example","server_port":8388,"method":"aes-256-gcm","password":"secret"})";

} // namespace

// Checks the two stages a link passes: ShareLinks turns it into an outbound or gives a reason, and
// OutboundCheck::mend then accepts that outbound or says why it is refused. Qt Test runs the
// private slots as test functions and pairs parseLink() with parseLink_data() by the "_data"
// suffix, so the two must be renamed together. The slots share no state; the remaining two test
// scheme detection and Base64 decoding directly.
class TestShareLinks : public QObject {
    Q_OBJECT
private slots:
    void parseLink_data();
    void parseLink();
    void looksLikeShareLink();
    void b64Replaces();
};

// Builds the table for parseLink(). The third column has two sources: with an expected object it
// is the refusal from OutboundCheck::mend, and with "" it is the reason from ShareLinks::readLink.
// A row with an object and a reason thus says that the link is readable but its outbound is not
// accepted.
void TestShareLinks::parseLink_data()
{
    // QFETCH finds columns by name and needs the same type, so a change here must be repeated in
    // parseLink(). The values of a row are streamed in the order the columns are added.
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("expected"); // compact JSON, "" for none
    QTest::addColumn<QString>("dropped");  // why the import leaves it out; "" when it goes to the core

    // A missing port gives two different values: server_port falls back to 443 while the tag says
    // ":0". The host is lower-cased in the server, the tag and the server name, which is taken
    // from the address because the link has no sni.
    QTest::newRow("vless reality grpc without port or name")
        << QStringLiteral("vless://11111111-2222-3333-4444-555555555555@Example.com?security=reality&pbk=PUBKEY&sid=ab12"
                          "&fp=chrome&type=grpc&serviceName=svc")
        << QStringLiteral(R"({"type":"vless","tag":"example.com:0","server":"example.com","server_port":443,)"
                          R"("uuid":"11111111-2222-3333-4444-555555555555","tls":{"enabled":true,"server_name":"example.com",)"
                          R"("utls":{"enabled":true,"fingerprint":"chrome"},"reality":{"enabled":true,"public_key":"PUBKEY",)"
               R"("short_id":"ab12"}},"transport":{"type":"grpc","service_name":"svc"}})")
        << QString::fromUtf8("неверный открытый ключ Reality");
    // The path decodes to "/ws?ed=2048" and is split into path "/ws" and max_early_data 2048. Of
    // the offered "h2,http/1.1" only http/1.1 remains for WebSocket. The link's own escapes
    // survive arg(): one call replaces only the lowest-numbered marker, here %1, so "%2F" and
    // "%3F" stay as they are. Without a %1 in the text, "%2" would be replaced instead.
    QTest::newRow("vless ws tls: vision flow not written, early data out of the path, alpn http/1.1, cyrillic name")
        << QStringLiteral(
               "vless://%1@h.example:8443?security=tls&sni=s.example&alpn=h2,http/1.1&type=ws"
                          "&path=%2Fws%3Fed%3D2048&host=cdn.example&flow=xtls-rprx-vision&allowInsecure=1#%D0%9C%D0%BE%D0%B9")
               .arg(kUuid)
        << QString::fromUtf8(R"({"type":"vless","tag":"Мой","server":"h.example","server_port":8443,"uuid":"%1",)"
                             R"("tls":{"enabled":true,"server_name":"s.example",)"
                             R"("alpn":["http/1.1"],"insecure":true},"transport":{"type":"ws","path":"/ws",)"
                             R"("headers":{"Host":"cdn.example"},"max_early_data":2048,)"
                             R"("early_data_header_name":"Sec-WebSocket-Protocol"}})")
               .arg(kUuid)
        << QString();
    // The name decodes to two spaces, which counts as no name, so the tag becomes host and port.
    // With type=tcp and security=none neither a transport nor a tls key is written.
    QTest::newRow("vless name of spaces falls back, plain tcp")
        << QStringLiteral("vless://u@h.example:443?type=tcp&security=none#%20%20")
        << QStringLiteral(R"({"type":"vless","tag":"h.example:443","server":"h.example","server_port":443,"uuid":"u"})")
        << QString::fromUtf8("идентификатор пользователя не является UUID");
    // An sni that is present but empty is kept as "" and is not replaced by the host query, which
    // goes only to the transport. The next row has no sni at all, and there the host query does
    // become the server name.
    QTest::newRow("vless empty sni stays empty, host query used for server name otherwise")
        << QStringLiteral("vless://u@h.example:1?security=tls&sni=&type=httpupgrade&host=up.example#n")
        << QStringLiteral(R"({"type":"vless","tag":"n","server":"h.example","server_port":1,"uuid":"u",)"
                          R"("tls":{"enabled":true,"server_name":""},"transport":{"type":"httpupgrade","path":"/",)"
                          R"("host":"up.example"}})")
        << QString::fromUtf8("идентификатор пользователя не является UUID");
    // The brackets are removed from both the server and the tag, giving "2001:db8::1:443". The
    // Shadowsocks row for the same address keeps them in its tag.
    QTest::newRow("vless ipv6 literal, upper-case scheme")
        << QStringLiteral("VLESS://u@[2001:db8::1]:443?security=tls&host=front.example")
        << QStringLiteral(
               R"({"type":"vless","tag":"2001:db8::1:443","server":"2001:db8::1","server_port":443,"uuid":"u",)"
               R"("tls":{"enabled":true,"server_name":"front.example"}})")
        << QString::fromUtf8("идентификатор пользователя не является UUID");
    // The link's "h2" is written as transport type "http", and its host is an array, unlike the
    // plain string of httpupgrade or the Host header of ws.
    QTest::newRow("vless h2 transport")
        << QStringLiteral("vless://u@h.example:443?type=h2&path=/x&host=a.example#n")
        << QStringLiteral(R"({"type":"vless","tag":"n","server":"h.example","server_port":443,"uuid":"u",)"
                          R"("transport":{"type":"http","path":"/x","host":["a.example"]}})")
        << QString::fromUtf8("идентификатор пользователя не является UUID");
    // The password may hold an encoded "@": decoding must come after the address is split off, or
    // "p%40ss" would be cut at the wrong place. Without a security parameter a trojan link still
    // gets tls, where a vless link gets none.
    QTest::newRow("trojan with encoded @ defaults to tls")
        << QStringLiteral("trojan://p%40ss@t.example:8443?sni=x.example#T")
        << QStringLiteral(R"({"type":"trojan","tag":"T","server":"t.example","server_port":8443,"password":"p@ss",)"
                          R"("tls":{"enabled":true,"server_name":"x.example"}})")
        << QString();
    // A missing sid is written as an empty short_id. The key "k" is copied as it stands, and it is
    // the check, not the link reader, that refuses it.
    QTest::newRow("trojan reality with a placeholder key")
        << QStringLiteral("trojan://pw@t.example:443?security=reality&pbk=k#T")
        << QStringLiteral(
               R"({"type":"trojan","tag":"T","server":"t.example","server_port":443,"password":"pw",)"
               R"("tls":{"enabled":true,"server_name":"t.example","reality":{"enabled":true,"public_key":"k",)"
               R"("short_id":""}}})")
        << QString::fromUtf8("неверный открытый ключ Reality");
    QTest::newRow("trojan reality keeps reality and its fingerprint")
        << QStringLiteral("trojan://pw@t.example:443?security=reality&pbk=%1&sid=0123abcd&fp=firefox#T").arg(kPbk)
        << QStringLiteral(
               R"({"type":"trojan","tag":"T","server":"t.example","server_port":443,"password":"pw",)"
               R"("tls":{"enabled":true,"server_name":"t.example","utls":{"enabled":true,"fingerprint":"firefox"},)"
               R"("reality":{"enabled":true,"public_key":"%1","short_id":"0123abcd"}}})")
               .arg(kPbk)
        << QString();
    // An explicit security=none overrides the trojan default of tls. A ws transport without path
    // or host still gets path "/" and an empty headers object.
    QTest::newRow("trojan security none drops tls")
        << QStringLiteral("trojan://pw@t.example:443?security=none&type=ws#T")
        << QStringLiteral(R"({"type":"trojan","tag":"T","server":"t.example","server_port":443,"password":"pw",)"
                          R"("transport":{"type":"ws","path":"/","headers":{}}})")
        << QString();

    // Port and aid are strings here, yet they must come out as numbers. The sni is present but
    // empty, so server_name stays "" although a host is given.
    const QByteArray vmessWs =
        R"({"v":"2","ps":"VM","add":"v.example","port":"443","id":"11111111-2222-4333-8444-555555555555","aid":"0","scy":"auto","net":"ws",)"
        R"("type":"none","host":"cdn.v.example","path":"/p","tls":"tls","sni":"","fp":"chrome"})";
    const QString vmessWsOut = QStringLiteral(
        R"({"type":"vmess","tag":"VM","server":"v.example","server_port":443,"uuid":"11111111-2222-4333-8444-555555555555","alter_id":0,)"
                       R"("security":"auto","tls":{"enabled":true,"server_name":"","utls":{"enabled":true,)"
                       R"("fingerprint":"chrome"}},"transport":{"type":"ws","path":"/p","headers":{"Host":"cdn.v.example"}}})");
    QTest::newRow("vmess url-safe without padding")
        << QStringLiteral("vmess://") + urlSafe(vmessWs) << vmessWsOut << QString();
    QByteArray vmessNumberPort = vmessWs;
    // QByteArray::replace does nothing when the text is not found, so this must match the spelling
    // in vmessWs exactly; otherwise the next row would silently repeat the string form of the
    // port.
    vmessNumberPort.replace(R"("port":"443")", R"("port":443)");
    QTest::newRow("vmess port as number")
        << QStringLiteral("vmess://") + b64(vmessNumberPort) << vmessWsOut << QString();
    // Covers the fallbacks of the JSON form: without ps the tag is address and port, without scy
    // the cipher is "auto", and without a tls key no tls object is written. The aid is a number
    // here and is carried over as 2.
    QTest::newRow("vmess h2 without name")
        << QStringLiteral("vmess://") +
               b64(R"({"add":"v.example","port":8080,"id":"u","aid":2,"net":"h2","path":"/h","host":"hh"})")
        << QStringLiteral(
               R"({"type":"vmess","tag":"v.example:8080","server":"v.example","server_port":8080,"uuid":"u",)"
               R"("alter_id":2,"security":"auto","transport":{"type":"http","path":"/h","host":["hh"]}})")
        << QString::fromUtf8("идентификатор пользователя не является UUID");
    // With no sni key the server name comes from host, unlike the empty sni above. For grpc the
    // path field holds the service name.
    QTest::newRow("vmess grpc, tls names from host")
        << QStringLiteral("vmess://") + b64(R"({"ps":"G","add":"g.example","port":"2053","id":"u","scy":"none","net":"grpc","path":"svc","host":"h.example","tls":"tls"})")
        << QStringLiteral(R"({"type":"vmess","tag":"G","server":"g.example","server_port":2053,"uuid":"u","alter_id":0,)"
                          R"("security":"none","tls":{"enabled":true,"server_name":"h.example"},)"
                          R"("transport":{"type":"grpc","service_name":"svc"}})")
        << QString::fromUtf8("идентификатор пользователя не является UUID");
    // A port that is none goes to the check as written, never to another port.
    const QString badPort = QString::fromUtf8("неверное значение поля «server_port»");
    // The port marker has no quotes around it, so raw JSON of any type can be put in: a string
    // brings its own quotes, while true or -1 goes in bare.
    const QString vmessPortOut = QStringLiteral(R"({"type":"vmess","tag":"P","server":"p.example","server_port":%1,)"
                                                R"("uuid":"11111111-2222-4333-8444-555555555555","alter_id":0,"security":"auto"})");
    // Each entry is JSON source text, used unchanged in both the payload and the expected object.
    // Even the empty string must stay "" and not fall back to 443, because a replaced port would
    // send the user to a server address the link never named.
    for (const char *port : {"\"x\"", "70000", "443.5", "-1", "1e+20", "\"\"", "true"}) {
        // The leading QByteArray makes the "+" a concatenation; a string literal and a char
        // pointer cannot be added in C++.
        const QByteArray payload = QByteArray(R"({"ps":"P","add":"p.example","port":)") + port +
                                   R"(,"id":"11111111-2222-4333-8444-555555555555"})";
        // addRow formats its name like printf, which gives the rows of this loop distinct names.
        QTest::addRow("vmess port %s", port)
            << QStringLiteral("vmess://") + b64(payload) << vmessPortOut.arg(QString::fromLatin1(port)) << badPort;
    }
    // The number exceeds the largest unsigned 64-bit value, 18446744073709551615, so it is
    // expected back as the floating-point 1e+20 and refused as a port.
    QTest::newRow("vmess port beyond every integer")
        << QStringLiteral("vmess://") +
               b64(R"({"ps":"P","add":"p.example","port":99999999999999999999,"id":"11111111-2222-4333-8444-555555555555"})")
        << vmessPortOut.arg(QStringLiteral("1e+20")) << badPort;
    // A float with no fraction counts as a port: 8443.0 must be written as the integer 8443, while
    // 443.5 in the loop above is refused.
    QTest::newRow("vmess port as a whole float")
        << QStringLiteral("vmess://") +
               b64(R"({"ps":"P","add":"p.example","port":8443.0,"id":"11111111-2222-4333-8444-555555555555"})")
        << vmessPortOut.arg(QStringLiteral("8443")) << QString();
    // This payload is valid JSON of the wrong kind, the next is cut short, and the third is not
    // Base64 at all. All three must end in the same reason and no outbound, without an exception
    // leaving parseLink.
    QTest::newRow("vmess payload not an object")
        << QStringLiteral("vmess://") + b64("[1,2]") << QString() << QString::fromUtf8("неверное описание сервера VMess");
    QTest::newRow("vmess payload not JSON")
        << QStringLiteral("vmess://") + b64("{\"add\":") << QString() << QString::fromUtf8("неверное описание сервера VMess");
    QTest::newRow("vmess not base64")
        << QStringLiteral("vmess://!!!") << QString() << QString::fromUtf8("неверное описание сервера VMess");

    // The form of the VMess AEAD share-link proposal: the parameters of a VLESS link.
    QTest::newRow("vmess uri ws tls, encryption is the cipher")
        << QStringLiteral("vmess://%1@v.example:8443?type=ws&security=tls&sni=s.example&path=%2Fws&host=cdn.example"
                          "&encryption=chacha20-poly1305&fp=chrome&alpn=http/1.1#VU%20ws")
               .arg(kUuid)
        << QStringLiteral(R"({"type":"vmess","tag":"VU ws","server":"v.example","server_port":8443,"uuid":"%1",)"
                          R"("alter_id":0,"security":"chacha20-poly1305","tls":{"enabled":true,"server_name":"s.example",)"
                          R"("utls":{"enabled":true,"fingerprint":"chrome"},"alpn":["http/1.1"]},)"
                          R"("transport":{"type":"ws","path":"/ws","headers":{"Host":"cdn.example"}}})")
               .arg(kUuid)
        << QString();
    // The URI form follows the vless fallbacks: port 443 with ":0" in the tag, host in lower case.
    // A missing encryption gives "auto", whereas encryption=none in the next row is a choice of
    // its own and is written as "none".
    QTest::newRow("vmess uri grpc without encryption or name")
        << QStringLiteral("VMESS://%1@G.example?type=grpc&security=tls&serviceName=svc").arg(kUuid)
        << QStringLiteral(R"({"type":"vmess","tag":"g.example:0","server":"g.example","server_port":443,"uuid":"%1",)"
                          R"("alter_id":0,"security":"auto","tls":{"enabled":true,"server_name":"g.example"},)"
                          R"("transport":{"type":"grpc","service_name":"svc"}})")
               .arg(kUuid)
        << QString();
    QTest::newRow("vmess uri plain tcp, no cipher")
        << QStringLiteral("vmess://%1@[2001:db8::2]:80?type=tcp&encryption=none#T").arg(kUuid)
        << QStringLiteral(R"({"type":"vmess","tag":"T","server":"2001:db8::2","server_port":80,"uuid":"%1",)"
                          R"("alter_id":0,"security":"none"})")
               .arg(kUuid)
        << QString();
    // The cipher is written as the link has it and refused later by name. Replacing it with a
    // supported one would hide why the server cannot work.
    QTest::newRow("vmess uri cipher the core lacks")
        << QStringLiteral("vmess://%1@v.example:443?encryption=aes-256-gcm#C").arg(kUuid)
        << QStringLiteral(R"({"type":"vmess","tag":"C","server":"v.example","server_port":443,"uuid":"%1",)"
                          R"("alter_id":0,"security":"aes-256-gcm"})")
               .arg(kUuid)
        << QString::fromUtf8("шифрование VMess «aes-256-gcm» не поддерживается ядром");
    // "zz" is not a hexadecimal group, so there is no server to write and the link fails at
    // reading, before any check.
    QTest::newRow("vmess uri bad address")
        << QStringLiteral("vmess://%1@[zz::1]:443#B").arg(kUuid) << QString()
        << QString::fromUtf8("неверный адрес сервера");

    // A QByteArray and not a literal pointer, so that the address can be appended with "+" before
    // encoding in the row after next.
    const QByteArray userInfo = "aes-256-gcm:secret";
    // Two layouts must give the same object: here only method and password are encoded, in the
    // next row the address is inside the Base64 too. The name after "#" stays outside in both.
    QTest::newRow("ss user info encoded")
        << QStringLiteral("ss://") + b64(userInfo) + QStringLiteral("@s.example:8388#SS%20one")
        << QString::fromLatin1(kSsJson) << QString();
    QTest::newRow("ss whole text encoded")
        << QStringLiteral("ss://") + b64(userInfo + "@s.example:8388") + QStringLiteral("#SS%20one")
        << QString::fromLatin1(kSsJson) << QString();
    // chopped(1) takes off the closing brace of kSsJson so that the plugin key can follow. A
    // plugin without options gets no plugin_opts key.
    QTest::newRow("ss plugin the core lacks")
        << QStringLiteral("ss://") + urlSafe(userInfo) + QStringLiteral("@s.example:8388?plugin=x#SS%20one")
        << QString::fromLatin1(kSsJson).chopped(1) + QStringLiteral(R"(,"plugin":"x"})")
        << QString::fromUtf8("плагин «x» не поддерживается ядром");
    // The decoded value is "obfs-local;obfs=http;obfs-host=cdn.example". Only the first semicolon
    // separates the name from the options; the later ones belong to plugin_opts. The slash before
    // "?" must not end up in the port.
    QTest::newRow("ss standard form with slash before plugin, obfs carried over")
        << QStringLiteral("ss://") + urlSafe(userInfo) +
               QStringLiteral("@s.example:8388/?plugin=obfs-local%3Bobfs%3Dhttp%3Bobfs-host%3Dcdn.example#SS%20one")
        << QString::fromLatin1(kSsJson).chopped(1) +
               QStringLiteral(R"(,"plugin":"obfs-local","plugin_opts":"obfs=http;obfs-host=cdn.example"})")
        << QString();
    QTest::newRow("ss v2ray-plugin carried over")
        << QStringLiteral("ss://") + urlSafe(userInfo) +
               QStringLiteral("@s.example:8388?plugin=v2ray-plugin%3Btls%3Bhost%3Dw.example#SS%20one")
        << QString::fromLatin1(kSsJson).chopped(1) +
               QStringLiteral(R"(,"plugin":"v2ray-plugin","plugin_opts":"tls;host=w.example"})")
        << QString();
    QTest::newRow("ss stream cipher the core lacks")
        << QStringLiteral("ss://") + b64("bf-cfb:pw") + QStringLiteral("@s.example:8388#B")
        << QStringLiteral(
               R"({"type":"shadowsocks","tag":"B","server":"s.example","server_port":8388,"method":"bf-cfb","password":"pw"})")
        << QString::fromUtf8("шифр «bf-cfb» не поддерживается ядром");
    // The user info is not Base64 here but percent-encoded text, split at the colon: %2B must
    // become "+" and %3D "=". The key's 24 characters with two "=" decode to 16 bytes, while this
    // aes-256 method takes a key of 32, hence the refusal.
    QTest::newRow("ss 2022 plain percent-encoded user info")
        << QStringLiteral("ss://2022-blake3-aes-256-gcm:YctPZ6U7xPPcU%2Bgp3u%2BOOA%3D%3D@s.example:8888#name")
        << QStringLiteral(R"({"type":"shadowsocks","tag":"name","server":"s.example","server_port":8888,)"
                          R"("method":"2022-blake3-aes-256-gcm","password":"YctPZ6U7xPPcU+gp3u+OOA=="})")
        << QString::fromUtf8("ключ Shadowsocks 2022 не подходит к шифру");
    // A port that is no number is kept as a JSON string, so the check can report it, and the tag
    // shows it as well.
    QTest::newRow("ss port not a number stays as written")
        << QStringLiteral("ss://") + b64(userInfo) + QStringLiteral("@s.example:abc")
        << QStringLiteral(R"({"type":"shadowsocks","tag":"s.example:abc","server":"s.example","server_port":"abc",)"
                          R"("method":"aes-256-gcm","password":"secret"})")
        << badPort;
    // 65536 is one above the highest port. It is numeric and so is written as a number, unlike
    // "abc" above.
    QTest::newRow("ss port out of range")
        << QStringLiteral("ss://") + b64(userInfo) + QStringLiteral("@s.example:65536#S")
        << QStringLiteral(R"({"type":"shadowsocks","tag":"S","server":"s.example","server_port":65536,)"
                          R"("method":"aes-256-gcm","password":"secret"})")
        << badPort;
    QTest::newRow("ss ipv6 keeps brackets")
        << QStringLiteral("ss://") + b64(userInfo) + QStringLiteral("@[2001:db8::1]:8388")
        << QStringLiteral(
               R"({"type":"shadowsocks","tag":"[2001:db8::1]:8388","server":"2001:db8::1","server_port":8388,)"
               R"("method":"aes-256-gcm","password":"secret"})")
        << QString();
    const QString badSs = QString::fromUtf8("неверная ссылка Shadowsocks");
    QTest::newRow("ss without port separator")
        << QStringLiteral("ss://") + b64(userInfo) + QStringLiteral("@s.example") << QString() << badSs;
    // The text decodes properly but holds no "@", so there is no address to take a server from.
    QTest::newRow("ss encoded without @") << QStringLiteral("ss://") + b64("aes-256-gcm:secret") << QString() << badSs;
    // A bad escape rejects the link even when it is only in the name and the server part is
    // complete.
    QTest::newRow("ss bad name escape") << QStringLiteral("ss://") + b64(userInfo) + QStringLiteral("@s.example:1#%zz")
                                        << QString() << QString::fromUtf8("неверная %-кодировка в ссылке");

    // The obfs type is matched without regard to case and written in lower case. The short scheme
    // hy2 gives the same outbound type as hysteria2.
    QTest::newRow("hy2 salamander in any case")
        << QStringLiteral("hy2://pw%21@h2.example:8443?sni=sni.example&insecure=1&obfs=SalaMander&obfs-password=op#H")
        << QStringLiteral(R"({"type":"hysteria2","tag":"H","server":"h2.example","server_port":8443,"password":"pw!",)"
                          R"("tls":{"enabled":true,"server_name":"sni.example","insecure":true},)"
                          R"("obfs":{"type":"salamander","password":"op"}})")
        << QString();
    // Hysteria2 gets its tls object even when the link says nothing about it, with the address as
    // server name.
    QTest::newRow("hysteria2 bare")
        << QStringLiteral("hysteria2://pw@h2.example")
        << QStringLiteral(R"({"type":"hysteria2","tag":"h2.example:0","server":"h2.example","server_port":443,)"
                          R"("password":"pw","tls":{"enabled":true,"server_name":"h2.example"}})")
        << QString();
    // User info is split at the first colon only, so "uuid:pa:ss" gives the id "uuid" and the
    // password "pa:ss".
    QTest::newRow("tuic password with colon")
        << QStringLiteral("tuic://uuid:pa:ss@t.example:443?congestion_control=bbr&alpn=h3,spdy/3.1&allow_insecure=1&sni=s#TU")
        << QStringLiteral(R"({"type":"tuic","tag":"TU","server":"t.example","server_port":443,"uuid":"uuid",)"
                          R"("password":"pa:ss","congestion_control":"bbr","tls":{"enabled":true,"server_name":"s",)"
                          R"("alpn":["h3","spdy/3.1"],"insecure":true}})")
        << QString::fromUtf8("идентификатор пользователя не является UUID");
    // Without a colon the whole user info is the id, and the password is still written, as an
    // empty string. The optional congestion_control key is left out.
    QTest::newRow("tuic uuid only")
        << QStringLiteral("tuic://uuid@t.example:10443")
        << QStringLiteral(
               R"({"type":"tuic","tag":"t.example:10443","server":"t.example","server_port":10443,"uuid":"uuid",)"
               R"("password":"","tls":{"enabled":true,"server_name":"t.example"}})")
        << QString::fromUtf8("идентификатор пользователя не является UUID");

    // The vision flow is kept because the link has Reality over plain tcp; the ws row and the row
    // without tls lose it. The chrome fingerprint comes after reality when the link has no fp, but
    // before it when fp is given, as in the next row. The two-argument arg() fills %1 and %2 in
    // one pass.
    QTest::newRow("vless reality without fingerprint gets chrome, vision on plain tcp kept")
        << QStringLiteral("vless://%1@r.example:443?security=reality&pbk=%2&sid=ab&flow=xtls-rprx-vision&type=tcp#R")
               .arg(kUuid, kPbk)
        << QStringLiteral(
               R"({"type":"vless","tag":"R","server":"r.example","server_port":443,"uuid":"%1","flow":"xtls-rprx-vision",)"
               R"("tls":{"enabled":true,"server_name":"r.example","reality":{"enabled":true,"public_key":"%2",)"
               R"("short_id":"ab"},"utls":{"enabled":true,"fingerprint":"chrome"}}})")
               .arg(kUuid, kPbk)
        << QString();
    QTest::newRow("vless reality with an unknown fingerprint gets chrome")
        << QStringLiteral("vless://%1@r.example:443?security=reality&pbk=%2&fp=randomizednoalpn#R").arg(kUuid, kPbk)
        << QStringLiteral(
               R"({"type":"vless","tag":"R","server":"r.example","server_port":443,"uuid":"%1",)"
               R"("tls":{"enabled":true,"server_name":"r.example","utls":{"enabled":true,"fingerprint":"chrome"},)"
               R"("reality":{"enabled":true,"public_key":"%2","short_id":""}}})")
               .arg(kUuid, kPbk)
        << QString();
    // Under plain tls an unknown fingerprint drops the whole utls object, where Reality in the row
    // above falls back to chrome.
    QTest::newRow("vless tls with an unknown fingerprint loses uTLS")
        << QStringLiteral("vless://%1@h.example:443?security=tls&fp=hellogolang#F").arg(kUuid)
        << QStringLiteral(R"({"type":"vless","tag":"F","server":"h.example","server_port":443,"uuid":"%1",)"
                          R"("tls":{"enabled":true,"server_name":"h.example"}})")
               .arg(kUuid)
        << QString();
    // Without tls the flow is left out and the link stays usable. The legacy flow further down is
    // treated differently: it is written and then refused by name.
    QTest::newRow("vless vision without tls not written")
        << QStringLiteral("vless://%1@h.example:80?flow=xtls-rprx-vision#P").arg(kUuid)
        << QStringLiteral(R"({"type":"vless","tag":"P","server":"h.example","server_port":80,"uuid":"%1"})").arg(kUuid)
        << QString();
    QTest::newRow("vless with encryption the core lacks")
        << QStringLiteral("vless://%1@h.example:443?security=tls&encryption=mlkem768x25519plus.native.0rtt.abc#E").arg(kUuid)
        << QStringLiteral(R"({"type":"vless","tag":"E","server":"h.example","server_port":443,"uuid":"%1",)"
                          R"("encryption":"mlkem768x25519plus.native.0rtt.abc","tls":{"enabled":true,"server_name":"h.example"}})").arg(kUuid)
        << QString::fromUtf8("шифрование VLESS «mlkem768x25519plus.native.0rtt.abc» не поддерживается ядром");
    QTest::newRow("vless legacy flow")
        << QStringLiteral("vless://%1@h.example:443?security=tls&flow=xtls-rprx-direct#L").arg(kUuid)
        << QStringLiteral(
               R"({"type":"vless","tag":"L","server":"h.example","server_port":443,"uuid":"%1","flow":"xtls-rprx-direct",)"
               R"("tls":{"enabled":true,"server_name":"h.example"}})")
               .arg(kUuid)
        << QString::fromUtf8("поток «xtls-rprx-direct» не поддерживается ядром");
    // A port of 0 written in the link is kept and gets its own reason; it is neither replaced by
    // 443 like a missing port nor reported as a bad value.
    QTest::newRow("vless port 0")
        << QStringLiteral("vless://%1@h.example:0?security=tls#Z").arg(kUuid)
        << QStringLiteral(R"({"type":"vless","tag":"Z","server":"h.example","server_port":0,"uuid":"%1",)"
                          R"("tls":{"enabled":true,"server_name":"h.example"}})")
               .arg(kUuid)
        << QString::fromUtf8("не указан порт сервера");
    // The unsupported transport is written with just its type so that the check has something to
    // refuse. If it were skipped, the outbound would pass as plain tcp, and the server would be
    // imported although it expects another transport.
    QTest::newRow("vless kcp is not plain tcp")
        << QStringLiteral("vless://%1@h.example:443?type=kcp#K").arg(kUuid)
        << QStringLiteral(
               R"({"type":"vless","tag":"K","server":"h.example","server_port":443,"uuid":"%1","transport":{"type":"kcp"}})")
               .arg(kUuid)
        << QString::fromUtf8("транспорт «kcp» не поддерживается ядром");
    QTest::newRow("vless xhttp is not plain tcp")
        << QStringLiteral("vless://%1@h.example:443?security=tls&type=xhttp&path=/x#X").arg(kUuid)
        << QStringLiteral(R"({"type":"vless","tag":"X","server":"h.example","server_port":443,"uuid":"%1",)"
                          R"("tls":{"enabled":true,"server_name":"h.example"},"transport":{"type":"xhttp"}})")
               .arg(kUuid)
        << QString::fromUtf8("транспорт «xhttp» не поддерживается ядром");
    // type=tcp alone would give no transport at all, so the http header is marked by the type
    // "tcp-http", which the check then refuses.
    QTest::newRow("vless tcp with an http header is not plain tcp")
        << QStringLiteral("vless://%1@h.example:80?type=tcp&headerType=http#H").arg(kUuid)
        << QStringLiteral(
               R"({"type":"vless","tag":"H","server":"h.example","server_port":80,"uuid":"%1","transport":{"type":"tcp-http"}})")
               .arg(kUuid)
        << QString::fromUtf8("транспорт «tcp-http» не поддерживается ядром");
    // The "ed" query is removed from the path as for ws, but no early data keys are written for
    // httpupgrade. Offering only h2 leaves nothing after the http/1.1 filter, so the alpn key is
    // absent, not an empty array.
    QTest::newRow("vless httpupgrade: query out of the path, alpn http/1.1 only")
        << QStringLiteral("vless://%1@h.example:443?security=tls&alpn=h2&type=httpupgrade&path=%2Fup%3Fed%3D2048#U")
               .arg(kUuid)
        << QStringLiteral(
               R"({"type":"vless","tag":"U","server":"h.example","server_port":443,"uuid":"%1",)"
               R"("tls":{"enabled":true,"server_name":"h.example"},"transport":{"type":"httpupgrade","path":"/up"}})")
               .arg(kUuid)
        << QString();
    // The missing password is written as "" so that the check can refuse the outbound; dropping
    // obfs would instead give a connection without it.
    QTest::newRow("hy2 obfs without password")
        << QStringLiteral("hy2://pw@h2.example:443?obfs=salamander#O")
        << QStringLiteral(
               R"({"type":"hysteria2","tag":"O","server":"h2.example","server_port":443,"password":"pw",)"
               R"("tls":{"enabled":true,"server_name":"h2.example"},"obfs":{"type":"salamander","password":""}})")
        << QString::fromUtf8("не указан пароль обфускации");
    // The port list "443,20000-30000" is used twice: its first port becomes server_port, and all
    // of it becomes server_ports, where a single port is the range "443:443" and the dash turns
    // into a colon.
    QTest::newRow("hysteria2 port hopping in the address")
        << QStringLiteral("hysteria2://pw@h2.example:443,20000-30000/?sni=s.example#HP")
        << QStringLiteral(
               R"({"type":"hysteria2","tag":"HP","server":"h2.example","server_port":443,)"
               R"("server_ports":["443:443","20000:30000"],"password":"pw","tls":{"enabled":true,"server_name":"s.example"}})")
        << QString();
    // Here the ranges come from the query alone, so 8443 stays server_port and is not added to
    // server_ports.
    QTest::newRow("hy2 port hopping by mport")
        << QStringLiteral("hy2://pw@h2.example:8443?mport=20000-21000#HM")
        << QStringLiteral(
               R"({"type":"hysteria2","tag":"HM","server":"h2.example","server_port":8443,)"
               R"("server_ports":["20000:21000"],"password":"pw","tls":{"enabled":true,"server_name":"h2.example"}})")
        << QString();
    QTest::newRow("tuic with a uuid")
        << QStringLiteral("tuic://%1:pw@t.example:443?congestion_control=bbr&alpn=h3&sni=s#TU").arg(kUuid)
        << QStringLiteral(
               R"({"type":"tuic","tag":"TU","server":"t.example","server_port":443,"uuid":"%1","password":"pw",)"
               R"("congestion_control":"bbr","tls":{"enabled":true,"server_name":"s","alpn":["h3"]}})")
               .arg(kUuid)
        << QString();

    QTest::newRow("junk bytes before the link")
        << QString::fromUtf8("\x01\x7f\xef\xbf\xbd\xc3\xaf\xc2\xbb\xc2\xbf\u200btrojan://pw@t.example:443#J")
        << QStringLiteral(R"({"type":"trojan","tag":"J","server":"t.example","server_port":443,"password":"pw",)"
                          R"("tls":{"enabled":true,"server_name":"t.example"}})")
        << QString();

    QTest::newRow("unknown scheme")
        << QStringLiteral("socks://u@h.example:1080") << QString() << QString::fromUtf8("схема «socks» не поддерживается");
    // The scheme is the whole word before "://", so the known "vless" inside it must not be picked
    // out. In the next row a space comes first, so no scheme is found and the reason differs.
    QTest::newRow("link inside a word") << QStringLiteral("xvless://u@h.example:1") << QString()
                                        << QString::fromUtf8("схема «xvless» не поддерживается");
    QTest::newRow("not a link") << QStringLiteral("hello vless://u@h.example:1") << QString()
                                << QString::fromUtf8("не является ссылкой на сервер");
    QTest::newRow("empty line") << QString() << QString() << QString::fromUtf8("не является ссылкой на сервер");
    // The id "u" is no UUID either, yet the port is the reason expected: it is reported first when
    // both are wrong.
    QTest::newRow("port out of range")
        << QStringLiteral("vless://u@h.example:70000")
        << QStringLiteral(R"({"type":"vless","tag":"h.example:70000","server":"h.example","server_port":70000,"uuid":"u"})")
        << badPort;
    QTest::newRow("port not a number")
        << QStringLiteral("trojan://pw@h.example:8x#T")
        << QStringLiteral(R"({"type":"trojan","tag":"T","server":"h.example","server_port":"8x","password":"pw",)"
                          R"("tls":{"enabled":true,"server_name":"h.example"}})")
        << badPort;
    // In a URI the port is text, so a number too large for an integer keeps its digits as a
    // string. The vmess JSON row with the same digits gives 1e+20 instead.
    QTest::newRow("port beyond every integer")
        << QStringLiteral("trojan://pw@h.example:99999999999999999999#T")
        << QStringLiteral(R"({"type":"trojan","tag":"T","server":"h.example","server_port":"99999999999999999999",)"
                          R"("password":"pw","tls":{"enabled":true,"server_name":"h.example"}})")
        << badPort;
    QTest::newRow("bad ipv6 literal")
        << QStringLiteral("trojan://pw@[zz::1]:443") << QString() << QString::fromUtf8("неверный адрес сервера");
    QTest::newRow("broken escape in password")
        << QStringLiteral("trojan://p%zz@h.example:1") << QString() << QString::fromUtf8("неверная %-кодировка в ссылке");
}

// Runs one row through both stages: the link must give exactly the expected object, and the check
// must then give exactly the expected verdict.
void TestShareLinks::parseLink()
{
    QFETCH(QString, link);
    QFETCH(QString, expected);
    QFETCH(QString, dropped);
    // The added spaces and tab show that whitespace around a link is ignored, in all rows at once.
    const std::optional<OutboundObject> o =
        ShareLinks::parseLink(QStringLiteral("  ") + link + QStringLiteral("\t"));
    QString difference;
    QVERIFY2(sameOutbound(o, expected, difference), qPrintable(difference));
    // parseLink only says that there is no outbound, so the reason is fetched from readLink. The
    // early return also keeps the empty optional from being dereferenced below.
    if (!o) {
        QCOMPARE(ShareLinks::readLink(link).reason, dropped);
        return;
    }
    // What the link gives is either what goes to the core unchanged, or refused with its reason.
    OutboundObject checked = *o;
    // mend may alter its argument, so it works on a copy. No reason is turned into "", which is
    // how the table writes an accepted outbound.
    QCOMPARE(OutboundCheck::mend(checked).value_or(QString()), dropped);
    // An accepted outbound must come out of the check unchanged, so whatever mend would repair has
    // to be right already when parseLink returns. After a refusal the copy is not compared.
    if (dropped.isEmpty())
        QVERIFY2(sameOutbound(checked, expected, difference), qPrintable(difference));
}

// Tests the quick recognition of a link, which looks at the start of the text: the "x" after each
// scheme would not do as a server description.
void TestShareLinks::looksLikeShareLink()
{
    QVERIFY(ShareLinks::looksLikeShareLink(QStringLiteral("  \nHY2://x")));
    QVERIFY(ShareLinks::looksLikeShareLink(QStringLiteral("ss://x")));
    // A known scheme later in the text does not count; the one at the start decides.
    QVERIFY(!ShareLinks::looksLikeShareLink(QStringLiteral("https://ss://x")));
    // The scheme must match as a whole: "hysteria" is not accepted just because "hysteria2" is.
    QVERIFY(!ShareLinks::looksLikeShareLink(QStringLiteral("hysteria://x")));
    // Bytes no text begins with do not hide the link; words do.
    QVERIFY(ShareLinks::looksLikeShareLink(QString::fromUtf8("\x02\xc3\xaf\xc2\xbb\xc2\xbfvmess://x")));
    QVERIFY(!ShareLinks::looksLikeShareLink(QStringLiteral("see vless://x")));
}

// Tests the decoder by itself: which input it tolerates, and that it reports the rest by throwing.
void TestShareLinks::b64Replaces()
{
    // URL-safe alphabet, missing padding and malformed UTF-8 are all accepted.
    QCOMPARE(ShareLinks::base64Text(urlSafe("a?b>c")), QStringLiteral("a?b>c"));
    // The literal is split because a hex escape takes all hex digits that follow, and "a" and "b"
    // are hex digits. The byte 0xFF never occurs in UTF-8, so it comes back as U+FFFD, the bytes
    // EF BF BD, and the text after it is kept.
    QCOMPARE(ShareLinks::base64Text(b64("\xff" "ab")), QString::fromUtf8("\xEF\xBF\xBD" "ab"));
    // "*" is in neither Base64 alphabet. The decoder throws here, so a caller that wants an empty
    // result for bad input has to catch it.
    QVERIFY_THROWS_EXCEPTION(std::exception, ShareLinks::base64Text(QStringLiteral("a*b")));
}

// The guiless main runs the tests without a GUI application, so no display is needed. The moc
// include after it is required because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestShareLinks)
#include "test_share_links.moc"
