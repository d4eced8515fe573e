// The Kill Switch's nftables ruleset: only parsed addresses reach it, and the real nft accepts
// it (checked with -c, nothing applied). QOVI_LINUX_ONLY: nft is Linux's.
#include "platform/kill_switch_firewall.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class TestKillSwitchRules : public QObject {
    Q_OBJECT
private slots:
    void onlyAddressesReachTheRules_data()
    {
        QTest::addColumn<QStringList>("servers");
        QTest::addColumn<QString>("v4");
        QTest::addColumn<QString>("v6");
        // Each row names the address set expected for each family. An empty string means the
        // ruleset may hold no set for that family.
        QTest::newRow("IPv4") << QStringList{QStringLiteral("203.0.113.1"), QStringLiteral("198.51.100.7")}
                              << QStringLiteral("{ 203.0.113.1, 198.51.100.7 }") << QString();
        // An interface scope does not belong in the set, so fe80::1%eth0 has to come out as
        // fe80::1.
        QTest::newRow("IPv6, scope dropped")
            << QStringList{QStringLiteral("2001:db8::1"), QStringLiteral("fe80::1%eth0")} << QString()
            << QStringLiteral("{ 2001:db8::1, fe80::1 }");
        QTest::newRow("both") << QStringList{QStringLiteral("203.0.113.1"), QStringLiteral("2001:db8::1")}
                              << QStringLiteral("{ 203.0.113.1 }") << QStringLiteral("{ 2001:db8::1 }");
        QTest::newRow("words a server field may hold")
            << QStringList{QStringLiteral("203.0.113.1 } accept; chain x {"), QStringLiteral("example.com"),
                           QStringLiteral("203.0.113.9")}
            << QStringLiteral("{ 203.0.113.9 }") << QString();
        QTest::newRow("none") << QStringList() << QString() << QString();
    }
    void onlyAddressesReachTheRules()
    {
        QFETCH(QStringList, servers);
        QFETCH(QString, v4);
        QFETCH(QString, v6);
        const QString rules = KillSwitchFirewall::nftRuleset({servers, QString(), QString()});
        // Gives the first line holding the needle, or an empty string if there is none, which then
        // equals the empty set expected of an unused family.
        const auto lineWith = [&rules](const QString &needle) {
            for (const QString &line : rules.split(QLatin1Char('\n')))
                if (line.contains(needle))
                    return line.trimmed();
            return QString();
        };
        QCOMPARE(lineWith(QStringLiteral(" ip daddr")).section(QStringLiteral("daddr "), 1).section(QStringLiteral(" accept"), 0, 0), v4);
        QCOMPARE(lineWith(QStringLiteral(" ip6 daddr")).section(QStringLiteral("daddr "), 1).section(QStringLiteral(" accept"), 0, 0), v6);
        QVERIFY(!rules.contains(QStringLiteral("chain x")));
        QVERIFY(!rules.contains(QStringLiteral("example.com")));

        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("rules.nft"));
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(rules.toUtf8());
        // Closing flushes the buffered text; nft, a separate process, reads the file from disk.
        out.close();
        QProcess nft;
        nft.start(QStringLiteral("/usr/sbin/nft"), {QStringLiteral("-c"), QStringLiteral("-f"), file});
        QVERIFY2(nft.waitForFinished(20000), "nft did not finish");
        // The message joins nft's complaint and the whole ruleset, so the position it names can be
        // looked up.
        QVERIFY2(nft.exitStatus() == QProcess::NormalExit && nft.exitCode() == 0,
                 qPrintable(QString::fromUtf8(nft.readAllStandardError()) + rules));
    }
};

QTEST_MAIN(TestKillSwitchRules)
#include "test_kill_switch_rules.moc"
