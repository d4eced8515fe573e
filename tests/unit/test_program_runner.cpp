/*
 * Starts actual child processes through ProcessRunner and checks what the returned ProgramResult
 * says about starting, finishing and the exit code. The proxy test goes a step further:
 * SingboxService::clearStaleProxy calls the runner, which starts shell scripts written to a
 * temporary folder. Those scripts keep their registry values and a call log as plain files, and
 * the test reads these back afterwards. PATH and FAKE_REG_DIR carry the setup to the child
 * processes, so both must be set before the call. The last test checks how full paths of system
 * programs are built.
 */
#include "data/tunnel/singbox_service.h"
#include "platform/program_runner.h"
#include "platform/system_programs.h"
#include "support/await_within.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

// QVERIFY returns from this helper only, so a failed open is recorded while the caller carries on.
// The file is closed before it is made executable, so the whole script is on disk before anything
// starts it.
void writeScript(const QString &path, const QByteArray &body)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("#!/bin/sh\n" + body);
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// A file that can't be opened reads as an empty string, so a missing one shows up as a mismatch in
// the caller's QCOMPARE.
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
#ifdef Q_OS_WIN
        QSKIP("runs POSIX shell programs");
#endif
        ProcessRunner runner;
        // After `sh -c script`, the next argument becomes $0, so "sh" is not part of "$@". printf
        // repeats its format for the two that remain, giving `a b|` and then `$HOME;x|`.
        const ProgramResult r = awaitWithin(runner.run(
            QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("printf '%s|' \"$@\"; exit 3"),
                                        QStringLiteral("sh"), QStringLiteral("a b"), QStringLiteral("$HOME;x")}),
                                        30, "runner.run");
        QVERIFY(r.started && r.finished);
        QCOMPARE(r.exitCode, 3);
        QVERIFY(!r.succeeded());
        QCOMPARE(r.output, QStringLiteral("a b|$HOME;x|")); // no shell ever sees the arguments
    }

    void missingProgramDoesNotStart()
    {
        ProcessRunner runner;
        const ProgramResult r = awaitWithin(runner.run(QStringLiteral("qovi-no-such-program"), {}), 30, "runner.run");
        QVERIFY(!r.started);
        QVERIFY(!r.ran());
    }

    void programPastItsLimitIsEnded()
    {
#ifdef Q_OS_WIN
        QSKIP("runs POSIX shell programs");
#endif
        // The 300 ms limit is far below the 30 seconds the program sleeps, so it can't end by
        // itself in time.
        ProcessRunner runner(std::chrono::milliseconds(300));
        const ProgramResult r = awaitWithin(runner.run(QStringLiteral("sleep"), {QStringLiteral("30")}),
                                            30, "runner.run");
        QVERIFY(r.started);
        QVERIFY(!r.finished);
    }

    void clearsStaleProxyThroughRealPrograms()
    {
#ifdef Q_OS_WIN
        QSKIP("runs POSIX shell programs");
#endif
        QTemporaryDir bin;
        // $1 is the verb, $4 the value name, $6 the type and $8 the data. Each value is a file
        // named after it, holding type, four spaces and data; querying a missing one exits with 1.
        // Query output has CRLF line ends, a blank line and a key line before the value.
        writeScript(bin.filePath(QStringLiteral("reg")),
                    "echo \"$1 $4 $8\" >> \"$FAKE_REG_DIR/log\"\n"
                    "case \"$1\" in\n"
                    "  query) [ -f \"$FAKE_REG_DIR/$4\" ] || exit 1\n"
                    "         printf '\\r\\nHKEY_CURRENT_USER\\\\Software\\r\\n    %s    %s\\r\\n' \"$4\" \"$(cat \"$FAKE_REG_DIR/$4\")\" ;;\n"
                    "  add) printf '%s    %s' \"$6\" \"$8\" > \"$FAKE_REG_DIR/$4\" ;;\n"
                    "esac\n");
        // "refresh " takes 8 of the 20 bytes, leaving 12 of the fifth argument. The cut also drops
        // the newline, hence the second echo.
        writeScript(bin.filePath(QStringLiteral("powershell")), "echo \"refresh $5\" | head -c 20 >> \"$FAKE_REG_DIR/log\"\necho >> \"$FAKE_REG_DIR/log\"\n");
        QTemporaryDir reg;
        // Only ProxyServer is seeded, so a ProxyEnable file can exist later only if the `add`
        // branch wrote it.
        QFile server(reg.filePath(QStringLiteral("ProxyServer")));
        QVERIFY(server.open(QIODevice::WriteOnly));
        server.write("REG_SZ    127.0.0.1:23080");
        server.close();

        const QByteArray oldPath = qgetenv("PATH");
        // The script folder goes first so that its programs win the lookup; the old entries stay
        // because the scripts need cat and head.
        qputenv("PATH", bin.path().toLocal8Bit() + ':' + oldPath);
        qputenv("FAKE_REG_DIR", reg.path().toLocal8Bit());
        // The real runner, placed as Windows' would be: the registry is chosen by the platform,
        // and these programs answer for Windows' own.
        struct WindowsRunner : ProcessRunner {
            bool windows() const override { return true; }
        };
        awaitWithin(SingboxService::clearStaleProxy(std::make_shared<WindowsRunner>()),
                    30, "SingboxService::clearStaleProxy");
        // The environment belongs to the whole process, so later tests would otherwise search the
        // script folder too.
        qputenv("PATH", oldPath);

        QCOMPARE(readAll(reg.filePath(QStringLiteral("ProxyEnable"))), QStringLiteral("REG_DWORD    0"));
        // The log fixes the order: query, add, refresh. The query line ends in a blank because
        // that call has no eighth argument.
        QCOMPARE(readAll(reg.filePath(QStringLiteral("log"))),
                 QStringLiteral("query ProxyServer \nadd ProxyEnable 0\nrefresh $s='[DllImpo\n"));
    }

    void systemProgramsByFullPath_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("path");
        const QString sys = QStringLiteral("C:\\Windows\\System32");
        QTest::newRow("reg") << sys << QStringLiteral("reg") << QStringLiteral("C:\\Windows\\System32\\reg.exe");
        QTest::newRow("whoami, folder ending in a separator")
            << QStringLiteral("D:\\WINNT\\system32\\") << QStringLiteral("whoami")
            << QStringLiteral("D:\\WINNT\\system32\\whoami.exe");
        QTest::newRow("powershell in its own folder")
            << sys << QStringLiteral("powershell")
            << QStringLiteral("C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");
    }

    void systemProgramsByFullPath()
    {
        QFETCH(QString, folder);
        QFETCH(QString, name);
        QFETCH(QString, path);
        QCOMPARE(systemProgramIn(folder, name), path);
#ifdef Q_OS_WIN
        // The real system folder: the program is there, and never a name left to PATH.
        const QFileInfo real(systemProgram(name));
        QVERIFY2(real.isAbsolute() && real.isFile(), qPrintable(real.filePath()));
        // Only the file name is compared, without case, since the real system folder may differ
        // from the one in the row.
        QCOMPARE(real.fileName().toLower(), QFileInfo(path).fileName().toLower());
#else
        QCOMPARE(systemProgram(name), name); // stand-ins on PATH play these programs here
#endif
    }
};

QTEST_GUILESS_MAIN(TestProgramRunner)
#include "test_program_runner.moc"
