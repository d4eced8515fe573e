/*
 * Starts the built qovi-cli as a child process and checks exit code and both output streams for
 * the version, help and misuse cases.
 */
#include <QProcess>
#include <QTest>

// The command-line client as a user runs it.
class TestCli : public QObject {
    Q_OBJECT
private:
    struct Run {
        int code;
        QString out;
        QString err;
    };
    // A program that fails to start or is still running after 30 seconds gives code -1, which no
    // test here accepts. QOVI_BIN_DIR must name the folder with the binary.
    static Run cli(const QStringList &args)
    {
        QProcess p;
        p.start(qEnvironmentVariable("QOVI_BIN_DIR") + QStringLiteral("/qovi-cli"), args);
        if (!p.waitForFinished(30000))
            return {-1, {}, {}};
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
    }

private slots:
    void version()
    {
        const Run r = cli({QStringLiteral("--version")});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, QStringLiteral("qovi-cli %1\n").arg(QStringLiteral(QOVI_VERSION)));
    }

    void help()
    {
        const Run r = cli({QStringLiteral("--help")});
        QCOMPARE(r.code, 0);
        QVERIFY(r.out.startsWith(QStringLiteral("Usage: qovi-cli")));
        QVERIFY(r.err.isEmpty());
    }

    void misuse_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("no command") << QStringList();
        QTest::newRow("unknown command") << QStringList{QStringLiteral("frobnicate")};
    }
    // Misuse means code 2 with the message on the error stream only, so a script reading standard
    // output gets nothing.
    void misuse()
    {
        QFETCH(QStringList, args);
        const Run r = cli(args);
        QCOMPARE(r.code, 2);
        QVERIFY(r.out.isEmpty());
        QVERIFY(!r.err.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestCli)
#include "test_cli.moc"
