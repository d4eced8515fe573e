#include "data/tunnel/singbox_service.h"
#include "platform/program_runner.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

void writeScript(const QString &path, const QByteArray &body)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n" + body);
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QString readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

// The real runner with real programs; the system-proxy logic runs against fake `reg` and
// `powershell` programs found on PATH, as on Windows.
class TestProgramRunner : public QObject {
    Q_OBJECT
private slots:
    void runsWithSeparateArguments()
    {
        ProcessRunner runner;
        const ProgramResult r = QCoro::waitFor(runner.run(
            QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("printf '%s|' \"$@\"; exit 3"),
                                        QStringLiteral("sh"), QStringLiteral("a b"), QStringLiteral("$HOME;x")}));
        QVERIFY(r.started && r.finished);
        QCOMPARE(r.exitCode, 3);
        QVERIFY(!r.succeeded());
        QCOMPARE(r.output, QStringLiteral("a b|$HOME;x|")); // no shell ever sees the arguments
    }

    void missingProgramDoesNotStart()
    {
        ProcessRunner runner;
        const ProgramResult r = QCoro::waitFor(runner.run(QStringLiteral("qovi-no-such-program"), {}));
        QVERIFY(!r.started);
        QVERIFY(!r.ran());
    }

    void programPastItsLimitIsEnded()
    {
        ProcessRunner runner(std::chrono::milliseconds(300));
        const ProgramResult r = QCoro::waitFor(runner.run(QStringLiteral("sleep"), {QStringLiteral("30")}));
        QVERIFY(r.started);
        QVERIFY(!r.finished);
    }

    void clearsStaleProxyThroughRealPrograms()
    {
        QTemporaryDir bin;
        writeScript(bin.filePath(QStringLiteral("reg")),
                    "echo \"$1 $4 $8\" >> \"$FAKE_REG_DIR/log\"\n"
                    "case \"$1\" in\n"
                    "  query) [ -f \"$FAKE_REG_DIR/$4\" ] || exit 1\n"
                    "         printf '\\r\\nHKEY_CURRENT_USER\\\\Software\\r\\n    %s    %s\\r\\n' \"$4\" \"$(cat \"$FAKE_REG_DIR/$4\")\" ;;\n"
                    "  add) printf '%s    %s' \"$6\" \"$8\" > \"$FAKE_REG_DIR/$4\" ;;\n"
                    "esac\n");
        writeScript(bin.filePath(QStringLiteral("powershell")), "echo \"refresh $5\" | head -c 20 >> \"$FAKE_REG_DIR/log\"\necho >> \"$FAKE_REG_DIR/log\"\n");
        QTemporaryDir reg;
        QFile server(reg.filePath(QStringLiteral("ProxyServer")));
        QVERIFY(server.open(QIODevice::WriteOnly));
        server.write("REG_SZ    127.0.0.1:23080");
        server.close();

        const QByteArray oldPath = qgetenv("PATH");
        qputenv("PATH", bin.path().toLocal8Bit() + ':' + oldPath);
        qputenv("FAKE_REG_DIR", reg.path().toLocal8Bit());
        QCoro::waitFor(SingboxService::clearStaleProxy(std::make_shared<ProcessRunner>()));
        qputenv("PATH", oldPath);

        QCOMPARE(readAll(reg.filePath(QStringLiteral("ProxyEnable"))), QStringLiteral("REG_DWORD    0"));
        QCOMPARE(readAll(reg.filePath(QStringLiteral("log"))),
                 QStringLiteral("query ProxyServer \nadd ProxyEnable 0\nrefresh $s='[DllImpo\n"));
    }
};

QTEST_GUILESS_MAIN(TestProgramRunner)
#include "test_program_runner.moc"
