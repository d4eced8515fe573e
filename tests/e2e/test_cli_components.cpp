/*
 * Checks listing and installing components by running the command-line program as a child process,
 * while this process serves the releases. The test slots run in declaration order and share one
 * data folder, so they depend on each other: the first listing needs an empty folder, the installs
 * fill it, and the later slots read what they left. The last slot replaces one repository's answer
 * with an error, so a slot that needs the normal answer has to come before it.
 */
#include "support/archive_builder.h"
#include "support/fake_github.h"
#include "support/local_http_server.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

struct CliRun {
    // Stays at -1 when the program is not found, which matches none of the exit codes expected
    // below.
    int exitCode = -1;
    QString out;
    QString err;
};

// A file that cannot be opened reads as empty, so comparing it with expected content fails.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// Runs the real qovi-cli against a local GitHub and a private data folder.
class TestCliComponents : public QObject {
    Q_OBJECT

    QTemporaryDir m_data;
    LocalHttpServer m_server;
    // Takes a reference to m_server, which therefore has to be declared, and so constructed,
    // first.
    FakeGithub m_github{m_server};
    QByteArray m_coreArchive;
    QByteArray m_geoip = QByteArray(2 * 1024 * 1024, 'i');

    QString root() const { return m_data.path() + QStringLiteral("/QOVI"); }

    CliRun cli(const QStringList &arguments)
    {
        CliRun result;
        const QString program = qEnvironmentVariable("QOVI_BIN_DIR") + QStringLiteral("/qovi-cli");
        if (!QFileInfo(program).isExecutable()) {
            qWarning("qovi-cli not found at %s", qPrintable(program));
            return result;
        }
        QProcess process;
        // Starts from the inherited environment so the child keeps its usual variables; the
        // entries below redirect its folders and its API address.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_data.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_data.path() + QStringLiteral("/config"));
        env.insert(QStringLiteral("QOVI_GITHUB_API"), m_server.base());
        process.setProcessEnvironment(env);
        // Created before the start, so the finished signal cannot slip by unrecorded.
        QSignalSpy done(&process, &QProcess::finished);
        process.start(program, arguments);
        // The event loop keeps turning while waiting, so the local server answers.
        if (!done.wait(60000))
            process.kill();
        // exitCode means something only after a normal exit, so a crash is reported as -1.
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = QString::fromUtf8(process.readAllStandardOutput());
        result.err = QString::fromUtf8(process.readAllStandardError());
        return result;
    }

