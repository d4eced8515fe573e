// The node record and the QOVI subscription in its sing-box form: download and folding into nodes.
#include "data/http_get.h"
#include "data/node.h"
#include "data/sub_config.h"
#include "support/await_within.h"
#include "support/local_http_server.h"

#include <QTest>

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

namespace {

// Builds one outbound as JSON text. Without a server the key is left out altogether, which lets
// rows test where the host comes from when an outbound has none.
QByteArray outbound(const char *type, const char *tag, const char *server = nullptr)
{
    nlohmann::json o = {{"type", type}, {"tag", tag}};
    if (server)
        o["server"] = server;
    return QByteArray::fromStdString(o.dump());
}

// Joins the outbounds as raw text, so a row can also put elements into the array that are no
// objects, such as 42 or null.
QByteArray document(const QList<QByteArray> &outbounds)
{
    return "{\"log\":{},\"outbounds\":[" + outbounds.join(',') + "]}";
}

// Flattens the nodes into text, one line per node, so that a single comparison covers order,
// fields and labels. Labels appear in the order of protocols, each with its tag looked up in
// protoTags; a label without a tag would show as "label=".
QString summary(const QList<QoviNode> &nodes)
{
    // id|name|countryCode|country|host|label=tag,...
    QStringList lines;
    for (const QoviNode &n : nodes) {
        QStringList tags;
        for (const QString &label : n.protocols)
            tags.append(label + QLatin1Char('=') + n.protoTags.value(label));
        lines.append(QStringList{n.id, n.name, n.countryCode, n.country, n.host, tags.join(QLatin1Char(','))}.join(QLatin1Char('|')));
    }
    return lines.join(QLatin1Char('\n'));
}

// QCoro 0.8's waitFor never returns when the awaited task throws, so failures become none here.
QCoro::Task<std::optional<QList<QoviNode>>> tryFetch(QString link)
{
    try {
        co_return co_await SubConfig::fetchNodes(link);
    } catch (const HttpError &) {
    }
    co_return std::nullopt;
}

} // namespace

class TestSubConfig : public QObject {
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void parseRejectsWrongTypes();
    void fetchRewritesLinkAndSendsUserAgent();
    void fetchFailures_data();
    void fetchFailures();
    void withFmt_data();
    void withFmt();
    void labels();
    void nodeCopyAndLevel();
};

