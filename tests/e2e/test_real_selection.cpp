// Network namespaces of its own: QOVI_LINUX_ONLY.
// Choosing among servers through the real core: delays it measures, the urltest group stepping
// past a server that is down, and a change of node while connected landing on the other server.
#include "core/endpoints.h"
#include "core/preference_store.h"
#include "core/qovi_scope.h"
#include "features/connect/connect_controller.h"
#include "features/profile/profile_controller.h"
#include "features/servers/servers_controller.h"
#include "features/settings/settings_controller.h"
#include "support/await_within.h"
#include "support/fake_windows.h"
#include "support/lab_client.h"
#include "support/tunnel_fixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <nlohmann/json.hpp>

#include <memory>

namespace {

// The echo at /ip answers with the address a request came from, so this address or the next one in
// an answer tells which server carried it.
const QString kRemote = QString::fromLatin1(NetLab::kRemote);
const QString kRemoteAlt = QString::fromLatin1(NetLab::kRemoteAlt);
const QString kWeb = QStringLiteral("http://%1").arg(kRemote);

} // namespace

// The first two tests drive the command-line client through LabClient; the third builds the
// controllers in this process, because it has to change the node between two connects. They share
// the lab that initTestCase brings up, and each makes its own client. Which server was used is
// judged by the exit address the client reports and by what the web on the remote host saw.
class TestRealSelection : public LabTest {
    Q_OBJECT

