// The sing-box configuration the engine writes before each start.
#include "data/tunnel/singbox_service.h"
#include "support/local_http_server.h"
#include "support/tunnel_fixture.h"

#include <QDir>
#include <QFile>
#include <QtTest>

using Json = SingboxService::Json;

namespace {

// The document around the outbounds, with TUN off, as text up to the outbound list and after it.
const char *kHeadNoTun =
    R"({"log":{"level":"warn"},"dns":{"servers":[{"type":"local","tag":"dns-local"}],"final":"dns-local"},)"
    R"("experimental":{"clash_api":{"external_controller":"127.0.0.1:23090"}},)"
    R"("inbounds":[{"type":"mixed","tag":"in","listen":"127.0.0.1","listen_port":23080}],"outbounds":)";
const char *kHeadTun =
    R"({"log":{"level":"warn"},"dns":{"servers":[{"type":"local","tag":"dns-local"}],"final":"dns-local"},)"
    R"("experimental":{"clash_api":{"external_controller":"127.0.0.1:23090"}},)"
    R"("inbounds":[{"type":"tun","tag":"tun-in","address":["172.19.0.1/30","fdfe:dcba:9876::1/126"],)"
    R"("auto_route":true,"strict_route":true},{"type":"mixed","tag":"in","listen":"127.0.0.1","listen_port":23080}],"outbounds":)";

QByteArray tail(const QByteArray &finalTag)
{
    return R"(,"route":{"rules":[{"action":"sniff"},{"protocol":"dns","action":"hijack-dns"},)"
           R"({"ip_is_private":true,"outbound":"direct"}],"final":")" + finalTag +
           R"(","auto_detect_interface":true,"default_domain_resolver":{"server":"dns-local"}}})";
}

QByteArray expectedDocument(const QByteArray &outbounds, const QByteArray &finalTag, bool tun)
{
    return QByteArray(tun ? kHeadTun : kHeadNoTun) + outbounds + tail(finalTag);
}

// A served subscription: a selector over A, B and a DNS outbound, the two servers, the DNS
// outbound, a block outbound and a direct outbound.
const QByteArray kServed =
    R"({"log":{"level":"info"},"outbounds":[)"
    R"({"type":"selector","tag":"select","outbounds":["A","B","dns-out"]},)"
    R"({"type":"vless","tag":"A","server":"a.example","server_port":443,"uuid":"u-1"},)"
    R"({"type":"trojan","tag":"B","server":"b.example","server_port":8443,"password":"p"},)"
    R"({"type":"dns","tag":"dns-out"},{"type":"block","tag":"block"},{"type":"direct","tag":"direct"}]})";

// An external profile as the import assembles it.
const QByteArray kExternal =
    R"([{"type":"vless","tag":"t1","server":"one.example","server_port":443},)"
    R"({"type":"hysteria2","tag":"t2","server":"two.example","server_port":443},)"
    R"({"type":"selector","tag":"proxy","outbounds":["t1","t2","auto"],"default":"auto"},)"
    R"({"type":"urltest","tag":"auto","outbounds":["t1","t2"],"url":"https://check.example/204","interval":"3m0s"},)"
    R"({"type":"direct","tag":"direct"}])";

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

std::optional<QString> optText(const QString &s) { return s.isNull() ? std::nullopt : std::optional<QString>(s); }

} // namespace

class TestSingboxConfig : public QObject {
    Q_OBJECT
private slots:
    void withFmt_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no query") << QStringLiteral("https://s.example/s/tok") << QStringLiteral("https://s.example/s/tok?fmt=singbox");
        QTest::newRow("query") << QStringLiteral("https://s.example/s/tok?a=1") << QStringLiteral("https://s.example/s/tok?a=1&fmt=singbox");
        QTest::newRow("fmt present") << QStringLiteral("https://s.example/s/tok?fmt=clash") << QStringLiteral("https://s.example/s/tok?fmt=clash");
        QTest::newRow("fmt anywhere") << QStringLiteral("https://s.example/fmt=x/tok") << QStringLiteral("https://s.example/fmt=x/tok");
    }
    void withFmt()
    {
        QFETCH(QString, link);
        QFETCH(QString, expected);
        QCOMPARE(SingboxService::_withFmt(link), expected);
    }

    // A service subscription is fetched in sing-box form, cleaned, pointed at the selected
    // transport and written whole.
    void serviceSubscriptionWritten()
    {
        TunnelFixture fx;
        LocalHttpServer server;
        server.route(QStringLiteral("/s/tok"), LocalHttpServer::Response::json(kServed));

        const auto out = outcomeOf(SingboxService::_buildConfig(server.base() + QStringLiteral("/s/tok"), std::nullopt,
                                                                {}, QStringLiteral("B"), false));
        QCOMPARE(out.failure, QString());
        QCOMPARE(*out.value, QDir::toNativeSeparators(fx.runDir() + QStringLiteral("/config.json")));
        QVERIFY(QDir::isAbsolutePath(*out.value));

        const QByteArray outbounds =
            R"([{"type":"selector","tag":"select","outbounds":["A","B"],"default":"B"},)"
            R"({"type":"vless","tag":"A","server":"a.example","server_port":443,"uuid":"u-1"},)"
            R"({"type":"trojan","tag":"B","server":"b.example","server_port":8443,"password":"p"},)"
            R"({"type":"direct","tag":"direct"}])";
        QCOMPARE(readAll(*out.value), expectedDocument(outbounds, "select", false));

        const auto requests = server.requestsTo(QStringLiteral("/s/tok"));
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].query, QStringLiteral("fmt=singbox"));
        QCOMPARE(requests[0].header("user-agent"), QByteArray("sing-box"));