void TestSubConfig::parse_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected");

    // The part before the last names the location: the three NL3 outbounds fold into node nl3,
    // which keeps nl.example, the first server. HY2 and HYSTERIA2 give the same label, so the tag
    // x-NL3-HY2 stays and the fourth outbound adds nothing.
    QTest::newRow("folding example")
        << document({outbound("vless", "x-NL3-VLESS", "nl.example"), outbound("hysteria2", "x-NL3-HY2", "nl2.example"),
                     outbound("trojan", "x-DE1-TROJAN", "de.example"), outbound("hysteria2", "x-NL3-HYSTERIA2")})
        << QString::fromUtf8("nl3|Нидерланды · NL-3|NL|Netherlands|nl.example|Стандарт=x-NL3-VLESS,Турбо=x-NL3-HY2\n"
                             "de1|Германия · DE-1|DE|Germany|de.example|Троян=x-DE1-TROJAN");
    // PL1-VLESS has only two parts and is dropped together with its host. In a-pl1-xhttp the code
    // is upper-cased to PL, and the digit goes into the name as PL-1.
    QTest::newRow("three parts accepted, two skipped, lower-case code")
        << document({outbound("vless", "PL1-VLESS", "skip.example"), outbound("vless", "a-pl1-xhttp", "pl.example")})
        << QString::fromUtf8("pl1|Польша · PL-1|PL|Poland|pl.example|Стандарт+=a-pl1-xhttp");
    // With no table entry for FI the name falls back to the id fi2 and the country stays empty.
    // The one-character x is kept as it is, also as countryCode, and the unknown token TuicX
    // serves as its own label.
    QTest::newRow("code outside the table, one-character code, unknown token")
        << document({outbound("vless", "q-fi2-Vless", "fi.example"), outbound("tuic", "q-x-TuicX")})
        << QStringLiteral("fi2|fi2|FI||fi.example|\u0421\u0442\u0430\u043d\u0434\u0430\u0440\u0442=q-fi2-Vless\nx|x|x|||TuicX=q-x-TuicX");
    // The first outbound has no server, so gb.example comes from the second, and other.example
    // from the third no longer replaces it. The second VLESS tag is ignored because that label is
    // already taken.
    QTest::newRow("host from a later outbound, first label wins, long tags")
        << document({outbound("vless", "a-b-GB1-VLESS"), outbound("vless", "c-d-GB1-vless", "gb.example"),
                     outbound("trojan", "e-GB1-TROJAN", "other.example")})
        << QString::fromUtf8("gb1|Британия · GB-1|GB|United Kingdom|gb.example|Стандарт=a-b-GB1-VLESS,Троян=e-GB1-TROJAN");
    // The skipped entries that have a tag carry the same location BG1 but VLESS instead of HY2, so
    // one let through would show up as an extra label.
    QTest::newRow("groups and non-objects never become nodes")
        << document({outbound("selector", "a-BG1-VLESS"), outbound("urltest", "a-BG1-VLESS"), outbound("direct", "a-BG1-VLESS"),
                     outbound("block", "a-BG1-VLESS"), outbound("dns", "a-BG1-VLESS"), "42", "null", R"({"tag":"a-BG1-VLESS"})",
                     outbound("vless", "a-BG1-HY2", "bg.example")})
        << QString::fromUtf8("bg1|Болгария · BG-1|BG|Bulgaria|bg.example|Турбо=a-BG1-HY2");
    // From here on a body without usable outbounds gives an empty list and no exception, even when
    // the text is not JSON at all. A null outbounds counts as absent, unlike the object in
    // parseRejectsWrongTypes.
    QTest::newRow("empty body") << QByteArray(" \n") << QString();
    QTest::newRow("not json") << QByteArray("proxies: []") << QString();
    QTest::newRow("json array") << QByteArray(R"([{"type":"vless","tag":"a-NL3-VLESS"}])") << QString();
    QTest::newRow("no outbounds") << QByteArray(R"({"outbounds":null})") << QString();
}

void TestSubConfig::parse()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);
    const QList<QoviNode> nodes = SubConfig::parse(QString::fromUtf8(body));
    QCOMPARE(summary(nodes), expected);
    for (const QoviNode &n : nodes) {
        QCOMPARE(n.pingMs, 0);
        QCOMPARE(n.pingLevel, 0.0);
    }
}

void TestSubConfig::parseRejectsWrongTypes()
{
    QVERIFY_THROWS_EXCEPTION(SubConfigTypeError, SubConfig::parse(QStringLiteral(R"({"outbounds":{}})")));
    QVERIFY_THROWS_EXCEPTION(SubConfigTypeError,
                             SubConfig::parse(QStringLiteral(R"({"outbounds":[{"type":"vless","tag":"a-NL3-VLESS","server":5}]})")));
}

void TestSubConfig::fetchRewritesLinkAndSendsUserAgent()
{
    LocalHttpServer server;
    server.route(QStringLiteral("/s/tok"),
                 LocalHttpServer::Response::json(document({outbound("vless", "x-NL3-VLESS", "nl.example")})));
    const std::optional<QList<QoviNode>> nodes =
        awaitWithin(tryFetch(server.base() + QStringLiteral("/s/tok?fmt=clash&flag=1")), 30, "tryFetch");
    QVERIFY(nodes && nodes->size() == 1);
    QCOMPARE(nodes->first().host, QStringLiteral("nl.example"));
    const auto requests = server.requestsTo(QStringLiteral("/s/tok"));
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().target, QByteArray("/s/tok?fmt=singbox"));
    QCOMPARE(requests.first().header("user-agent"), QByteArray("sing-box"));
}