    // The service's answer for a token: servers tagged "<name>-<CODE>-<transport>" as it names them,
    // in a selector and a urltest group, and a direct outbound.
    void serve(const QString &token, const QStringList &outbounds, const QStringList &tags)
    {
        QDir().mkpath(m_servers->webRoot() + QStringLiteral("/s"));
        // The token is the file's name under /s, which is how the client's request for it finds
        // this answer. The file is closed on return, so the text is on disk before a client asks.
        QFile f(m_servers->webRoot() + QStringLiteral("/s/") + token);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Tags a and b become "a","b": the join supplies the inner quotes and the two outer ones
        // are added here. The list must not be empty, or the groups would hold one member with an
        // empty name.
        const QString members = QLatin1Char('"') + tags.join(QStringLiteral("\",\"")) + QLatin1Char('"');
        // The three values go in by one call of arg, so a percent sign inside an outbound's text
        // is not taken for a place to fill.
        f.write(QStringLiteral(R"({"outbounds":[{"type":"selector","tag":"proxy","outbounds":[%1,"auto"]},)"
                               R"({"type":"urltest","tag":"auto","outbounds":[%1],"url":"%2"},%3,)"
                               R"({"type":"direct","tag":"direct"}]})")
                    .arg(members, LabServers::checkUrl(), outbounds.join(QLatin1Char(',')))
                    .toUtf8());
    }

private slots:
    void initTestCase()
    {
        // The text is the reason for a failure and empty on success. When this check fails, Qt
        // Test runs none of the tests below.
        const QString failure = bringUpLab();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    // The running core measures each node: a live one gets a delay, one whose server is down 999.
    void pingThroughCore()
    {
        // A node's id carries its place in the list, counted from 0: the first link becomes
        // ext-0-down, the second ext-1-live.
        const QString links = m_servers->deadTrojanLink(QStringLiteral("down")) + QLatin1Char('\n') +
                              m_servers->altTrojanLink(QStringLiteral("live"));
        LabClient client(*m_lab, *m_servers, RealCores::newest());
        // Connecting through the live node keeps the core running while the dead one is measured
        // beside it.
        QVERIFY2(client.connect(links, {QStringLiteral("--node"), QStringLiteral("ext-1-live")}), qPrintable(client.why()));
        QCOMPARE(client.connectedLine().value(2), kRemoteAlt);

        const NetLab::Run ping = client.cli({QStringLiteral("ping"), links, QStringLiteral("--through-core")});
        QVERIFY2(ping.exitCode == 0, ping.err.constData());
        QMap<QString, QString> result;
        for (const QByteArray &line : ping.out.split('\n')) {
            // A result line has four fields parted by tabs, the id first and the delay last. Other
            // lines, such as the empty piece after the last line break, are passed over.
            const QStringList f = QString::fromUtf8(line).split(QLatin1Char('\t'));
            if (f.size() == 4)
                result.insert(f[0], f[3]);
        }
        QCOMPARE(result.value(QStringLiteral("ext-0-down")), QStringLiteral("unreachable"));
        const QString live = result.value(QStringLiteral("ext-1-live"));
        QVERIFY2(live.endsWith(QLatin1String(" ms")), ping.out.constData());
        const int ms = live.section(QLatin1Char(' '), 0, 0).toInt();
        // The bounds shut out both false numbers: 0, which toInt gives for text it cannot read,
        // and 999, the mark of a dead node. "42 ms" gives 42 and passes.
        QVERIFY2(ms >= 1 && ms <= 998, qPrintable(live));

        // Another local program cannot read the connections or switch the selector: the core
        // demands the secret the client gave it.
        QFile config(client.dataRoot() + QStringLiteral("/run/config.json"));
        QVERIFY(config.open(QIODevice::ReadOnly));
        // If the key were missing, get would throw on the null value, so a config without a secret
        // cannot pass as one with an empty secret.
        const QByteArray secret = QByteArray::fromStdString(
            nlohmann::json::parse(config.readAll().toStdString())["experimental"]["clash_api"]["secret"].get<std::string>());
        QCOMPARE(secret.size(), 32);
        // Asks the selector "proxy" to switch to the node "down" and returns the HTTP status
        // alone, since curl throws the body away. An empty bearer sends no Authorization header.
        auto put = [this](const QByteArray &bearer) {
            QStringList args = {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                                QStringLiteral("-w"), QStringLiteral("%{http_code}"), QStringLiteral("-X"),
                                QStringLiteral("PUT"), QStringLiteral("--data"), QStringLiteral(R"({"name":"down"})"),
                                QStringLiteral("http://127.0.0.1:%1/proxies/proxy").arg(kControlPort)};
            if (!bearer.isEmpty())
                args << QStringLiteral("-H") << QStringLiteral("Authorization: Bearer ") + QString::fromLatin1(bearer);
            return m_lab->run(QString(), QStringLiteral("curl"), args).out;
        };
        QCOMPARE(curlGet(*m_lab, QStringLiteral("http://127.0.0.1:%1/connections").arg(kControlPort), false).body,
                 QByteArray(R"({"message":"Unauthorized"})" "\n"));
        QCOMPARE(put({}), QByteArray("401"));
        // A wrong secret must be refused just as a missing one is. Both refusals come before the
        // accepted request, while the selector still stands on the live node.
        QCOMPARE(put("not-" + secret), QByteArray("401"));

        // With it, a request goes to the server that is down: the core's complaint reaches its
        // log as plain text.
        QCOMPARE(put(secret), QByteArray("204"));
        // Had the switch not taken effect, this request would still leave by the live server and
        // show its address.
        QVERIFY(curlGet(*m_lab, kWeb + QStringLiteral("/ip"), true, 5000).body.trimmed() != kRemoteAlt.toUtf8());
        QVERIFY(client.disconnect());

        QFile log(client.dataRoot() + QStringLiteral("/run/singbox.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QByteArray text = log.readAll();
        QVERIFY2(text.contains("ERROR") && text.contains(":4999"), text.constData());
        // The escape byte begins a terminal colour code; its absence is what makes the log plain
        // text.
        QVERIFY2(!text.contains('\x1b'), text.constData());
    }

    // "Авто" for a node whose first transport's server is down: the group takes the live one.
    void autoStepsPastDeadServer()
    {
        // Both tags begin with de-NL, so they are two transports of one node. The first outbound
        // is the dead one, so a client that simply took the first would fail to connect.
        serve(QStringLiteral("auto-token"),
              {m_servers->trojanOutbound(QStringLiteral("de-NL-trojan"), false, true),
               m_servers->trojanOutbound(QStringLiteral("de-NL-vless"), true, false)},
              {QStringLiteral("de-NL-trojan"), QStringLiteral("de-NL-vless")});
        LabClient client(*m_lab, *m_servers, RealCores::newest());
        QVERIFY2(client.connect(QStringLiteral("auto-token")), qPrintable(client.why()));
        QCOMPARE(client.connectedLine().value(2), kRemoteAlt);
        const Fetched ip = curlGet(*m_lab, kWeb + QStringLiteral("/ip"), true);
        QCOMPARE(ip.body.trimmed(), kRemoteAlt.toUtf8());
        QVERIFY(client.disconnect());
    }

    // Another node while connected: the client reconnects and the web sees the other server.
    void nodeChangeWhileConnected()
    {
        serve(QStringLiteral("two-nodes"),
              {m_servers->trojanOutbound(QStringLiteral("de-NL-trojan"), false, false),
               m_servers->trojanOutbound(QStringLiteral("de-PL-trojan"), true, false)},
              {QStringLiteral("de-NL-trojan"), QStringLiteral("de-PL-trojan")});
        TunnelFixture fx;
        // QFile::copy does not make folders, so the core's folder has to exist first.
        QDir().mkpath(fx.root() + QStringLiteral("/core"));
        QVERIFY(QFile::copy(RealCores::newest().path, fx.corePath()));
        // Set before the core starts, because a child process takes its environment at launch; the
        // lab's certificate is then accepted.
        qputenv("SSL_CERT_FILE", m_servers->certFile().toUtf8());

        QoviScope scope;
        // The replacements are placed before the first controller is read, so that the controllers
        // work with them.
        scope.place<PreferenceStore>(PreferenceStore::inMemory());
        scope.place<Endpoints>(std::make_unique<Endpoints>(m_servers->endpoints()));
        scope.place<ProgramRunner>(std::make_unique<FakeWindows>());
        scope.read<SettingsController>().setRouting(false);
        ServersController &servers = scope.read<ServersController>();
        awaitWithin(scope.read<ProfileController>().importToken(QStringLiteral("two-nodes"), false), 60, "importToken");
        QTRY_COMPARE_WITH_TIMEOUT(servers.current().nodes.size(), 2, 10000);
        // The id is the tag's code in lower case: de-NL-trojan gives nl, de-PL-trojan gives pl.
        servers.select(QStringLiteral("nl"));

        ConnectController &connect = scope.read<ConnectController>();
        connect.toggle();
        QTRY_COMPARE_WITH_TIMEOUT(connect.current().status, VpnStatus::connected, 30000);
        QCOMPARE(connect.current().exitIp, std::optional<QString>(kRemote));

        QTest::qWait(300); // the web's log of the first connect read in whole
        // The count is a mark in the log: mid(seen) below leaves out callers from the first
        // connect, which came from the other address.
        const qsizetype seen = m_servers->webCallers(QStringLiteral("/ip")).size();
        servers.select(QStringLiteral("pl"));
        // The status must have changed by the time select returns. Otherwise the wait below could
        // be met by the old connection's status.
        QCOMPARE(connect.current().status, VpnStatus::connecting);
        QTRY_COMPARE_WITH_TIMEOUT(connect.current().status, VpnStatus::connected, 30000);
        QCOMPARE(connect.current().exitIp, std::optional<QString>(kRemoteAlt));
        QCOMPARE(curlGet(*m_lab, kWeb + QStringLiteral("/ip"), true).body.trimmed(), kRemoteAlt.toUtf8());
        // Waiting for the new address comes first: it shows the log has caught up, so the old
        // address's absence on the next line means something.
        QTRY_VERIFY(m_servers->webCallers(QStringLiteral("/ip")).mid(seen).contains(kRemoteAlt));
        QVERIFY(!m_servers->webCallers(QStringLiteral("/ip")).mid(seen).contains(kRemote));

        // On a connected client toggle disconnects; an empty text means that it reported no
        // failure.
        QCOMPARE(failureOf(connect.toggle()), QString());
        QTRY_COMPARE_WITH_TIMEOUT(LabClient::coresRunning(fx.corePath()), 0, 5000);
        qunsetenv("SSL_CERT_FILE");
    }
};

QTEST_GUILESS_MAIN(TestRealSelection)
#include "test_real_selection.moc"