#ifndef Q_OS_WIN
        QCOMPARE(QFile::permissions(*out.value) & 0x0077, QFileDevice::Permissions());
        QCOMPARE(QFile::permissions(*out.value) & (QFileDevice::ReadOwner | QFileDevice::WriteOwner),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner);
#endif
    }

    void selection_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QStringList>("nodeTags");
        QTest::addColumn<QString>("selectedTag");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<QByteArray>("finalTag");

        const QByteArray servers = R"({"type":"vless","tag":"A"},{"type":"trojan","tag":"B"},)";
        const QByteArray twoSelectors = R"([{"type":"selector","tag":"s1","outbounds":["A","B"],"default":"A"},)"
                                        R"({"type":"urltest","tag":"u","outbounds":["A","B"]},)"
                                        R"({"type":"selector","tag":"s2","outbounds":["A","B","u"]},)" +
                                        servers + R"({"type":"direct","tag":"direct"}])";

        QTest::newRow("selected tag present: every selector defaults to it, urltest untouched")
            << twoSelectors << QStringList() << QStringLiteral("B")
            << R"([{"type":"selector","tag":"s1","outbounds":["A","B"],"default":"B"},)"
               R"({"type":"urltest","tag":"u","outbounds":["A","B"]},)"
               R"({"type":"selector","tag":"s2","outbounds":["A","B","u"],"default":"B"},)" +
                   servers + R"({"type":"direct","tag":"direct"}])"
            << QByteArray("s1");
        QTest::newRow("selected tag missing, node tags tried with urltest")
            << twoSelectors << QStringList{QStringLiteral("X"), QStringLiteral("B")} << QStringLiteral("Z")
            << R"([{"type":"selector","tag":"s1","outbounds":["A","B"],"default":"u"},)"
               R"({"type":"urltest","tag":"u","outbounds":["B"]},)"
               R"({"type":"selector","tag":"s2","outbounds":["A","B","u"],"default":"u"},)" +
                   servers + R"({"type":"direct","tag":"direct"}])"
            << QByteArray("s1");
        QTest::newRow("node tags without urltest: first kept tag")
            << R"([{"type":"selector","tag":"s1","outbounds":["A","B"]},)" + servers + R"({"type":"direct","tag":"direct"}])"
            << QStringList{QStringLiteral("X"), QStringLiteral("B"), QStringLiteral("A")} << QString()
            << R"([{"type":"selector","tag":"s1","outbounds":["A","B"],"default":"B"},)" + servers +
                   R"({"type":"direct","tag":"direct"}])"
            << QByteArray("s1");
        QTest::newRow("no node tag in the list: unchanged")
            << twoSelectors << QStringList{QStringLiteral("X")} << QString() << twoSelectors << QByteArray("s1");
        QTest::newRow("no selection: unchanged") << twoSelectors << QStringList() << QString() << twoSelectors
                                                 << QByteArray("s1");
        QTest::newRow("external profile, automatic transport")
            << kExternal << QStringList{QStringLiteral("t2")} << QString()
            << QByteArray(R"([{"type":"vless","tag":"t1","server":"one.example","server_port":443},)"
                          R"({"type":"hysteria2","tag":"t2","server":"two.example","server_port":443},)"
                          R"({"type":"selector","tag":"proxy","outbounds":["t1","t2","auto"],"default":"auto"},)"
                          R"({"type":"urltest","tag":"auto","outbounds":["t2"],"url":"https://check.example/204","interval":"3m0s"},)"
                          R"({"type":"direct","tag":"direct"}])")
            << QByteArray("proxy");
        QTest::newRow("external profile, chosen transport")
            << kExternal << QStringList() << QStringLiteral("t1")
            << QByteArray(R"([{"type":"vless","tag":"t1","server":"one.example","server_port":443},)"
                          R"({"type":"hysteria2","tag":"t2","server":"two.example","server_port":443},)"
                          R"({"type":"selector","tag":"proxy","outbounds":["t1","t2","auto"],"default":"t1"},)"
                          R"({"type":"urltest","tag":"auto","outbounds":["t1","t2"],"url":"https://check.example/204","interval":"3m0s"},)"
                          R"({"type":"direct","tag":"direct"}])")
            << QByteArray("proxy");
        QTest::newRow("no group: first outbound that is not direct")
            << QByteArray(R"([{"type":"direct","tag":"direct"},{"type":"vless","tag":"A"}])") << QStringList() << QString()
            << QByteArray(R"([{"type":"direct","tag":"direct"},{"type":"vless","tag":"A"}])") << QByteArray("A");
        QTest::newRow("only direct outbounds: the first one")
            << QByteArray(R"([{"type":"direct","tag":"d1"},{"type":"direct","tag":"direct"}])") << QStringList() << QString()
            << QByteArray(R"([{"type":"direct","tag":"d1"},{"type":"direct","tag":"direct"}])") << QByteArray("d1");
    }
    void selection()
    {
        QFETCH(QByteArray, input);
        QFETCH(QStringList, nodeTags);
        QFETCH(QString, selectedTag);
        QFETCH(QByteArray, expected);
        QFETCH(QByteArray, finalTag);
        TunnelFixture fx;
        const auto out = outcomeOf(SingboxService::_buildConfig(QStringLiteral("http://127.0.0.1:9/unused"),
                                                                QString::fromUtf8(input), nodeTags, optText(selectedTag), false));
        QCOMPARE(out.failure, QString());
        QCOMPARE(readAll(*out.value), expectedDocument(expected, finalTag, false));
    }

    void tun_data()
    {
        QTest::addColumn<bool>("tun");
        QTest::newRow("tun off") << false;
        QTest::newRow("tun on") << true;
    }
    void tun()
    {
        QFETCH(bool, tun);
        TunnelFixture fx;
        const auto out = outcomeOf(SingboxService::_buildDocument(QString(), QString::fromUtf8(kExternal), {}, std::nullopt, tun));
        QCOMPARE(out.failure, QString());
        QCOMPARE(QByteArray::fromStdString(out.value->dump()), expectedDocument(kExternal, "proxy", tun));
    }

    void failures_data()
    {
        QTest::addColumn<QByteArray>("external");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("served");
        QTest::newRow("external not JSON") << QByteArray("vless://x") << 0 << QByteArray();
        QTest::newRow("external not a list") << QByteArray(R"({"outbounds":[]})") << 0 << QByteArray();
        QTest::newRow("external item not an object") << QByteArray(R"([1])") << 0 << QByteArray();
        QTest::newRow("external empty list") << QByteArray("[]") << 0 << QByteArray();
        QTest::newRow("tag not text") << QByteArray(R"([{"type":"vless","tag":5}])") << 0 << QByteArray();
        QTest::newRow("service refuses") << QByteArray() << 403 << kServed;
        QTest::newRow("service body not JSON") << QByteArray() << 200 << QByteArray("vless://abc");
        QTest::newRow("service body without outbounds") << QByteArray() << 200 << QByteArray(R"({"log":{}})");
        QTest::newRow("service outbounds not a list") << QByteArray() << 200 << QByteArray(R"({"outbounds":{}})");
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
        server.route(QStringLiteral("/s/tok"), LocalHttpServer::Response::json(served, status));
        const QString link = status < 0 ? QStringLiteral("http://127.0.0.1:1/s/tok") : server.base() + QStringLiteral("/s/tok");
        const auto out = outcomeOf(SingboxService::_buildConfig(
            link, external.isEmpty() ? std::nullopt : std::optional<QString>(QString::fromUtf8(external)), {}, std::nullopt, false));
        QVERIFY2(out.failure.startsWith(QLatin1String("other: ")), qPrintable(out.failure));
        QVERIFY(!QFile::exists(fx.runDir() + QStringLiteral("/config.json")));
    }

    // An earlier file, readable by others, is replaced whole and becomes private.
    void replacesEarlierFile()
    {
        TunnelFixture fx;
        QDir().mkpath(fx.runDir());
        const QString path = fx.runDir() + QStringLiteral("/config.json");
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(100000, 'x'));
        }
        QFile::setPermissions(path, QFileDevice::Permissions(0x6644));
        const auto out = outcomeOf(SingboxService::_buildConfig(QString(), QString::fromUtf8(kExternal), {}, std::nullopt, false));
        QCOMPARE(out.failure, QString());
        QCOMPARE(readAll(path), expectedDocument(kExternal, "proxy", false));
        QCOMPARE(QDir(fx.runDir()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("config.json")});
#ifndef Q_OS_WIN
        QCOMPARE(QFile::permissions(path) & 0x0077, QFileDevice::Permissions());
#endif
    }
};

QTEST_GUILESS_MAIN(TestSingboxConfig)
#include "test_singbox_config.moc"