void TestSubConfig::fetchFailures_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("cutAfter");
    QTest::addColumn<qint64>("bodySize");
    QTest::addColumn<bool>("fails");
    QTest::newRow("204 without body") << 204 << -1 << qint64(0) << false;
    QTest::newRow("404") << 404 << -1 << qint64(10) << true;
    QTest::newRow("500") << 500 << -1 << qint64(10) << true;
    QTest::newRow("broken transfer") << 200 << 5 << qint64(100) << true;
    // The bound is inclusive: a body of exactly kMaxBodyBytes is accepted and one more byte fails
    // the download.
    QTest::newRow("body over the bound") << 200 << -1 << kMaxBodyBytes + 1 << true;
    QTest::newRow("body at the bound") << 200 << -1 << kMaxBodyBytes << false;
}

void TestSubConfig::fetchFailures()
{
    QFETCH(int, status);
    QFETCH(int, cutAfter);
    QFETCH(qint64, bodySize);
    QFETCH(bool, fails);
    LocalHttpServer server;
    LocalHttpServer::Response response = LocalHttpServer::Response::text(QByteArray(bodySize, ' '), status);
    response.cutAfterBytes = cutAfter;
    server.route(QStringLiteral("/s/tok"), response);
    const std::optional<QList<QoviNode>> nodes = awaitWithin(tryFetch(server.base() + QStringLiteral("/s/tok")),
                                                             30, "tryFetch");
    QCOMPARE(!nodes.has_value(), fails);
    QVERIFY(!nodes || nodes->isEmpty());
}

void TestSubConfig::withFmt_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << QStringLiteral("https://h/s/t") << QStringLiteral("https://h/s/t?fmt=singbox");
    // The cut is at the first question mark, so the second one inside the query goes as well.
    QTest::newRow("own query dropped") << QStringLiteral("https://h/s/t?fmt=clash&a=1?b") << QStringLiteral("https://h/s/t?fmt=singbox");
    QTest::newRow("empty query") << QStringLiteral("https://h/s/t?") << QStringLiteral("https://h/s/t?fmt=singbox");
}

void TestSubConfig::withFmt()
{
    QFETCH(QString, link);
    QFETCH(QString, expected);
    QCOMPARE(SubConfig::withFmt(link), expected);
}

void TestSubConfig::labels()
{
    QCOMPARE(SubConfig::tokenLabel(QStringLiteral("hysteria2")), QString::fromUtf8("Турбо"));
    QCOMPARE(SubConfig::tokenLabel(QStringLiteral("Hy2")), QString::fromUtf8("Турбо"));
    QCOMPARE(SubConfig::tokenLabel(QStringLiteral("Reality")), QStringLiteral("Reality"));
    QCOMPARE(protoLabel(QStringLiteral("VLESS")), QString::fromUtf8("Стандарт"));
    QCOMPARE(protoLabel(QStringLiteral("Hysteria2")), QString::fromUtf8("Турбо"));
    QCOMPARE(protoLabel(QStringLiteral("MTProto")), QStringLiteral("Telegram"));
    QCOMPARE(protoLabel(QStringLiteral("vless")), QStringLiteral("vless")); // case-sensitive
    QCOMPARE(protoLabel(QString::fromUtf8("Стандарт+")), QString::fromUtf8("Стандарт+"));
}

void TestSubConfig::nodeCopyAndLevel()
{
    QoviNode node;
    node.id = QStringLiteral("nl3");
    node.protocols = {QStringLiteral("VLESS")};
    node.protoTags.insert(QStringLiteral("VLESS"), QStringLiteral("x-NL3-VLESS"));
    // Fields not named in the argument are carried over from node. A ping of 75 maps to level 0.5,
    // and the results for 999 and -5 below show the level held at 1 and 0.
    const QoviNode measured = node.copyWith({.pingMs = 75, .pingLevel = QoviNode::levelFor(75)});
    QCOMPARE(measured.pingMs, 75);
    QCOMPARE(measured.pingLevel, 0.5);
    QCOMPARE(measured.copyWith({.pingMs = 0, .pingLevel = 0.0}), node);
    QCOMPARE(QoviNode::levelFor(999), 1.0);
    QCOMPARE(QoviNode::levelFor(-5), 0.0);
}

QTEST_GUILESS_MAIN(TestSubConfig)
#include "test_sub_config.moc"
