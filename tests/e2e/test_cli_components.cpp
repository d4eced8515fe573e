/*
 * Runs the qovi-cli binary as a child process against a fake GitHub served from the test's own
 * process, and checks listing, installing and rolling back components. Results are judged by exit
 * codes, by both output streams and by the files left under the data folder. The slots share that
 * folder and the fake's releases and run in declaration order, each building on what the previous
 * ones installed. A slot moved or run alone would therefore start from a state it does not expect.
 */
#include "support/archive_builder.h"
#include "support/fake_github.h"
#include "support/local_http_server.h"
#include "support/real_core.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The initial exit code of -1 stays when the program is not found, so such a run cannot match the
// 0, 1 or 2 that the tests expect.
struct CliRun {
    int exitCode = -1;
    QString out;
    QString err;
};

// A file that cannot be opened gives an empty array, just as an empty file does.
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
    // Declared ahead of m_github, which is constructed from it; members are initialised in
    // declaration order.
    LocalHttpServer m_server;
    FakeGithub m_github{m_server};
    // 2 MiB of one repeated byte, compared with the installed file after the install and again
    // after a later failed one.
    QByteArray m_geoip = QByteArray(2 * 1024 * 1024, 'i');

    // Both cores are filled in by initTestCase() from the real binaries; the older is offered and
    // installed first, the newer only in updateThenRollBack().
    RealCore m_old;
    RealCore m_new;

    QString root() const { return m_data.path() + QStringLiteral("/QOVI"); }
    QString exe() const { return root() + QStringLiteral("/core/sing-box"); }
    // Release tags carry a "v" that the bare version lacks, and the listing, the manifest and the
    // messages are expected to show the tag.
    static QString tagOf(const RealCore &core) { return QStringLiteral("v") + core.version; }

    // The release of `version` as SagerNet lays it out: the binary in a versioned folder.
    void offerCore(const QString &version, const QByteArray &binary)
    {
        // For version 9.9.9 the binary sits at sing-box-9.9.9-linux-amd64/sing-box inside the
        // archive, so the install has to find it below a folder whose name changes with each
        // release.
        const QString folder = QStringLiteral("sing-box-%1-linux-amd64/").arg(version);
        const QByteArray archive = ArchiveBuilder(ArchiveBuilder::Format::TarGz)
                                       .dir(folder)
                                       .file(folder + QStringLiteral("sing-box"), binary, 0755)
                                       .build();
        // The legacy asset is listed first, has no digest and is not a real archive. Taking the
        // first asset, or one that merely shares the start of the name, would make the install
        // fail.
        m_github.release(QStringLiteral("SagerNet/sing-box"), QStringLiteral("v") + version,
                         {{QStringLiteral("sing-box-%1-linux-amd64-legacy.tar.gz").arg(version), "legacy", std::nullopt},
                          {QStringLiteral("sing-box-%1-linux-amd64.tar.gz").arg(version), archive, FakeGithub::digestOf(archive)}});
    }

    // Runs the program itself and keeps the first line of its output. A program that does not
    // start or does not finish within 30 seconds gives an empty string, which matches no expected
    // version.
    static QString versionOf(const QString &program)
    {
        QProcess p;
        p.start(program, {QStringLiteral("version")});
        if (!p.waitForFinished(30000))
            return {};
        return QString::fromUtf8(p.readAllStandardOutput()).section(QLatin1Char('\n'), 0, 0);
    }

    // Sorted by name, so it can be compared with a literal list; a leftover temporary file or
    // folder would show up as an extra entry. QDir leaves hidden entries out under this filter.
    QStringList coreFiles() const
    {
        return QDir(root() + QStringLiteral("/core")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    }

    // Starts the command with a redirected environment and collects its result. The environment is
    // copied from this process on each call, so a variable set with qputenv() before the call
    // reaches the command too.
    CliRun cli(const QStringList &arguments)
    {
        CliRun result;
        const QString program = qEnvironmentVariable("QOVI_BIN_DIR") + QStringLiteral("/qovi-cli");
        if (!QFileInfo(program).isExecutable()) {
            qWarning("qovi-cli not found at %s", qPrintable(program));
            return result;
        }
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The command keeps its files in a QOVI folder below this one, which is the path root()
        // builds.
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_data.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_data.path() + QStringLiteral("/config"));
        // Sends the release queries to the local server in place of the public GitHub API.
        env.insert(QStringLiteral("QOVI_GITHUB_API"), m_server.base());
        process.setProcessEnvironment(env);
        // Connected before the start, so that a quick finish cannot be missed.
        QSignalSpy done(&process, &QProcess::finished);
        process.start(program, arguments);
        // The event loop keeps turning while waiting, so the local server answers.
        if (!done.wait(60000))
            process.kill();
        // A crash has no meaningful exit code and is reported as -1.
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = QString::fromUtf8(process.readAllStandardOutput());
        result.err = QString::fromUtf8(process.readAllStandardError());
        return result;
    }

    // Finds the first line that starts with the label and collapses its runs of blanks, so the
    // table's column padding does not matter: "База GeoIP   —   202501   нет" becomes "База GeoIP
    // — 202501 нет". Without such a line the result is empty.
    static QString rowOf(const QString &table, const QString &label)
    {
        for (const QString &line : table.split(QLatin1Char('\n')))
            if (line.startsWith(label))
                return line.simplified();
        return {};
    }

