// The configuration's steps one at a time, on documents given here: what the whole build cannot
// easily be made to meet.
#include "data/tunnel/core_config.h"

#include <QtTest>

#include <exception>

namespace {

using Json = CoreConfig::Json;

// Malformed text throws here, before the function under test is reached.
Json parsed(const QByteArray &text) { return Json::parse(text.toStdString()); }
// Gives compact text without spaces, with keys in the order they were inserted. Expected values
// are compared as text, so they have to be written the same way.
QByteArray dumped(const Json &json) { return QByteArray::fromStdString(json.dump()); }

// Complete outbound entries, spliced into the documents below. Neither is direct nor a group, so
// both count as servers.
const QByteArray kA = R"({"type":"vless","tag":"A","server":"a.example","server_port":443})";
const QByteArray kB = R"({"type":"trojan","tag":"B","server":"b.example","server_port":443,"password":"p"})";

} // namespace

class TestCoreConfig : public QObject {
    Q_OBJECT
private slots:
    // The service's dns and block outbounds go, and so do their names in every group; the rest
    // of the document stays as served.
    void normalize_data()
    {
        QTest::addColumn<QByteArray>("served");
        QTest::addColumn<QByteArray>("expected");
        // The selector's list A, dns-out, u, blk shrinks to A, u and the urltest's blk, A to A.
        // The selector is listed before the outbounds it names, so names must go from groups that
        // stand ahead of the removed entries too.
        QTest::newRow("dns and block, named in both kinds of group")
            << R"({"log":{"level":"info"},"outbounds":[)"
               R"({"type":"selector","tag":"s","outbounds":["A","dns-out","u","blk"]},)"
               R"({"type":"urltest","tag":"u","outbounds":["blk","A"]},)" +
                   kA + R"(,{"type":"dns","tag":"dns-out"},{"type":"block","tag":"blk"}]})"
            << R"({"log":{"level":"info"},"outbounds":[)"
               R"({"type":"selector","tag":"s","outbounds":["A","u"]},)"
               R"({"type":"urltest","tag":"u","outbounds":["A"]},)" +
                   kA + "]}";
        // The entry is removed by its type; having no tag, it leaves no name to take out of
        // groups.
        QTest::newRow("a dns outbound without a name")
            << R"({"outbounds":[{"type":"dns"},)" + kA + "]}" << R"({"outbounds":[)" + kA + "]}";
        // The group passes through as it is, without an empty member list being added.
        QTest::newRow("a group without a member list")
            << QByteArray(R"({"outbounds":[{"type":"selector","tag":"s"},{"type":"block","tag":"b"}]})")
            << QByteArray(R"({"outbounds":[{"type":"selector","tag":"s"}]})");
    }
    void normalize()
    {
        QFETCH(QByteArray, served);
        QFETCH(QByteArray, expected);
        QCOMPARE(dumped(CoreConfig::normalize(parsed(served))), expected);
    }

    // Each row is valid JSON that breaks one expectation about the document's shape. It has to be
    // valid, because parsing happens inside the checked expression and a parse error would also
    // count as a refusal.
    void normalizeRefuses_data()
    {
        QTest::addColumn<QByteArray>("served");
        QTest::newRow("not an object") << QByteArray("[]");
        QTest::newRow("no outbound list") << QByteArray(R"({"log":{}})");
        QTest::newRow("outbounds not a list") << QByteArray(R"({"outbounds":{}})");
        QTest::newRow("an outbound not an object") << QByteArray(R"({"outbounds":[1]})");
        QTest::newRow("a type not text") << QByteArray(R"({"outbounds":[{"type":1,"tag":"a"}]})");
        QTest::newRow("a tag not text") << QByteArray(R"({"outbounds":[{"type":"dns","tag":["a"]}]})");
    }
    void normalizeRefuses()
    {
        QFETCH(QByteArray, served);
        QVERIFY_THROWS_EXCEPTION(std::exception, CoreConfig::normalize(parsed(served)));
    }

    // route.final: the first group wherever it stands, else the first outbound that is not
    // direct, else the first; "" where the list gives none.
    void finalTag_data()
    {
        QTest::addColumn<QByteArray>("outbounds");
        QTest::addColumn<QString>("expected");
        // The group wins although two servers stand ahead of it.
        QTest::newRow("a group after the servers")
            << "[" + kA + "," + kB + R"(,{"type":"urltest","tag":"u","outbounds":["A","B"]}])" << QStringLiteral("u");
        QTest::newRow("the first of two groups")
            << QByteArray(R"([{"type":"urltest","tag":"u"},{"type":"selector","tag":"s"}])") << QStringLiteral("u");
        // The direct outbound d comes first but is passed over, which leaves B.
        QTest::newRow("no group") << R"([{"type":"direct","tag":"d"},)" + kB + "]" << QStringLiteral("B");
        QTest::newRow("an empty list") << QByteArray("[]") << QString();
        QTest::newRow("not a list") << QByteArray(R"({"type":"direct","tag":"d"})") << QString();
        // The nameless group is still the one picked, so this is an error and not a fall back to
        // d.
        QTest::newRow("the group has no name") << QByteArray(R"([{"type":"selector"},{"type":"direct","tag":"d"}])")
                                               << QString();
        QTest::newRow("a type not text") << QByteArray(R"([{"type":7,"tag":"x"}])") << QString();
    }
    void finalTag()
    {
        QFETCH(QByteArray, outbounds);
        QFETCH(QString, expected);
        // An empty expected value stands for an exception, not for an empty tag being returned.
        if (expected.isEmpty())
            QVERIFY_THROWS_EXCEPTION(std::exception, CoreConfig::finalTag(parsed(outbounds)));
        else
            QCOMPARE(CoreConfig::finalTag(parsed(outbounds)), expected);
    }

