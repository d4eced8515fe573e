// Share links of every scheme against the outbound objects they must give, key order included.
#include "data/external_config.h"

#include <QTest>

namespace {

QString b64(const QByteArray &text, QByteArray::Base64Options options = QByteArray::Base64Encoding)
{
    return QString::fromLatin1(text.toBase64(options));
}

QString urlSafe(const QByteArray &text)
{
    return b64(text, QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QString dump(const std::optional<OutboundObject> &o) { return o ? QString::fromStdString(o->dump()) : QString(); }

const QByteArray kSsJson =
    R"({"type":"shadowsocks","tag":"SS one","server":"s.example","server_port":8388,"method":"aes-256-gcm","password":"secret"})";

} // namespace

class TestShareLinks : public QObject {
    Q_OBJECT
private slots:
    void parseLink_data();
    void parseLink();
    void looksLikeShareLink();
    void b64Replaces();
};

void TestShareLinks::parseLink_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("expected"); // compact JSON, "" for none

    QTest::newRow("vless reality grpc without port or name")
        << QStringLiteral("vless://11111111-2222-3333-4444-555555555555@Example.com?security=reality&pbk=PUBKEY&sid=ab12"
                          "&fp=chrome&type=grpc&serviceName=svc")
        << QStringLiteral(R"({"type":"vless","tag":"example.com:0","server":"example.com","server_port":443,)"
                          R"("uuid":"11111111-2222-3333-4444-555555555555","tls":{"enabled":true,"server_name":"example.com",)"
                          R"("utls":{"enabled":true,"fingerprint":"chrome"},"reality":{"enabled":true,"public_key":"PUBKEY",)"
                          R"("short_id":"ab12"}},"transport":{"type":"grpc","service_name":"svc"}})");
    QTest::newRow("vless ws tls with flow, alpn and cyrillic name")
        << QStringLiteral("vless://uuid@h.example:8443?security=tls&sni=s.example&alpn=h2,http/1.1&type=ws"
                          "&path=%2Fws%3Fed%3D2048&host=cdn.example&flow=xtls-rprx-vision&allowInsecure=1#%D0%9C%D0%BE%D0%B9")
        << QString::fromUtf8(R"({"type":"vless","tag":"Мой","server":"h.example","server_port":8443,"uuid":"uuid",)"
                             R"("flow":"xtls-rprx-vision","tls":{"enabled":true,"server_name":"s.example",)"
                             R"("alpn":["h2","http/1.1"],"insecure":true},"transport":{"type":"ws","path":"/ws?ed=2048",)"
                             R"("headers":{"Host":"cdn.example"}}})");
    QTest::newRow("vless name of spaces falls back, plain tcp")
        << QStringLiteral("vless://u@h.example:443?type=tcp&security=none#%20%20")
        << QStringLiteral(R"({"type":"vless","tag":"h.example:443","server":"h.example","server_port":443,"uuid":"u"})");
    QTest::newRow("vless empty sni stays empty, host query used for server name otherwise")
        << QStringLiteral("vless://u@h.example:1?security=tls&sni=&type=httpupgrade&host=up.example#n")
        << QStringLiteral(R"({"type":"vless","tag":"n","server":"h.example","server_port":1,"uuid":"u",)"
                          R"("tls":{"enabled":true,"server_name":""},"transport":{"type":"httpupgrade","path":"/",)"
                          R"("host":"up.example"}})");
    QTest::newRow("vless ipv6 literal, upper-case scheme")
        << QStringLiteral("VLESS://u@[2001:db8::1]:443?security=tls&host=front.example")
        << QStringLiteral(R"({"type":"vless","tag":"2001:db8::1:443","server":"2001:db8::1","server_port":443,"uuid":"u",)"
                          R"("tls":{"enabled":true,"server_name":"front.example"}})");
    QTest::newRow("vless h2 transport")
        << QStringLiteral("vless://u@h.example:443?type=h2&path=/x&host=a.example#n")
        << QStringLiteral(R"({"type":"vless","tag":"n","server":"h.example","server_port":443,"uuid":"u",)"
                          R"("transport":{"type":"http","path":"/x","host":["a.example"]}})");
    QTest::newRow("trojan with encoded @ defaults to tls")
        << QStringLiteral("trojan://p%40ss@t.example:8443?sni=x.example#T")
        << QStringLiteral(R"({"type":"trojan","tag":"T","server":"t.example","server_port":8443,"password":"p@ss",)"
                          R"("tls":{"enabled":true,"server_name":"x.example"}})");
    QTest::newRow("trojan reality word still means tls")
        << QStringLiteral("trojan://pw@t.example:443?security=reality&pbk=k#T")
        << QStringLiteral(R"({"type":"trojan","tag":"T","server":"t.example","server_port":443,"password":"pw",)"
                          R"("tls":{"enabled":true,"server_name":"t.example"}})");
    QTest::newRow("trojan security none drops tls")
        << QStringLiteral("trojan://pw@t.example:443?security=none&type=ws#T")
        << QStringLiteral(R"({"type":"trojan","tag":"T","server":"t.example","server_port":443,"password":"pw",)"
                          R"("transport":{"type":"ws","path":"/","headers":{}}})");

    const QByteArray vmessWs =
        R"({"v":"2","ps":"VM","add":"v.example","port":"443","id":"uuid-v","aid":"0","scy":"auto","net":"ws",)"
        R"("type":"none","host":"cdn.v.example","path":"/p","tls":"tls","sni":"","fp":"chrome"})";
    const QString vmessWsOut =
        QStringLiteral(R"({"type":"vmess","tag":"VM","server":"v.example","server_port":443,"uuid":"uuid-v","alter_id":0,)"
                       R"("security":"auto","tls":{"enabled":true,"server_name":"","utls":{"enabled":true,)"
                       R"("fingerprint":"chrome"}},"transport":{"type":"ws","path":"/p","headers":{"Host":"cdn.v.example"}}})");
    QTest::newRow("vmess url-safe without padding") << QStringLiteral("vmess://") + urlSafe(vmessWs) << vmessWsOut;
    QByteArray vmessNumberPort = vmessWs;
    vmessNumberPort.replace(R"("port":"443")", R"("port":443)");
    QTest::newRow("vmess port as number") << QStringLiteral("vmess://") + b64(vmessNumberPort) << vmessWsOut;
    QTest::newRow("vmess h2 without name")
        << QStringLiteral("vmess://") + b64(R"({"add":"v.example","port":8080,"id":"u","aid":2,"net":"h2","path":"/h","host":"hh"})")
        << QStringLiteral(R"({"type":"vmess","tag":"v.example:8080","server":"v.example","server_port":8080,"uuid":"u",)"
                          R"("alter_id":2,"security":"auto","transport":{"type":"http","path":"/h","host":["hh"]}})");
    QTest::newRow("vmess grpc, tls names from host, bad port")
        << QStringLiteral("vmess://") + b64(R"({"ps":"G","add":"g.example","port":"x","id":"u","scy":"none","net":"grpc","path":"svc","host":"h.example","tls":"tls"})")
        << QStringLiteral(R"({"type":"vmess","tag":"G","server":"g.example","server_port":443,"uuid":"u","alter_id":0,)"
                          R"("security":"none","tls":{"enabled":true,"server_name":"h.example"},)"
                          R"("transport":{"type":"grpc","service_name":"svc"}})");
    QTest::newRow("vmess payload not an object") << QStringLiteral("vmess://") + b64("[1,2]") << QString();
    QTest::newRow("vmess not base64") << QStringLiteral("vmess://!!!") << QString();

    const QByteArray userInfo = "aes-256-gcm:secret";
    QTest::newRow("ss user info encoded")
        << QStringLiteral("ss://") + b64(userInfo) + QStringLiteral("@s.example:8388#SS%20one") << QString::fromLatin1(kSsJson);
    QTest::newRow("ss whole text encoded")
        << QStringLiteral("ss://") + b64(userInfo + "@s.example:8388") + QStringLiteral("#SS%20one") << QString::fromLatin1(kSsJson);
    QTest::newRow("ss plugin query ignored")
        << QStringLiteral("ss://") + urlSafe(userInfo) + QStringLiteral("@s.example:8388?plugin=x#SS%20one")
        << QString::fromLatin1(kSsJson);
    QTest::newRow("ss standard form with slash before plugin")
        << QStringLiteral("ss://") + urlSafe(userInfo) + QStringLiteral("@s.example:8388/?plugin=obfs-local%3Bobfs%3Dhttp#SS%20one")
        << QString::fromLatin1(kSsJson);
    QTest::newRow("ss 2022 plain percent-encoded user info")
        << QStringLiteral("ss://2022-blake3-aes-256-gcm:YctPZ6U7xPPcU%2Bgp3u%2BOOA%3D%3D@s.example:8888#name")
        << QStringLiteral(R"({"type":"shadowsocks","tag":"name","server":"s.example","server_port":8888,)"
                          R"("method":"2022-blake3-aes-256-gcm","password":"YctPZ6U7xPPcU+gp3u+OOA=="})");
    QTest::newRow("ss bad port becomes 443 in tag too")
        << QStringLiteral("ss://") + b64(userInfo) + QStringLiteral("@s.example:abc")
        << QStringLiteral(R"({"type":"shadowsocks","tag":"s.example:443","server":"s.example","server_port":443,)"
                          R"("method":"aes-256-gcm","password":"secret"})");
    QTest::newRow("ss ipv6 keeps brackets")
        << QStringLiteral("ss://") + b64(userInfo) + QStringLiteral("@[2001:db8::1]:8388")
        << QStringLiteral(R"({"type":"shadowsocks","tag":"[2001:db8::1]:8388","server":"[2001:db8::1]","server_port":8388,)"
                          R"("method":"aes-256-gcm","password":"secret"})");
    QTest::newRow("ss without port separator") << QStringLiteral("ss://") + b64(userInfo) + QStringLiteral("@s.example") << QString();
    QTest::newRow("ss encoded without @") << QStringLiteral("ss://") + b64("aes-256-gcm:secret") << QString();
    QTest::newRow("ss bad name escape") << QStringLiteral("ss://") + b64(userInfo) + QStringLiteral("@s.example:1#%zz") << QString();

    QTest::newRow("hy2 salamander in any case")
        << QStringLiteral("hy2://pw%21@h2.example:8443?sni=sni.example&insecure=1&obfs=SalaMander&obfs-password=op#H")
        << QStringLiteral(R"({"type":"hysteria2","tag":"H","server":"h2.example","server_port":8443,"password":"pw!",)"
                          R"("tls":{"enabled":true,"server_name":"sni.example","insecure":true},)"
                          R"("obfs":{"type":"salamander","password":"op"}})");
    QTest::newRow("hysteria2 bare")
        << QStringLiteral("hysteria2://pw@h2.example")
        << QStringLiteral(R"({"type":"hysteria2","tag":"h2.example:0","server":"h2.example","server_port":443,)"
                          R"("password":"pw","tls":{"enabled":true,"server_name":"h2.example"}})");
    QTest::newRow("tuic password with colon")
        << QStringLiteral("tuic://uuid:pa:ss@t.example:443?congestion_control=bbr&alpn=h3,spdy/3.1&allow_insecure=1&sni=s#TU")
        << QStringLiteral(R"({"type":"tuic","tag":"TU","server":"t.example","server_port":443,"uuid":"uuid",)"
                          R"("password":"pa:ss","congestion_control":"bbr","tls":{"enabled":true,"server_name":"s",)"
                          R"("alpn":["h3","spdy/3.1"],"insecure":true}})");
    QTest::newRow("tuic uuid only")
        << QStringLiteral("tuic://uuid@t.example:10443")
        << QStringLiteral(R"({"type":"tuic","tag":"t.example:10443","server":"t.example","server_port":10443,"uuid":"uuid",)"
                          R"("password":"","tls":{"enabled":true,"server_name":"t.example"}})");

    QTest::newRow("unknown scheme") << QStringLiteral("socks://u@h.example:1080") << QString();
    QTest::newRow("empty line") << QString() << QString();
    QTest::newRow("port out of range") << QStringLiteral("vless://u@h.example:70000") << QString();
    QTest::newRow("port not a number") << QStringLiteral("trojan://pw@h.example:8x") << QString();
    QTest::newRow("bad ipv6 literal") << QStringLiteral("trojan://pw@[zz::1]:443") << QString();
    QTest::newRow("broken escape in password") << QStringLiteral("trojan://p%zz@h.example:1") << QString();
}

void TestShareLinks::parseLink()
{
    QFETCH(QString, link);
    QFETCH(QString, expected);
    QCOMPARE(dump(ExternalConfig::parseLink(QStringLiteral("  ") + link + QStringLiteral("\t"))), expected);
}

void TestShareLinks::looksLikeShareLink()
{
    QVERIFY(ExternalConfig::looksLikeShareLink(QStringLiteral("  \nHY2://x")));
    QVERIFY(ExternalConfig::looksLikeShareLink(QStringLiteral("ss://x")));
    QVERIFY(!ExternalConfig::looksLikeShareLink(QStringLiteral("https://ss://x")));
    QVERIFY(!ExternalConfig::looksLikeShareLink(QStringLiteral("hysteria://x")));
}

void TestShareLinks::b64Replaces()
{
    // URL-safe alphabet, missing padding and malformed UTF-8 are all accepted.
    QCOMPARE(ExternalConfig::_b64(urlSafe("a?b>c")), QStringLiteral("a?b>c"));
    QCOMPARE(ExternalConfig::_b64(b64("\xff" "ab")), QString::fromUtf8("\xEF\xBF\xBD" "ab"));
    QVERIFY_THROWS_EXCEPTION(std::exception, ExternalConfig::_b64(QStringLiteral("a*b")));
}

QTEST_GUILESS_MAIN(TestShareLinks)
#include "test_share_links.moc"