    static QString rowOf(const QString &table, const QString &label)
    {
        // The first line that begins with the label wins. simplified() turns the runs of spaces
        // that align the columns into single ones, so the expected rows do not depend on column
        // widths; without a match the result is an empty string.
        for (const QString &line : table.split(QLatin1Char('\n')))
            if (line.startsWith(label))
                return line.simplified();
        return {};
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_data.isValid());
        m_coreArchive = ArchiveBuilder(ArchiveBuilder::Format::TarGz)
                            .file(QStringLiteral("sing-box-1.12.0-linux-amd64/sing-box"), "#!/bin/sh\necho core-1.12.0\n")
                            .build();
        // The legacy archive is listed first and has no digest. If it were picked, installEach
        // would not get "core-1.12.0" from the installed program.
        m_github.release(QStringLiteral("SagerNet/sing-box"), QStringLiteral("v1.12.0"),
                         {{QStringLiteral("sing-box-1.12.0-linux-amd64-legacy.tar.gz"), "legacy", std::nullopt},
                          {QStringLiteral("sing-box-1.12.0-linux-amd64.tar.gz"), m_coreArchive, FakeGithub::digestOf(m_coreArchive)}});
        m_github.release(QStringLiteral("SagerNet/sing-geoip"), QStringLiteral("202501"),
                         {{QStringLiteral("geoip.db"), m_geoip, FakeGithub::digestOf(m_geoip)}});
        // The digest belongs to other bytes than the asset "site", so checking this download has
        // to fail.
        m_github.release(QStringLiteral("SagerNet/sing-geosite"), QStringLiteral("202502"),
                         {{QStringLiteral("geosite.db"), "site", FakeGithub::digestOf("something else")}});
    }

    void componentsBeforeInstalling()
    {
        const CliRun run = cli({QStringLiteral("components")});
        QCOMPARE(run.exitCode, 0);
        // After the label come the installed tag, the tag on offer and a yes or no. A dash stands
        // for a missing tag, here the installed one.
        QCOMPARE(rowOf(run.out, QString::fromUtf8("Ядро sing-box")), QString::fromUtf8("Ядро sing-box — v1.12.0 нет"));
        QCOMPARE(rowOf(run.out, QString::fromUtf8("База GeoIP")), QString::fromUtf8("База GeoIP — 202501 нет"));
        QCOMPARE(rowOf(run.out, QString::fromUtf8("База GeoSite")), QString::fromUtf8("База GeoSite — 202502 нет"));
        QVERIFY(run.out.startsWith(QString::fromUtf8("Компонент")));
    }

    void installEach()
    {
        const CliRun geoip = cli({QStringLiteral("install"), QStringLiteral("geoip")});
        QCOMPARE(geoip.exitCode, 0);
        // Progress goes to standard error, which keeps it out of the regular output.
        QVERIFY2(geoip.err.contains(QStringLiteral("100%")), qPrintable(geoip.err));
        QCOMPARE(readAll(root() + QStringLiteral("/geo/geoip.db")), m_geoip);

        const CliRun core = cli({QStringLiteral("install"), QStringLiteral("core")});
        QCOMPARE(core.exitCode, 0);
        QProcess installed;
        // Running the file shows that it was unpacked from the archive under its plain name and
        // made executable, which comparing bytes would not.
        installed.start(root() + QStringLiteral("/core/sing-box"), QStringList());
        QVERIFY(installed.waitForFinished(10000));
        QCOMPARE(installed.readAllStandardOutput(), QByteArray("core-1.12.0\n"));

        // The database's digest does not match: nothing installed, a Russian error, non-zero exit.
        const CliRun geosite = cli({QStringLiteral("install"), QStringLiteral("geosite")});
        QCOMPARE(geosite.exitCode, 1);
        QVERIFY2(geosite.err.contains(QString::fromUtf8("Ошибка загрузки")), qPrintable(geosite.err));
        // A failed check must not leave the downloaded file in place.
        QVERIFY(!QFileInfo::exists(root() + QStringLiteral("/geo/geosite.db")));

        // The core's checksum is remembered beside its tag.
        const QByteArray sha =
            QCryptographicHash::hash(readAll(root() + QStringLiteral("/core/sing-box")), QCryptographicHash::Sha256).toHex();
        // Compared byte for byte, so the key order counts too: geoip before core, as they were
        // installed. The failed geosite has no entry, and the checksum is that of the unpacked
        // program, not of the archive.
        QCOMPARE(readAll(root() + QStringLiteral("/installed.json")),
                 QByteArray("{\"geoip\":\"202501\",\"core\":\"v1.12.0\",\"core_sha256\":\"" + sha + "\"}"));
        // The unpacked program is the single entry, so neither the archive nor its versioned
        // folder stays behind.
        QCOMPARE(QDir(root() + QStringLiteral("/core")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("sing-box")});
    }

    void componentsAfterInstalling()
    {
        const CliRun run = cli({QStringLiteral("components")});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(rowOf(run.out, QString::fromUtf8("Ядро sing-box")), QString::fromUtf8("Ядро sing-box v1.12.0 v1.12.0 да"));
        QCOMPARE(rowOf(run.out, QString::fromUtf8("База GeoIP")), QString::fromUtf8("База GeoIP 202501 202501 да"));
        // The failed install left no tag behind, so this row is the same as before installing.
        QCOMPARE(rowOf(run.out, QString::fromUtf8("База GeoSite")), QString::fromUtf8("База GeoSite — 202502 нет"));
    }

    void failuresExitNonZero()
    {
        // From here on the geoip repository answers with 403, while the other two still answer
        // normally.
        m_github.answer(QStringLiteral("SagerNet/sing-geoip"), LocalHttpServer::Response::json("{\"message\":\"rate limit\"}", 403));
        const CliRun check = cli({QStringLiteral("components")});
        QCOMPARE(check.exitCode, 1);
        QVERIFY(check.err.contains(QString::fromUtf8("База GeoIP: Не удалось проверить")));
        // The installed tag is still shown because the failure concerns the tag on offer. The
        // table is printed even though the exit code is 1.
        QCOMPARE(rowOf(check.out, QString::fromUtf8("База GeoIP")), QString::fromUtf8("База GeoIP 202501 — нет"));

        const CliRun install = cli({QStringLiteral("install"), QStringLiteral("geoip")});
        QCOMPARE(install.exitCode, 1);
        QVERIFY(install.err.contains(QString::fromUtf8("Не удалось проверить")));
        // The failed install must leave the earlier database untouched.
        QCOMPARE(readAll(root() + QStringLiteral("/geo/geoip.db")), m_geoip);

        // An unknown component name gives 2, apart from the 1 of a failed check or download.
        QCOMPARE(cli({QStringLiteral("install"), QStringLiteral("everything")}).exitCode, 2);
    }
};

// Provides an event loop without needing a display; the local server and the signal spy depend on
// that loop.
QTEST_GUILESS_MAIN(TestCliComponents)
#include "test_cli_components.moc"