    void applySelection_data()
    {
        QTest::addColumn<QByteArray>("outbounds");
        QTest::addColumn<QStringList>("nodeTags");
        QTest::addColumn<QString>("selectedTag");
        QTest::addColumn<QByteArray>("expected");
        // This tail closes the list as well, so the rows leave their opening bracket unclosed
        // before it.
        const QByteArray servers = "," + kA + "," + kB + "]";
        // The selector gets B as its default, while the urltest keeps both members: the node list
        // {"A"} is not applied when the chosen node is found.
        QTest::newRow("a chosen node that exists wins over the node list")
            << R"([{"type":"selector","tag":"s","outbounds":["u","A","B"]},)"
               R"({"type":"urltest","tag":"u","outbounds":["A","B"]})" +
                   servers
            << QStringList{QStringLiteral("A")} << QStringLiteral("B")
            << R"([{"type":"selector","tag":"s","outbounds":["u","A","B"],"default":"B"},)"
               R"({"type":"urltest","tag":"u","outbounds":["A","B"]})" +
                   servers;
        // With nothing chosen, u1 is narrowed to B and becomes the selector's default. The second
        // urltest, u2, keeps A and B.
        QTest::newRow("only the first urltest takes the node list")
            << R"([{"type":"selector","tag":"s","outbounds":["u1","u2"]},)"
               R"({"type":"urltest","tag":"u1","outbounds":["A","B"]},)"
               R"({"type":"urltest","tag":"u2","outbounds":["A","B"]})" +
                   servers
            << QStringList{QStringLiteral("B")} << QString()
            << R"([{"type":"selector","tag":"s","outbounds":["u1","u2"],"default":"u1"},)"
               R"({"type":"urltest","tag":"u1","outbounds":["B"]},)"
               R"({"type":"urltest","tag":"u2","outbounds":["A","B"]})" +
                   servers;
    }
    void applySelection()
    {
        QFETCH(QByteArray, outbounds);
        QFETCH(QStringList, nodeTags);
        QFETCH(QString, selectedTag);
        QFETCH(QByteArray, expected);
        // A named copy is needed because the selection is written into the list itself.
        Json list = parsed(outbounds);
        CoreConfig::applySelection(list, nodeTags,
                                   selectedTag.isEmpty() ? std::nullopt : std::optional<QString>(selectedTag));
        QCOMPARE(dumped(list), expected);
    }

    // The resolver TUN mode asks through the tunnel, as the environment names it.
    void tunnelDns_data()
    {
        QTest::addColumn<QByteArray>("resolver");
        QTest::addColumn<QByteArray>("outbounds");
        QTest::addColumn<QByteArray>("remote");
        // The address is split into its parts: the scheme becomes the type, and the port becomes a
        // number under server_port.
        QTest::newRow("with a port") << QByteArray("tls://9.9.9.9:853") << "[" + kA + "]"
                                     << QByteArray(R"({"type":"tls","tag":"dns-remote","server":"9.9.9.9",)"
                                                   R"("server_port":853,"detour":"A"})");
        // Without a port in the address, no server_port is written. The routing_mark is what makes
        // this direct outbound more than a plain one, and it is named as the detour.
        QTest::newRow("a direct outbound with settings of its own is a detour")
            << QByteArray("udp://10.0.0.53") << QByteArray(R"([{"type":"direct","tag":"A","routing_mark":1}])")
            << QByteArray(R"({"type":"udp","tag":"dns-remote","server":"10.0.0.53","detour":"A"})");
    }
    void tunnelDns()
    {
        QFETCH(QByteArray, resolver);
        QFETCH(QByteArray, outbounds);
        QFETCH(QByteArray, remote);
        // The environment is shared by the whole process, so the earlier value is kept. It is put
        // back before the comparison, because a failing QCOMPARE leaves the function at once and
        // would skip the restore.
        const QByteArray before = qgetenv("QOVI_REMOTE_DNS");
        qputenv("QOVI_REMOTE_DNS", resolver);
        const Json dns = CoreConfig::tunnelDns(QStringLiteral("A"), parsed(outbounds));
        qputenv("QOVI_REMOTE_DNS", before);
        // The local resolver is listed first in both rows, yet final names the remote one.
        QCOMPARE(dumped(dns), R"({"servers":[{"type":"local","tag":"dns-local"},)" + remote +
                                  R"(],"final":"dns-remote"})");
    }
};

QTEST_GUILESS_MAIN(TestCoreConfig)
#include "test_core_config.moc"