private slots:
    // Prepares the releases that the later slots rely on. At least two real cores are needed for
    // the update and rollback; if a check fails here, QTest runs none of the other slots.
    void initTestCase()
    {
        QVERIFY(m_data.isValid());
        const QList<RealCore> real = RealCores::all();
        QVERIFY(real.size() >= 2);
        m_new = real.first();
        m_old = real.last();
        offerCore(m_old.version, readAll(m_old.path));
        m_github.release(QStringLiteral("SagerNet/sing-geoip"), QStringLiteral("202501"),
                         {{QStringLiteral("geoip.db"), m_geoip, FakeGithub::digestOf(m_geoip)}});
        // The digest belongs to other bytes than the asset's, so that installing this database has
        // to fail.
        m_github.release(QStringLiteral("SagerNet/sing-geosite"), QStringLiteral("202502"),
                         {{QStringLiteral("geosite.db"), "site", FakeGithub::digestOf("something else")}});
    }

    // After the label, a row gives the installed tag, the offered tag and a yes or no; "—" stands
    // for a tag there is none of. The expected rows say "да" only where both tags are equal.
    void componentsBeforeInstalling()
    {
        const CliRun run = cli({QStringLiteral("components")});
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(rowOf(run.out, QString::fromUtf8("Ядро sing-box")), QString::fromUtf8("Ядро sing-box — %1 нет").arg(tagOf(m_old)));
        QCOMPARE(rowOf(run.out, QString::fromUtf8("База GeoIP")), QString::fromUtf8("База GeoIP — 202501 нет"));
        QCOMPARE(rowOf(run.out, QString::fromUtf8("База GeoSite")), QString::fromUtf8("База GeoSite — 202502 нет"));
        QVERIFY(run.out.startsWith(QString::fromUtf8("Компонент")));
    }

    void installEach()
    {
        const CliRun geoip = cli({QStringLiteral("install"), QStringLiteral("geoip")});
        QCOMPARE(geoip.exitCode, 0);
        // Progress is expected on standard error, apart from the command's regular output.
        QVERIFY2(geoip.err.contains(QStringLiteral("100%")), qPrintable(geoip.err));
        QCOMPARE(readAll(root() + QStringLiteral("/geo/geoip.db")), m_geoip);

        const CliRun core = cli({QStringLiteral("install"), QStringLiteral("core")});
        QCOMPARE(core.exitCode, 0);
        // Running the installed file shows more than its presence would: it was unpacked whole and
        // kept its executable bit.
        QCOMPARE(versionOf(exe()), QStringLiteral("sing-box version ") + m_old.version);

        // The database's digest does not match: nothing installed, a Russian error, non-zero exit.
        const CliRun geosite = cli({QStringLiteral("install"), QStringLiteral("geosite")});
        QCOMPARE(geosite.exitCode, 1);
        QVERIFY2(geosite.err.contains(QString::fromUtf8("Ошибка загрузки")), qPrintable(geosite.err));
        QVERIFY(!QFileInfo::exists(root() + QStringLiteral("/geo/geosite.db")));

        // The core's checksum is remembered beside its tag.
        const QByteArray sha =
            QCryptographicHash::hash(readAll(root() + QStringLiteral("/core/sing-box")), QCryptographicHash::Sha256).toHex();
        // The manifest is compared as exact text, so key order and spacing count as well. It has
        // no geosite entry, because that install failed.
        QCOMPARE(readAll(root() + QStringLiteral("/installed.json")),
                 "{\"geoip\":\"202501\",\"core\":\"" + tagOf(m_old).toUtf8() + "\",\"core_sha256\":\"" + sha + "\"}");
        // A first install has nothing to set aside, so no sing-box.previous appears yet.
        QCOMPARE(QDir(root() + QStringLiteral("/core")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("sing-box")});
    }

    void componentsAfterInstalling()
    {
        const CliRun run = cli({QStringLiteral("components")});
        QCOMPARE(run.exitCode, 0);
        // arg() replaces both %1 marks with the same tag, as the installed core is also the
        // offered one.
        QCOMPARE(rowOf(run.out, QString::fromUtf8("Ядро sing-box")),
                 QString::fromUtf8("Ядро sing-box %1 %1 да").arg(tagOf(m_old)));
        QCOMPARE(rowOf(run.out, QString::fromUtf8("База GeoIP")), QString::fromUtf8("База GeoIP 202501 202501 да"));
        QCOMPARE(rowOf(run.out, QString::fromUtf8("База GeoSite")), QString::fromUtf8("База GeoSite — 202502 нет"));
    }

    void failuresExitNonZero()
    {
        // Only the GeoIP repository answers with an error, and the answer has to outlast the first
        // run because the install below needs it too.
        m_github.answer(QStringLiteral("SagerNet/sing-geoip"), LocalHttpServer::Response::json("{\"message\":\"rate limit\"}", 403));
        const CliRun check = cli({QStringLiteral("components")});
        QCOMPARE(check.exitCode, 1);
        QVERIFY(check.err.contains(QString::fromUtf8("База GeoIP: Не удалось проверить")));
        // The installed version is still shown when the check fails; only the offered one turns
        // into "—", and the last column says no.
        QCOMPARE(rowOf(check.out, QString::fromUtf8("База GeoIP")), QString::fromUtf8("База GeoIP 202501 — нет"));

        const CliRun install = cli({QStringLiteral("install"), QStringLiteral("geoip")});
        QCOMPARE(install.exitCode, 1);
        QVERIFY(install.err.contains(QString::fromUtf8("Не удалось проверить")));
        // The failed install must leave the earlier database in place, byte for byte.
        QCOMPARE(readAll(root() + QStringLiteral("/geo/geoip.db")), m_geoip);

        // An unknown component name is a usage error with status 2, distinct from the 1 of an
        // operation that failed.
        QCOMPARE(cli({QStringLiteral("install"), QStringLiteral("everything")}).exitCode, 2);
    }

    // A new core that refuses the configuration leaves the installed one as it was.
    void refusingCoreIsNotInstalled()
    {
        // The binary and the manifest are captured before the attempt, so that the checks below
        // can show both are unchanged.
        const QByteArray before = readAll(exe());
        const QByteArray manifest = readAll(root() + QStringLiteral("/installed.json"));
        offerCore(QStringLiteral("9.9.9"), readAll(qEnvironmentVariable("QOVI_TOOLS_DIR") + QStringLiteral("/fake_singbox")));
        // The variable reaches the fake core through the command's inherited environment. It is
        // removed right after the run, or the later runs would inherit it as well.
        qputenv("FAKE_SINGBOX_MODE", "check-refuse");
        const CliRun run = cli({QStringLiteral("install"), QStringLiteral("core")});
        qunsetenv("FAKE_SINGBOX_MODE");
        QCOMPARE(run.exitCode, 1);
        const QStringList lines = run.err.split(QLatin1Char('\n'));
        QVERIFY2(lines.contains(QString::fromUtf8("Ядро sing-box: Новое ядро v9.9.9 не принимает текущую конфигурацию — оставлено ядро %1.")
                                    .arg(tagOf(m_old))),
                 qPrintable(run.err));
        // The refusal's reason is passed on to the user, but no escape character (0x1b) may come
        // with it.
        QVERIFY2(run.err.contains(QStringLiteral(": refused as asked\n")) && !run.err.contains(QLatin1Char('\x1b')), qPrintable(run.err));
        QCOMPARE(readAll(exe()), before);
        QCOMPARE(readAll(root() + QStringLiteral("/installed.json")), manifest);
        // A refused core must not leave a sing-box.previous either; the next slot starts with a
        // rollback that has nothing to return to.
        QCOMPARE(coreFiles(), QStringList{QStringLiteral("sing-box")});
    }

    // From the older line to the newer one, then back and forth with --rollback.
    void updateThenRollBack()
    {
        // Only one core has been installed so far, so there is no earlier one and the command
        // fails with 1.
        QCOMPARE(cli({QStringLiteral("install"), QStringLiteral("core"), QStringLiteral("--rollback")}).exitCode, 1);
        offerCore(m_new.version, readAll(m_new.path));
        const CliRun update = cli({QStringLiteral("install"), QStringLiteral("core")});
        QVERIFY2(update.exitCode == 0, qPrintable(update.err));
        QCOMPARE(versionOf(exe()), QStringLiteral("sing-box version ") + m_new.version);
        QCOMPARE(coreFiles(), (QStringList{QStringLiteral("sing-box"), QStringLiteral("sing-box.previous")}));
        // The update keeps the replaced binary whole beside the new one, which is what a rollback
        // restores.
        QCOMPARE(readAll(exe() + QStringLiteral(".previous")), readAll(m_old.path));

        const CliRun back = cli({QStringLiteral("install"), QStringLiteral("core"), QStringLiteral("--rollback")});
        QVERIFY2(back.exitCode == 0, qPrintable(back.err));
        QCOMPARE(back.out, QString::fromUtf8("Возвращено ядро %1.\n").arg(tagOf(m_old)));
        QCOMPARE(versionOf(exe()), QStringLiteral("sing-box version ") + m_old.version);
        // A rollback swaps the two files instead of dropping the newer one, so a second rollback
        // below can go forward again.
        QCOMPARE(readAll(exe() + QStringLiteral(".previous")), readAll(m_new.path));
        const CliRun components = cli({QStringLiteral("components")});
        // Now the installed tag is the old one and the offered tag the new one, so the row ends in
        // "нет".
        QCOMPARE(rowOf(components.out, QString::fromUtf8("Ядро sing-box")),
                 QString::fromUtf8("Ядро sing-box %1 %2 нет").arg(tagOf(m_old), tagOf(m_new)));

        const CliRun forth = cli({QStringLiteral("install"), QStringLiteral("core"), QStringLiteral("--rollback")});
        QCOMPARE(forth.exitCode, 0);
        QCOMPARE(forth.out, QString::fromUtf8("Возвращено ядро %1.\n").arg(tagOf(m_new)));
        QCOMPARE(versionOf(exe()), QStringLiteral("sing-box version ") + m_new.version);

        // Rollback applies to the core alone; asking it of a database is a usage error.
        QCOMPARE(cli({QStringLiteral("install"), QStringLiteral("geoip"), QStringLiteral("--rollback")}).exitCode, 2);
    }
};

// Creates a QCoreApplication, so the test has an event loop for its server but needs no display.
QTEST_GUILESS_MAIN(TestCliComponents)
#include "test_cli_components.moc"
