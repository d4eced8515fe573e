#include "core/endpoints.h"
#include "core/paths.h"
#include "core/preference_store.h"
#include "core/qovi_scope.h"
#include "data/core_checksum.h"
#include "data/tunnel/singbox_service.h"
#include "data/updater/archive_unpack.h"
#include "data/updater/updater.h"
#include "features/connect/connect_controller.h"
#include "features/profile/profile_controller.h"
#include "features/servers/servers_controller.h"
#include "features/settings/settings_controller.h"
#include "support/archive_builder.h"
#include "support/await_within.h"
#include "support/fake_github.h"
#include "support/local_http_server.h"
#include "support/real_core.h"
#include "support/stub_engine.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <QCoro/QCoroTask>

#include <memory>

namespace {

const QString kCoreRepo = QStringLiteral("SagerNet/sing-box");
const QString kGeoipRepo = QStringLiteral("SagerNet/sing-geoip");
const QString kGeositeRepo = QStringLiteral("SagerNet/sing-geosite");

QString u(const char *utf8) { return QString::fromUtf8(utf8); }

// A file that is missing or cannot be opened reads as empty, so a test that must tell the two
// apart checks for existence as well.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Makes the parent folders first and replaces what the file held. A failed open marks the test as
// failed but returns only from this helper.
void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// Hidden entries are listed too, so a forgotten temporary file or staging folder breaks the
// comparisons made with this list. It is sorted by name, and a folder that does not exist gives an
// empty list.
QStringList entriesOf(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// A core that answers the trial like a real one and prints `word` otherwise.
QByteArray coreProgram(const QByteArray &word)
{
    return "#!/bin/sh\ncase \"$1\" in version) echo 'sing-box version 1.0.0'; exit 0;; check) exit 0;; esac\necho " + word
           + "\n";
}

QByteArray releaseArchive(const QString &version, const QByteArray &binary)
{
    const QString folder = QStringLiteral("sing-box-%1-linux-amd64/").arg(version);
    return ArchiveBuilder(ArchiveBuilder::Format::TarGz)
        .dir(folder)
        .file(folder + QStringLiteral("LICENSE"), "license")
        .file(folder + QStringLiteral("sing-box"), binary, 0755)
        .build();
}

QString assetOf(const QString &version) { return QStringLiteral("sing-box-%1-linux-amd64.tar.gz").arg(version); }

// An engine that records the core file each launch would find.
class CoreSeeingEngine : public StubEngine {
public:
    explicit CoreSeeingEngine(QString core) : m_core(std::move(core)) {}
    QList<QByteArray> seen;

    QCoro::Task<> start(QString subUrl, std::optional<QString> extOutboundsJson, QStringList nodeTags,
                        std::optional<QString> selectedTag, bool routing, bool tun) override
    {
        seen << readAll(m_core);
        co_await StubEngine::start(std::move(subUrl), std::move(extOutboundsJson), std::move(nodeTags),
                                   std::move(selectedTag), routing, tun);
    }

private:
    QString m_core;
};

} // namespace

class TestUpdater : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_data;
    // FakeGithub is built on a reference to this server, so the server has to be made before it
    // and outlive it.
    std::unique_ptr<LocalHttpServer> m_server;
    std::unique_ptr<FakeGithub> m_github;
    // Empty until updater() is first called in a test.
    std::unique_ptr<QoviScope> m_scope;

    QoviScope &scope()
    {
        if (!m_scope) {
            m_scope = std::make_unique<QoviScope>();
            m_scope->place<PreferenceStore>(PreferenceStore::inMemory());
            Endpoints e = Endpoints::defaults();
            e.githubApi = m_server->base();
            m_scope->place<Endpoints>(std::make_unique<Endpoints>(e));
        }
        return *m_scope;
    }
    UpdaterController &updater() { return scope().read<UpdaterController>(); }
    CompStatus status(Comp c) { return updater().status(c); }
    QString previousExe() const { return exe() + QStringLiteral(".previous"); }
    QString pendingExe() const { return exe() + QStringLiteral(".pending"); }

    // The real cores' files and their release archives, read once.
    struct Core {
        QString version;
        QByteArray binary;
        QByteArray archive;
        QString tag() const { return QStringLiteral("v") + version; }
    };
    QList<Core> m_cores; // oldest first

    const Core &oldCore() { return m_cores.first(); }
    const Core &newCore() { return m_cores.last(); }

    static QByteArray sha(const QByteArray &data) { return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex(); }

    void installByHand(const Core &core)
    {
        QDir().mkpath(root());
        writeFile(exe(), core.binary);
        QFile::setPermissions(exe(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        writeFile(manifest(), "{\"core\":\"" + core.tag().toUtf8() + "\",\"core_sha256\":\"" + sha(core.binary) + "\"}");
    }

    void offer(const QString &version, const QByteArray &binary)
    {
        const QByteArray archive = releaseArchive(version, binary);
        m_github->release(kCoreRepo, QStringLiteral("v") + version, {{assetOf(version), archive, FakeGithub::digestOf(archive)}});
    }
    QString root() const { return m_data->path() + QStringLiteral("/QOVI"); }
    QString coreDir() const { return root() + QStringLiteral("/core"); }
    QString geoDir() const { return root() + QStringLiteral("/geo"); }
    QString manifest() const { return root() + QStringLiteral("/installed.json"); }
    QString exe() const { return coreDir() + QStringLiteral("/sing-box"); }

private slots:
    void initTestCase()
    {
        const QList<RealCore> real = RealCores::all();
        QVERIFY(real.size() >= 2);
        for (auto it = real.rbegin(); it != real.rend(); ++it) {
            const QByteArray binary = readAll(it->path);
            QVERIFY(!binary.isEmpty());
            m_cores.append(Core{it->version, binary, {}});
        }
    }

    void init()
    {
        m_data = std::make_unique<QTemporaryDir>();
        QVERIFY(m_data->isValid());
        qputenv("XDG_DATA_HOME", m_data->path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (m_data->path() + QStringLiteral("/config")).toUtf8());
        m_server = std::make_unique<LocalHttpServer>();
        m_github = std::make_unique<FakeGithub>(*m_server);
    }
    void cleanup()
    {
        qunsetenv("FAKE_SINGBOX_MODE");
        m_scope.reset();
        m_github.reset();
        m_server.reset();
        m_data.reset();
    }

    void chooseAsset_data()
    {
        QTest::addColumn<int>("comp");
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("expected");
        const QString win = QStringLiteral("windows-amd64");
        const QString lin = QStringLiteral("linux-amd64");
        const QString zip = QStringLiteral(".zip");
        const QString tgz = QStringLiteral(".tar.gz");
        const int core = int(Comp::core);
        QTest::newRow("windows skips legacy")
            << core << win << zip
            << QStringList{QStringLiteral("sing-box-1.2.3-windows-amd64-legacy.zip"), QStringLiteral("sing-box-1.2.3-windows-amd64.zip")}
            << QStringLiteral("sing-box-1.2.3-windows-amd64.zip");
        QTest::newRow("windows legacy only by fallback")
            << core << win << zip
            << QStringList{QStringLiteral("sing-box-1.2.3-linux-amd64.tar.gz"), QStringLiteral("sing-box-1.2.3-windows-amd64-legacy.zip")}
            << QStringLiteral("sing-box-1.2.3-windows-amd64-legacy.zip");
        QTest::newRow("windows none") << core << win << zip
                                      << QStringList{QStringLiteral("sing-box-1.2.3-linux-amd64.tar.gz"),
                                                     QStringLiteral("sing-box-1.2.3-windows-arm64.zip")}
                                      << QString();
        QTest::newRow("linux prefers tar.gz")
            << core << lin << tgz
            << QStringList{QStringLiteral("sing-box-1.2.3-linux-amd64-legacy.tar.gz"), QStringLiteral("sing-box-1.2.3-linux-amd64.zip"),
                           QStringLiteral("sing-box-1.2.3-linux-amd64.tar.gz")}
            << QStringLiteral("sing-box-1.2.3-linux-amd64.tar.gz");
        QTest::newRow("linux fallback") << core << lin << tgz
                                        << QStringList{QStringLiteral("sing-box_1.2.3_linux_amd64.deb"),
                                                       QStringLiteral("sing-box-1.2.3-linux-amd64.zip")}
                                        << QStringLiteral("sing-box-1.2.3-linux-amd64.zip");
        QTest::newRow("linux: a checksum file beside the archive is no archive")
            << core << lin << tgz
            << QStringList{QStringLiteral("sing-box-1.2.3-linux-amd64.tar.gz.sha256"), QStringLiteral("sing-box-1.2.3-linux-amd64.tar.gz")}
            << QStringLiteral("sing-box-1.2.3-linux-amd64.tar.gz");
        QTest::newRow("linux: legacy last in the fallback")
            << core << lin << tgz
            << QStringList{QStringLiteral("sing-box-1.2.3-linux-amd64-legacy.zip"), QStringLiteral("sing-box-1.2.3-linux-amd64.zip")}
            << QStringLiteral("sing-box-1.2.3-linux-amd64.zip");
        QTest::newRow("linux: legacy only")
            << core << lin << tgz << QStringList{QStringLiteral("sing-box-1.2.3-linux-amd64-legacy.tar.gz")}
            << QStringLiteral("sing-box-1.2.3-linux-amd64-legacy.tar.gz");
        QTest::newRow("linux: packages are not archives")
            << core << lin << tgz
            << QStringList{QStringLiteral("sing-box_1.2.3_linux_amd64.deb"), QStringLiteral("sing-box-1.2.3-linux-amd64.pkg.tar.zst")}
            << QString();
        QTest::newRow("unsafe: parent step") << core << win << zip
                                             << QStringList{QStringLiteral("../sing-box-windows-amd64.zip")} << QString();
        QTest::newRow("unsafe: leading dot") << core << win << zip
                                             << QStringList{QStringLiteral(".sing-box-windows-amd64.zip")} << QString();
        QTest::newRow("unsafe: space") << core << win << zip << QStringList{QStringLiteral("sing box-windows-amd64.zip")}
                                       << QString();
        QTest::newRow("unsafe: backslash") << core << win << zip
                                           << QStringList{QStringLiteral("x\\sing-box-windows-amd64.zip")} << QString();
        QTest::newRow("unsafe: non-ASCII") << core << win << zip
                                           << QStringList{QString::fromUtf8("sing-box-windows-amd64-ё.zip")} << QString();
        QTest::newRow("geoip exact name")
            << int(Comp::geoip) << win << zip
            << QStringList{QStringLiteral("geoip.db.sha256sum"), QStringLiteral("geoip-cn.db"), QStringLiteral("geoip.db")}
            << QStringLiteral("geoip.db");
        QTest::newRow("geosite missing") << int(Comp::geosite) << win << zip
                                         << QStringList{QStringLiteral("geosite-cn.db"), QStringLiteral("geoip.db")} << QString();
    }
    void chooseAsset()
    {
        QFETCH(int, comp);
        QFETCH(QString, platform);
        QFETCH(QString, suffix);
        QFETCH(QStringList, names);
        QFETCH(QString, expected);
        QList<ReleaseAsset> assets;
        for (const QString &n : names)
            assets.append(ReleaseAsset{n, QStringLiteral("https://example.invalid/") + n, {}});
        const auto chosen = ::chooseAsset(Comp(comp), assets, platform, suffix);
        QCOMPARE(chosen ? chosen->name : QString(), expected);
        if (chosen)
            QCOMPARE(chosen->url, QStringLiteral("https://example.invalid/") + expected);
    }

    void upToDate_data()
    {
        QTest::addColumn<QString>("installed");
        QTest::addColumn<QString>("latest");
        QTest::addColumn<bool>("expected");
        QTest::newRow("same tag") << "v1.2.3" << "v1.2.3" << true;
        QTest::newRow("v prefix differs") << "v1.2.3" << "1.2.3" << false;
        QTest::newRow("older") << "v1.2.2" << "v1.2.3" << false;
        QTest::newRow("not installed") << "" << "v1.2.3" << false;
        QTest::newRow("never checked") << "v1.2.3" << "" << false;
    }
    void upToDate()
    {
        // The manifest and a real check bring the two tags together.
        QFETCH(QString, installed);
        QFETCH(QString, latest);
        QFETCH(bool, expected);
        QDir().mkpath(root());
        if (!installed.isEmpty())
            writeFile(manifest(), "{\"geoip\":\"" + installed.toUtf8() + "\"}");
        if (!latest.isEmpty())
            m_github->release(kGeoipRepo, latest, {{QStringLiteral("geoip.db"), "db", std::nullopt}});
        awaitWithin(updater().check(Comp::geoip), 30, "updater().check");
        QCOMPARE(status(Comp::geoip).upToDate(), expected);
    }

    void checkReadsLatestRelease()
    {
        m_github->release(kCoreRepo, QStringLiteral("v1.12.0"),
                          {{QStringLiteral("sing-box-1.12.0-linux-amd64.tar.gz"), "a", FakeGithub::digestOf("a")},
                           {QStringLiteral("sing-box-1.12.0-windows-amd64.zip"), "b", std::nullopt}});
        m_github->release(kGeoipRepo, QStringLiteral("20250101"), {{QStringLiteral("geoip.db"), "ip", std::nullopt}});
        m_github->release(kGeositeRepo, QStringLiteral("20250102"), {{QStringLiteral("geosite.db"), "site", std::nullopt}});

        awaitWithin(updater().checkAll(), 30, "updater().checkAll");

        const QList<CompStatus> all = updater().state().value();
        QCOMPARE(all.size(), 3);
        QCOMPARE(all[0].label, u("Ядро sing-box"));
        QCOMPARE(all[1].label, u("База GeoIP"));
        QCOMPARE(all[2].label, u("База GeoSite"));
        const CompStatus core = all[0];
        QCOMPARE(core.latest, QStringLiteral("v1.12.0"));
        QCOMPARE(core.assetName, QStringLiteral("sing-box-1.12.0-linux-amd64.tar.gz"));
        QCOMPARE(core.assetUrl, m_server->url(FakeGithub::downloadPath(kCoreRepo, QStringLiteral("v1.12.0"),
                                                                      QStringLiteral("sing-box-1.12.0-linux-amd64.tar.gz")))
                                    .toString());
        QCOMPARE(core.assetDigest, FakeGithub::digestOf("a"));
        QCOMPARE(all[1].latest, QStringLiteral("20250101"));
        QCOMPARE(all[2].assetName, QStringLiteral("geosite.db"));
        for (const CompStatus &s : all) {
            QVERIFY(!s.checking);
            QVERIFY(!s.error);
        }
        const auto requests = m_server->requestsTo(FakeGithub::releasePath(kCoreRepo));
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].header("user-agent"), QByteArray("QOVI-Client"));
        QCOMPARE(requests[0].header("accept"), QByteArray("application/vnd.github+json"));
    }

    void checkFailureKeepsEarlierResult_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("rate limit") << 403 << QByteArray("{\"message\":\"API rate limit exceeded\"}");
        QTest::newRow("server error") << 500 << QByteArray("oops");
        QTest::newRow("not JSON") << 200 << QByteArray("<html>");
        QTest::newRow("array") << 200 << QByteArray("[]");
        QTest::newRow("numeric tag") << 200 << QByteArray("{\"tag_name\":5,\"assets\":[]}");
        QTest::newRow("assets missing") << 200 << QByteArray("{\"tag_name\":\"v2\"}");
        QTest::newRow("asset without url")
            << 200 << QByteArray("{\"tag_name\":\"v2\",\"assets\":[{\"name\":\"geoip.db\"}]}");
        QTest::newRow("no matching asset") << 200
                                           << QByteArray("{\"tag_name\":\"v2\",\"assets\":[{\"name\":\"geoip-cn.db\","
                                                         "\"browser_download_url\":\"http://x/y\"}]}");
    }
    void checkFailureKeepsEarlierResult()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        m_github->release(kGeoipRepo, QStringLiteral("v1"), {{QStringLiteral("geoip.db"), "db", std::nullopt}});
        awaitWithin(updater().check(Comp::geoip), 30, "updater().check");
        const CompStatus before = this->status(Comp::geoip);
        QCOMPARE(before.latest, QStringLiteral("v1"));

        m_github->answer(kGeoipRepo, LocalHttpServer::Response::json(body, status));
        awaitWithin(updater().check(Comp::geoip), 30, "updater().check");
        const CompStatus after = this->status(Comp::geoip);
        QCOMPARE(after.error, u("Не удалось проверить"));
        QCOMPARE(after.errorKind, UpdateFault::checkFailed);
        QVERIFY(!after.checking);
        QCOMPARE(after.latest, before.latest);
        QCOMPARE(after.assetUrl, before.assetUrl);
        QCOMPARE(after.assetName, before.assetName);
    }

    void manifestLoad_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("expected"); // installed of core, geoip, geosite ("" for none)
        // The manifest has no geoip member, so that component counts as not installed.
        QTest::newRow("strings") << QByteArray("{\"core\":\"v1.2.3\",\"geosite\":\"202501\"}")
                                 << QStringList{QStringLiteral("v1.2.3"), QString(), QStringLiteral("202501")};
        // Plain values are read as text, 20240101 as "20240101" and true as "true", and the
        // unknown object is passed over without spoiling the rest.
        QTest::newRow("numeric and foreign members")
            << QByteArray("{\"extra\":{\"a\":1},\"geoip\":20240101,\"core\":true}")
            << QStringList{QStringLiteral("true"), QStringLiteral("20240101"), QString()};
        // The closing brace is missing, so nothing is taken from the file, not even the core tag
        // that stands there complete.
        QTest::newRow("invalid JSON") << QByteArray("{\"core\":\"v1\"") << QStringList{QString(), QString(), QString()};
        QTest::newRow("not an object") << QByteArray("[\"core\"]") << QStringList{QString(), QString(), QString()};
    }
    void manifestLoad()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, expected);
        QDir().mkpath(root());
        // Written before updater() is first called below, since the controller is expected to know
        // the installed tags without any check.
        writeFile(manifest(), text);
        const QList<CompStatus> all = updater().state().value();
        for (int i = 0; i < 3; ++i)
            QCOMPARE(all[i].installed.value_or(QString()), expected[i]);
    }

    void manifestSaveKeepsForeignMembers_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("foreign and numeric kept as text")
            << QByteArray("{\"extra\":\"x\",\"n\":5,\"core\":\"v1\"}") << QByteArray("{\"extra\":\"x\",\"n\":\"5\",\"core\":\"v1\",\"geoip\":\"v9\"}");
        QTest::newRow("older entry replaced") << QByteArray("{\"geoip\":\"v8\",\"core\":\"v1\"}")
                                              << QByteArray("{\"geoip\":\"v9\",\"core\":\"v1\"}");
        QTest::newRow("invalid file rewritten with the new entry only") << QByteArray("{oops") << QByteArray("{\"geoip\":\"v9\"}");
    }
    void manifestSaveKeepsForeignMembers()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        QDir().mkpath(root());
        writeFile(manifest(), before);
        m_github->release(kGeoipRepo, QStringLiteral("v9"), {{QStringLiteral("geoip.db"), "db", std::nullopt}});
        awaitWithin(updater().download(Comp::geoip), 30, "updater().download");
        QVERIFY(!status(Comp::geoip).error);
        QCOMPARE(readAll(manifest()), after);
    }

    void databaseDownloadReportsProgress()
    {
        QByteArray db(4 * 1024 * 1024, '\0');
        for (qsizetype i = 0; i < db.size(); ++i)
            db[i] = char(i * 7919 % 251);
        // In pieces further apart than the network stack's progress reports, however busy the machine.
        m_github->release(kGeositeRepo, QStringLiteral("202502"),
                          {{QStringLiteral("geosite.db"), db, FakeGithub::digestOf(db), -1, 250}});
        QList<double> seen;
        QObject context;
        updater().state().watch(&context, [&seen](const QList<CompStatus> &all) {
            if (all[2].downloading)
                seen.append(all[2].progress);
        });

        // Never checked: the download checks first.
        awaitWithin(updater().download(Comp::geosite), 30, "updater().download");

        const CompStatus done = status(Comp::geosite);
        QVERIFY2(!done.error, qPrintable(done.error.value_or(QString())));
        QVERIFY(!done.downloading);
        QCOMPARE(done.installed, QStringLiteral("202502"));
        QCOMPARE(done.progress, 1.0);
        QCOMPARE(m_server->requestsTo(FakeGithub::releasePath(kGeositeRepo)).size(), 1);
        QCOMPARE(readAll(geoDir() + QStringLiteral("/geosite.db")), db);
        QCOMPARE(entriesOf(geoDir()), QStringList{QStringLiteral("geosite.db")});
        QVERIFY(seen.size() >= 3);
        QCOMPARE(seen.first(), 0.0);
        QVERIFY(std::is_sorted(seen.begin(), seen.end()));
        QVERIFY(std::any_of(seen.begin(), seen.end(), [](double p) { return p > 0 && p < 1; }));
    }

    void failedDatabaseDownloadKeepsOldFile_data()
    {
        QTest::addColumn<int>("cutAfter");
        QTest::addColumn<bool>("wrongDigest");
        QTest::addColumn<int>("status");
        QTest::newRow("broken half-way") << 200000 << false << 200;
        QTest::newRow("wrong digest") << -1 << true << 200;
        QTest::newRow("missing file") << -1 << false << 404;
    }
    void failedDatabaseDownloadKeepsOldFile()
    {
        QFETCH(int, cutAfter);
        QFETCH(bool, wrongDigest);
        QFETCH(int, status);
        QDir().mkpath(root());
        writeFile(geoDir() + QStringLiteral("/geoip.db"), "old database");
        writeFile(manifest(), "{\"geoip\":\"v1\"}");
        const QByteArray db(400000, 'n');
        FakeGithub::Asset asset{QStringLiteral("geoip.db"), db, FakeGithub::digestOf(wrongDigest ? QByteArray("other") : db), cutAfter};
        m_github->release(kGeoipRepo, QStringLiteral("v2"), {asset});
        if (status != 200)
            m_server->route(FakeGithub::downloadPath(kGeoipRepo, QStringLiteral("v2"), QStringLiteral("geoip.db")),
                            LocalHttpServer::Response::text("gone", status));

        awaitWithin(updater().download(Comp::geoip), 30, "updater().download");

        const CompStatus after = this->status(Comp::geoip);
        QCOMPARE(after.error, u("Ошибка загрузки"));
        QCOMPARE(after.errorKind, wrongDigest ? UpdateFault::checksumMismatch : UpdateFault::downloadFailed);
        QVERIFY(!after.downloading);
        QCOMPARE(after.installed, QStringLiteral("v1"));
        QCOMPARE(readAll(geoDir() + QStringLiteral("/geoip.db")), QByteArray("old database"));
        QCOMPARE(entriesOf(geoDir()), QStringList{QStringLiteral("geoip.db")});
        QCOMPARE(readAll(manifest()), QByteArray("{\"geoip\":\"v1\"}"));
    }

    void downloadAfterFailedCheckFetchesNothing()
    {
        m_github->answer(kGeoipRepo, LocalHttpServer::Response::text("down", 503));
        awaitWithin(updater().download(Comp::geoip), 30, "updater().download");
        QCOMPARE(status(Comp::geoip).error, u("Не удалось проверить"));
        QCOMPARE(status(Comp::geoip).errorKind, UpdateFault::checkFailed);
        QVERIFY(!status(Comp::geoip).downloading);
        QCOMPARE(m_server->requests().size(), 1);
        QVERIFY(!QFileInfo::exists(geoDir() + QStringLiteral("/geoip.db")));
    }

    void coreInstall_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("assetName");
        QTest::newRow("tar.gz") << int(ArchiveBuilder::Format::TarGz) << QStringLiteral("sing-box-1.12.0-linux-amd64.tar.gz");
        QTest::newRow("zip by fallback") << int(ArchiveBuilder::Format::Zip) << QStringLiteral("sing-box-1.12.0-linux-amd64.zip");
    }
    void coreInstall()
    {
        QFETCH(int, format);
        QFETCH(QString, assetName);
        const QByteArray archive = ArchiveBuilder(ArchiveBuilder::Format(format))
                                       .dir(QStringLiteral("sing-box-1.12.0-linux-amd64/"))
                                       .file(QStringLiteral("sing-box-1.12.0-linux-amd64/LICENSE"), "license")
                                       .file(QStringLiteral("sing-box-1.12.0-linux-amd64/sing-box"), coreProgram("new-core"), 0644)
                                       .build();
        QDir().mkpath(root());
        writeFile(exe(), coreProgram("old-core"));
        m_github->release(kCoreRepo, QStringLiteral("v1.12.0"), {{assetName, archive, FakeGithub::digestOf(archive)}});

        awaitWithin(updater().download(Comp::core), 30, "updater().download");

        const CompStatus done = status(Comp::core);
        QVERIFY2(!done.error, qPrintable(done.error.value_or(QString())));
        QCOMPARE(done.installed, QStringLiteral("v1.12.0"));
        QCOMPARE(done.progress, 1.0);
        QCOMPARE(QoviPaths::coreExecutable(), exe());
        QCOMPARE(entriesOf(coreDir()), QStringList{QStringLiteral("sing-box")});
        // The installed file's checksum is remembered beside its tag, for the check before a launch.
        const QByteArray sha = QCryptographicHash::hash(readAll(exe()), QCryptographicHash::Sha256).toHex();
        QCOMPARE(readAll(manifest()), QByteArray("{\"core\":\"v1.12.0\",\"core_sha256\":\"" + sha + "\"}"));
        // Installed with its execute bit: it really runs.
        QProcess run;
        run.start(exe(), QStringList());
        QVERIFY(run.waitForFinished(10000));
        QCOMPARE(run.readAllStandardOutput(), QByteArray("new-core\n"));
    }

    void badCoreArchiveFails_data()
    {
        QTest::addColumn<QByteArray>("archive");
        QTest::addColumn<QString>("escape"); // a path, relative to the data folder's parent, that must not appear
        const QByteArray program = coreProgram("evil");
        using F = ArchiveBuilder::Format;
        QTest::newRow("parent step") << ArchiveBuilder(F::TarGz).file(QStringLiteral("../../../sing-box"), program).build()
                                     << QStringLiteral("sing-box");
        QTest::newRow("inner parent step")
            << ArchiveBuilder(F::Zip).file(QStringLiteral("pkg/../../../../evil/sing-box"), program).build()
            << QStringLiteral("evil/sing-box");
        QTest::newRow("backslash parent step")
            << ArchiveBuilder(F::Zip).file(QStringLiteral("..\\..\\..\\sing-box"), program).build() << QStringLiteral("sing-box");
        QTest::newRow("symlink to a system program")
            << ArchiveBuilder(F::TarGz).symlink(QStringLiteral("pkg/sing-box"), QStringLiteral("/bin/sh")).build() << QString();
        QTest::newRow("link then write through it")
            << ArchiveBuilder(F::TarGz)
                   .symlink(QStringLiteral("pkg"), QStringLiteral("../../.."))
                   .file(QStringLiteral("pkg/sing-box"), program)
                   .build()
            << QStringLiteral("sing-box");
        QTest::newRow("hard link") << ArchiveBuilder(F::TarGz)
                                          .file(QStringLiteral("pkg/a"), program)
                                          .hardlink(QStringLiteral("pkg/sing-box"), QStringLiteral("pkg/a"))
                                          .build()
                                   << QString();
        QTest::newRow("no executable inside") << ArchiveBuilder(F::TarGz).file(QStringLiteral("pkg/README"), "x").build() << QString();
        QTest::newRow("not an archive") << QByteArray("just some bytes, no archive at all") << QString();
    }
    void badCoreArchiveFails()
    {
        QFETCH(QByteArray, archive);
        QFETCH(QString, escape);
        QDir().mkpath(root());
        writeFile(exe(), coreProgram("old-core"));
        const QString name = QStringLiteral("sing-box-1.12.0-linux-amd64.tar.gz");
        m_github->release(kCoreRepo, QStringLiteral("v1.12.0"), {{name, archive, FakeGithub::digestOf(archive)}});

        awaitWithin(updater().download(Comp::core), 30, "updater().download");

        QCOMPARE(status(Comp::core).error, u("Ошибка загрузки"));
        QCOMPARE(status(Comp::core).errorKind, UpdateFault::downloadFailed);
        QVERIFY(!status(Comp::core).installed);
        QCOMPARE(readAll(exe()), coreProgram("old-core"));
        QCOMPARE(entriesOf(coreDir()), QStringList{QStringLiteral("sing-box")});
        QVERIFY(!QFileInfo::exists(manifest()));
        if (!escape.isEmpty()) {
            // Names are resolved against <data>/QOVI/core/_sbx; three steps up is the data folder.
            QVERIFY(!QFileInfo::exists(m_data->path() + QLatin1Char('/') + escape));
            QVERIFY(!QFileInfo::exists(root() + QLatin1Char('/') + escape));
        }
    }

    void wrongCoreDigestInstallsNothing()
    {
        const QByteArray archive =
            ArchiveBuilder(ArchiveBuilder::Format::TarGz).file(QStringLiteral("pkg/sing-box"), coreProgram("new")).build();
        m_github->release(kCoreRepo, QStringLiteral("v2"),
                          {{QStringLiteral("sing-box-2-linux-amd64.tar.gz"), archive, FakeGithub::digestOf("tampered")}});
        awaitWithin(updater().download(Comp::core), 30, "updater().download");
        QCOMPARE(status(Comp::core).error, u("Ошибка загрузки"));
        QCOMPARE(status(Comp::core).errorKind, UpdateFault::checksumMismatch);
        QVERIFY(!QFileInfo::exists(exe()));
        QCOMPARE(entriesOf(coreDir()), QStringList());
    }

    // A process runs the old core from its file: the tried core waits beside it, past a restart
    // of the client, and goes in only once that core has ended and only as it was tried.
    void runningCoreIsNotReplaced_data()
    {
        QTest::addColumn<bool>("tampered");
        QTest::newRow("as tried") << false;
        QTest::newRow("changed while waiting") << true;
    }
    void runningCoreIsNotReplaced()
    {
        QFETCH(bool, tampered);
        const QString idle = qEnvironmentVariable("QOVI_TOOLS_DIR") + QStringLiteral("/idle_program");
        QVERIFY2(QFileInfo::exists(idle), qPrintable(idle));
        QDir().mkpath(coreDir());
        QVERIFY(QFile::copy(idle, exe()));
        const QByteArray oldBytes = readAll(exe());
        QProcess running;
        running.start(exe(), QStringList());
        QVERIFY(running.waitForStarted());
        const QByteArray archive = releaseArchive(QStringLiteral("2"), coreProgram("new"));
        m_github->release(kCoreRepo, QStringLiteral("v2"), {{assetOf(QStringLiteral("2")), archive, std::nullopt}});

        awaitWithin(updater().download(Comp::core), 30, "updater().download");

        const CompStatus after = status(Comp::core);
        QVERIFY2(!after.error, qPrintable(after.error.value_or(QString())));
        QCOMPARE(after.pending, QStringLiteral("v2"));
        QVERIFY(!after.downloading);
        QVERIFY(!after.installed);
        QCOMPARE(readAll(exe()), oldBytes);
        QCOMPARE(readAll(pendingExe()), coreProgram("new"));
        QCOMPARE(entriesOf(coreDir()), (QStringList{QStringLiteral("sing-box"), QStringLiteral("sing-box.pending")}));
        // Nothing goes in under the running core, however long it is waited for.
        QCOMPARE(awaitWithin(updater().installPending(), 30, "updater().installPending"), false);
        QCOMPARE(readAll(exe()), oldBytes);

        m_scope.reset();
        QCOMPARE(status(Comp::core).pending, QStringLiteral("v2"));
        running.kill();
        running.waitForFinished();
        if (tampered)
            writeFile(pendingExe(), coreProgram("evil"));
        const bool swapped = awaitWithin(updater().installPending(), 30, "updater().installPending");

        const CompStatus done = status(Comp::core);
        QVERIFY(!done.pending);
        QCOMPARE(entriesOf(coreDir()), QStringList{QStringLiteral("sing-box")});
        const QByteArray manifestText = readAll(manifest());
        QVERIFY2(!manifestText.contains("core_pending"), manifestText.constData());
        if (tampered) {
            QVERIFY(!swapped);
            QCOMPARE(done.errorKind, UpdateFault::checksumMismatch);
            QVERIFY(!done.installed);
            QCOMPARE(readAll(exe()), oldBytes);
            return;
        }
        QVERIFY(swapped);
        QVERIFY(!done.error);
        QCOMPARE(readAll(exe()), coreProgram("new"));
        QVERIFY(CoreChecksum::matches(exe()));
        // The release said v2; the file itself says 1.0.0, and that is what stays.
        QTRY_COMPARE(status(Comp::core).installed, QStringLiteral("v1.0.0"));
        QVERIFY2(readAll(manifest()).startsWith("{\"core\":\"v1.0.0\""), readAll(manifest()).constData());
    }

    // An update while connected: real cores from release archives; the core keeps running and
    // the tried one goes in at the next stop, before any new launch, the replaced one kept.
    void updateWhileConnectedSwapsAtTheNextStop_data()
    {
        QTest::addColumn<bool>("reconnect"); // else a disconnect
        QTest::newRow("reconnect") << true;
        QTest::newRow("disconnect") << false;
    }
    void updateWhileConnectedSwapsAtTheNextStop()
    {
        QFETCH(bool, reconnect);
        auto *engine = &scope().place<TunnelEngine>(std::make_unique<CoreSeeingEngine>(exe()));
        scope().read<ServersController>().setPingPort(9);
        installByHand(oldCore());
        awaitWithin(scope().read<ProfileController>().importToken(
                        QStringLiteral("trojan://secret@127.0.0.1:8443?security=tls&sni=example.com#one"), false),
                    60, "importToken");
        ConnectController &link = scope().read<ConnectController>();
        awaitWithin(link.connect(), 30, "connect");
        QCOMPARE(link.current().status, VpnStatus::connected);
        offer(newCore().version, newCore().binary);

        awaitWithin(updater().download(Comp::core), 60, "updater().download");

        CompStatus after = status(Comp::core);
        QVERIFY2(!after.error, qPrintable(after.error.value_or(QString()) + after.errorDetail.value_or(QString())));
        QCOMPARE(after.pending, newCore().tag());
        QCOMPARE(after.installed, oldCore().tag());
        QCOMPARE(readAll(exe()), oldCore().binary);
        QCOMPARE(engine->stops, 0);

        if (reconnect) {
            awaitWithin(link.reconnect(), 30, "reconnect");
            QCOMPARE(link.current().status, VpnStatus::connected);
            QCOMPARE(engine->seen, (QList<QByteArray>{oldCore().binary, newCore().binary}));
        } else {
            awaitWithin(link.toggle(), 30, "disconnect");
            QCOMPARE(link.current().status, VpnStatus::disconnected);
            QTRY_VERIFY(!status(Comp::core).pending);
        }
        after = status(Comp::core);
        QVERIFY(!after.error);
        QVERIFY(!after.pending);
        QCOMPARE(after.installed, newCore().tag());
        QCOMPARE(after.previous, oldCore().tag());
        QCOMPARE(readAll(exe()), newCore().binary);
        QCOMPARE(readAll(previousExe()), oldCore().binary);
        QCOMPARE(entriesOf(coreDir()), (QStringList{QStringLiteral("sing-box"), QStringLiteral("sing-box.previous")}));
        QVERIFY(CoreChecksum::matches(exe()));
    }

    // The version shown is the one the installed file reports; a tag that disagrees is corrected
    // in the manifest, one put there by hand is only shown.
    void installedVersionIsWhatTheCoreSays_data()
    {
        QTest::addColumn<QByteArray>("manifestTag"); // empty: no manifest
        QTest::newRow("manifest disagrees") << QByteArray("v1.14.1-wrong");
        QTest::newRow("manifest agrees") << QByteArray("v%1");
        QTest::newRow("put there by hand") << QByteArray();
    }
    void installedVersionIsWhatTheCoreSays()
    {
        QFETCH(QByteArray, manifestTag);
        installByHand(oldCore());
        const QByteArray tag = QString::fromUtf8(manifestTag).arg(oldCore().version).toUtf8();
        if (tag.isEmpty())
            QVERIFY(QFile::remove(manifest()));
        else
            writeFile(manifest(), "{\"core\":\"" + tag + "\",\"core_sha256\":\"" + sha(oldCore().binary) + "\"}");

        awaitWithin(updater().readCoreVersion(), 30, "updater().readCoreVersion");

        QVERIFY(!status(Comp::core).error);
        QCOMPARE(status(Comp::core).installed, oldCore().tag());
        if (tag.isEmpty()) {
            QVERIFY(!QFileInfo::exists(manifest()));
            return;
        }
        QCOMPARE(readAll(manifest()),
                 "{\"core\":\"" + oldCore().tag().toUtf8() + "\",\"core_sha256\":\"" + sha(oldCore().binary) + "\"}");
        m_scope.reset();
        QCOMPARE(status(Comp::core).installed, oldCore().tag());
    }

    // A core file that does not start says so on its row, with the reason under it; a connect
    // that fails on it says the same.
    void coreThatDoesNotStart_data()
    {
        QTest::addColumn<QByteArray>("damage");
        QTest::addColumn<QString>("detail"); // a regular expression over the detail line
        QTest::newRow("crashes") << QByteArray("crash") << u("^программа аварийно завершилась$");
        QTest::newRow("not executable") << QByteArray("mode") << QStringLiteral("[Pp]ermission denied");
        QTest::newRow("not a program") << QByteArray("text") << QStringLiteral(".");
    }
    void coreThatDoesNotStart()
    {
        QFETCH(QByteArray, damage);
        QFETCH(QString, detail);
        QDir().mkpath(coreDir());
        QVERIFY(QFile::copy(qEnvironmentVariable("QOVI_TOOLS_DIR") + QStringLiteral("/fake_singbox"), exe()));
        if (damage == "crash")
            qputenv("FAKE_SINGBOX_MODE", "crash");
        if (damage == "mode")
            QVERIFY(QFile::setPermissions(exe(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        if (damage == "text") {
            writeFile(exe(), "<html>503 Service Unavailable</html>\n");
            QVERIFY(QFile::setPermissions(exe(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        }

        awaitWithin(updater().readCoreVersion(), 30, "updater().readCoreVersion");

        const CompStatus after = status(Comp::core);
        QCOMPARE(after.error, u("Ядро не запускается"));
        QCOMPARE(after.errorKind, UpdateFault::coreUnstartable);
        QVERIFY(after.errorDetail);
        QVERIFY2(QRegularExpression(detail).match(*after.errorDetail).hasMatch(), qPrintable(*after.errorDetail));
        // A check learns nothing new about the file: the row keeps saying so.
        m_github->release(kCoreRepo, QStringLiteral("v2"), {{assetOf(QStringLiteral("2")), "x", std::nullopt}});
        awaitWithin(updater().check(Comp::core), 30, "updater().check");
        QCOMPARE(status(Comp::core).errorKind, UpdateFault::coreUnstartable);
        QCOMPARE(status(Comp::core).latest, QStringLiteral("v2"));
    }

    // The stand-in core as a release: it passes the trial unless told otherwise.
    void trialDecidesTheSwap_data()
    {
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<bool>("installedBefore");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("detail"); // a regular expression over the detail line
        const QString keptOld = u("Новое ядро v9.9.9 не принимает текущую конфигурацию — оставлено ядро v%1.");
        QTest::newRow("check refuses, a core installed")
            << QByteArray("check-refuse") << true << false << keptOld
            << QStringLiteral("^FATAL\\[0000\\] decode config at .*/check\\.json: refused as asked$");
        QTest::newRow("check refuses, none installed")
            << QByteArray("check-refuse") << false << false
            << u("Новое ядро v9.9.9 не принимает текущую конфигурацию — оставлено ядро —.")
            << QStringLiteral("^FATAL\\[0000\\] decode config at .*: refused as asked$");
        QTest::newRow("no version") << QByteArray("no-version") << true << false << keptOld
                                    << QStringLiteral("^FATAL fake core: version refused as asked$");
        QTest::newRow("accepted") << QByteArray() << true << true << QString() << QString();
    }
    void trialDecidesTheSwap()
    {
        QFETCH(QByteArray, mode);
        QFETCH(bool, installedBefore);
        QFETCH(bool, accepted);
        QFETCH(QString, error);
        QFETCH(QString, detail);
        const QByteArray standIn = readAll(qEnvironmentVariable("QOVI_TOOLS_DIR") + QStringLiteral("/fake_singbox"));
        QVERIFY(!standIn.isEmpty());
        if (installedBefore)
            installByHand(oldCore());
        const QByteArray manifestBefore = readAll(manifest());
        offer(QStringLiteral("9.9.9"), standIn);
        qputenv("FAKE_SINGBOX_MODE", mode);
        // The engine's own file is never the one checked.
        const QString runConfig = root() + QStringLiteral("/run/config.json");
        writeFile(runConfig, "untouched");

        awaitWithin(updater().download(Comp::core), 30, "updater().download");

        const CompStatus after = status(Comp::core);
        QVERIFY(!after.downloading);
        QCOMPARE(readAll(runConfig), QByteArray("untouched"));
        if (accepted) {
            QVERIFY2(!after.error, qPrintable(after.error.value_or(QString()) + after.errorDetail.value_or(QString())));
            QCOMPARE(after.installed, QStringLiteral("v9.9.9"));
            QCOMPARE(readAll(exe()), standIn);
            QCOMPARE(after.previous, oldCore().tag());
            QCOMPARE(readAll(previousExe()), oldCore().binary);
            QCOMPARE(entriesOf(coreDir()), (QStringList{QStringLiteral("sing-box"), QStringLiteral("sing-box.previous")}));
            return;
        }
        QCOMPARE(after.error, error.arg(oldCore().version));
        QCOMPARE(after.errorKind, UpdateFault::coreRefused);
        QVERIFY(after.errorDetail);
        QVERIFY2(QRegularExpression(detail).match(*after.errorDetail).hasMatch(), qPrintable(*after.errorDetail));
        QCOMPARE(after.installed, installedBefore ? std::optional<QString>(oldCore().tag()) : std::nullopt);
        QVERIFY(!after.previous);
        QCOMPARE(readAll(manifest()), manifestBefore);
        if (installedBefore) {
            QCOMPARE(readAll(exe()), oldCore().binary);
            QCOMPARE(entriesOf(coreDir()), QStringList{QStringLiteral("sing-box")});
        } else {
            QCOMPARE(entriesOf(coreDir()), QStringList());
        }
    }

    // The trial's `check` reads what a connect would write now, from a staging file.
    void trialChecksWhatAConnectWouldWrite_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::addColumn<bool>("tun");
        QTest::newRow("no profile") << QString() << false;
        QTest::newRow("no profile, TUN") << QString() << true;
        QTest::newRow("pasted share link, TUN")
            << QStringLiteral("trojan://secret@127.0.0.1:8443?security=tls&sni=example.com#one") << true;
        QTest::newRow("pasted share links")
            << QStringLiteral("trojan://secret@127.0.0.1:8443?security=tls&sni=example.com#one\n"
                              "trojan://other@127.0.0.1:8444?security=tls&sni=example.org#two")
            << false;
    }
    void trialChecksWhatAConnectWouldWrite()
    {
        QFETCH(QString, profile);
        QFETCH(bool, tun);
        updater();
        if (!profile.isEmpty()) {
            awaitWithin(m_scope->read<ProfileController>().importToken(profile, false), 60, "importToken");
            QVERIFY(!profileProvider(*m_scope).value().subUrl.isEmpty());
        }
        m_scope->read<SettingsController>().setTun(tun);
        // The new core is the real one behind a wrapper that keeps what `check` was given.
        const QString seen = m_data->path() + QStringLiteral("/seen.json");
        const QByteArray wrapper = "#!/bin/sh\nif [ \"$1\" = check ]; then cp \"$3\" '" + seen.toUtf8() + "'; echo \"$3\" > '"
                                   + seen.toUtf8() + ".path'; fi\nexec '" + RealCores::newest().path.toUtf8() + "' \"$@\"\n";
        offer(QStringLiteral("9.9.9"), wrapper);

        awaitWithin(updater().download(Comp::core), 30, "updater().download");

        const CompStatus after = status(Comp::core);
        QVERIFY2(!after.error, qPrintable(after.error.value_or(QString()) + after.errorDetail.value_or(QString())));
        const ProfileState p = profileProvider(*m_scope).value();
        std::optional<QString> external = p.external ? std::optional<QString>(p.extOutboundsJson()) : std::nullopt;
        if (p.subUrl.isEmpty())
            external = QStringLiteral(R"([{"type":"direct","tag":"direct"}])");
        const ServersState servers = serversProvider(*m_scope).value();
        const std::optional<QString> selected = p.subUrl.isEmpty() ? std::nullopt : servers.selectedTag();
        const QStringList nodeTags = p.subUrl.isEmpty() || selected ? QStringList() : servers.selectedNodeTags();
        const SingboxService::Json expected =
            awaitWithin(SingboxService::buildDocument(p.subUrl, external, nodeTags, selected, tun),
                        30, "SingboxService::buildDocument");
        // The control API's secret is new with every document; all else is the same.
        const QByteArray seenText = readAll(seen);
        SingboxService::Json checkedDoc = SingboxService::Json::parse(seenText.toStdString(), nullptr, false);
        QVERIFY(checkedDoc.is_object());
        QVERIFY(!checkedDoc["experimental"]["clash_api"]["secret"].get<std::string>().empty());
        checkedDoc["experimental"]["clash_api"]["secret"] = expected["experimental"]["clash_api"]["secret"];
        QCOMPARE(checkedDoc.dump(), expected.dump());
        QCOMPARE(seenText, QByteArray::fromStdString(SingboxService::Json::parse(seenText.toStdString()).dump()));
        const QString checked = QString::fromUtf8(readAll(seen + QStringLiteral(".path"))).trimmed();
        QVERIFY2(checked.startsWith(coreDir() + QStringLiteral("/_sbx/")), qPrintable(checked));
        QVERIFY(!QFileInfo::exists(checked));
        QVERIFY(!QFileInfo::exists(root() + QStringLiteral("/run/config.json")));
        QCOMPARE(entriesOf(coreDir()), QStringList{QStringLiteral("sing-box")});
    }

    // From the 1.12 line to the 1.14 line and back, real cores on a real configuration.
    void realCoreUpdateKeepsThePreviousThenRollsBack()
    {
        offer(oldCore().version, oldCore().binary);
        awaitWithin(updater().download(Comp::core), 30, "updater().download");
        QVERIFY2(!status(Comp::core).error, qPrintable(status(Comp::core).errorDetail.value_or(QString())));
        QCOMPARE(status(Comp::core).installed, oldCore().tag());
        QVERIFY(!status(Comp::core).previous);
        QCOMPARE(entriesOf(coreDir()), QStringList{QStringLiteral("sing-box")});

        offer(newCore().version, newCore().binary);
        awaitWithin(updater().check(Comp::core), 30, "updater().check");
        awaitWithin(updater().download(Comp::core), 30, "updater().download");
        CompStatus after = status(Comp::core);
        QVERIFY2(!after.error, qPrintable(after.errorDetail.value_or(QString())));
        QCOMPARE(after.installed, newCore().tag());
        QCOMPARE(after.previous, oldCore().tag());
        QCOMPARE(readAll(exe()), newCore().binary);
        QCOMPARE(readAll(previousExe()), oldCore().binary);
        QCOMPARE(entriesOf(coreDir()), (QStringList{QStringLiteral("sing-box"), QStringLiteral("sing-box.previous")}));
        const QByteArray swapped = "{\"core\":\"" + newCore().tag().toUtf8() + "\",\"core_sha256\":\"" + sha(newCore().binary)
                                   + "\",\"core_previous\":\"" + oldCore().tag().toUtf8() + "\",\"core_previous_sha256\":\""
                                   + sha(oldCore().binary) + "\"}";
        QCOMPARE(readAll(manifest()), swapped);
        QVERIFY(CoreChecksum::matches(exe()));
        QProcess version;
        version.start(exe(), {QStringLiteral("version")});
        QVERIFY(version.waitForFinished(30000));
        QVERIFY(version.readAllStandardOutput().startsWith("sing-box version " + newCore().version.toUtf8() + "\n"));

        awaitWithin(updater().rollback(), 30, "updater().rollback");
        after = status(Comp::core);
        QVERIFY(!after.error);
        QCOMPARE(after.notice, u("Возвращено ядро v%1.").arg(oldCore().version));
        QCOMPARE(after.installed, oldCore().tag());
        QCOMPARE(after.previous, newCore().tag());
        QCOMPARE(readAll(exe()), oldCore().binary);
        QCOMPARE(readAll(previousExe()), newCore().binary);
        QCOMPARE(entriesOf(coreDir()), (QStringList{QStringLiteral("sing-box"), QStringLiteral("sing-box.previous")}));
        QCOMPARE(readAll(manifest()), "{\"core\":\"" + oldCore().tag().toUtf8() + "\",\"core_sha256\":\"" + sha(oldCore().binary)
                                          + "\",\"core_previous\":\"" + newCore().tag().toUtf8()
                                          + "\",\"core_previous_sha256\":\"" + sha(newCore().binary) + "\"}");
        QVERIFY(CoreChecksum::matches(exe()));

        // A later start finds the kept core in the manifest.
        m_scope.reset();
        QCOMPARE(status(Comp::core).previous, newCore().tag());
        QCOMPARE(status(Comp::core).installed, oldCore().tag());
    }

    // A kept core changed behind the updater's back is never put in place.
    void rollbackRefusesAChangedPrevious_data()
    {
        QTest::addColumn<QByteArray>("previousBytes"); // empty: no file
        QTest::newRow("changed") << coreProgram("evil");
        QTest::newRow("missing") << QByteArray();
    }
    void rollbackRefusesAChangedPrevious()
    {
        QFETCH(QByteArray, previousBytes);
        QDir().mkpath(coreDir());
        writeFile(exe(), coreProgram("current"));
        if (!previousBytes.isEmpty())
            writeFile(previousExe(), previousBytes);
        const QByteArray text = "{\"core\":\"v2\",\"core_sha256\":\"" + sha(coreProgram("current"))
                                + "\",\"core_previous\":\"v1\",\"core_previous_sha256\":\"" + sha(coreProgram("old")) + "\"}";
        writeFile(manifest(), text);

        awaitWithin(updater().rollback(), 30, "updater().rollback");

        QCOMPARE(status(Comp::core).error, u("Не удалось вернуть предыдущую версию"));
        QCOMPARE(status(Comp::core).errorKind, UpdateFault::rollbackFailed);
        QCOMPARE(status(Comp::core).installed, QStringLiteral("v2"));
        QCOMPARE(readAll(exe()), coreProgram("current"));
        QCOMPARE(readAll(previousExe()), previousBytes);
        QCOMPARE(readAll(manifest()), text);
    }

    void controllerGoneMidDownload()
    {
        QDir().mkpath(root());
        writeFile(geoDir() + QStringLiteral("/geoip.db"), "old database");
        m_github->release(kGeoipRepo, QStringLiteral("v2"), {{QStringLiteral("geoip.db"), "new", std::nullopt}});
        const QString path = FakeGithub::downloadPath(kGeoipRepo, QStringLiteral("v2"), QStringLiteral("geoip.db"));
        LocalHttpServer::Response stalled;
        stalled.hang = true;
        // Replaces the download address that release() set up, so it must come after it. The
        // release is still found, but its file never arrives.
        m_server->route(path, stalled);
        {
            // Left running, as the Updates screen does.
            QCoro::Task<> running = updater().download(Comp::geoip);
            // Waits until the request for the file has reached the server, so that the controller
            // is dropped in the middle of the download and not during the check.
            QTRY_COMPARE(m_server->requestsTo(path).size(), 1);
        }
        // Destroys the controller while the answer is still outstanding.
        m_scope.reset();
        // Gives the event loop time for anything still queued, so that late work on the destroyed
        // controller would show here.
        QTest::qWait(200);
        QCOMPARE(readAll(geoDir() + QStringLiteral("/geoip.db")), QByteArray("old database"));
        // The unfinished download must be cleared away even though the controller did not live to
        // end it.
        QCOMPARE(entriesOf(geoDir()), QStringList{QStringLiteral("geoip.db")});
    }

    // Unpacking stops once the entries together pass the bound, whatever they declare.
    void unpackStopsPastTheBound_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("bound");
        QTest::addColumn<bool>("unpacked");
        // Both entries together make 4000 bytes: within 5000, but past 3000.
        QTest::newRow("tar.gz within") << int(ArchiveBuilder::Format::TarGz) << 5000 << true;
        QTest::newRow("tar.gz past") << int(ArchiveBuilder::Format::TarGz) << 3000 << false;
        QTest::newRow("zip past") << int(ArchiveBuilder::Format::Zip) << 3000 << false;
    }
    void unpackStopsPastTheBound()
    {
        QFETCH(int, format);
        QFETCH(int, bound);
        QFETCH(bool, unpacked);
        // Two entries of 2000 bytes each: each alone is within every bound above.
        const QByteArray archive = ArchiveBuilder(ArchiveBuilder::Format(format))
                                       .file(QStringLiteral("a.bin"), QByteArray(2000, 'a'))
                                       .file(QStringLiteral("b.bin"), QByteArray(2000, 'b'))
                                       .build();
        const QString path = m_data->path() + QStringLiteral("/archive");
        writeFile(path, archive);
        const QString stage = m_data->path() + QStringLiteral("/stage");
        // The folder to unpack into is made by the caller.
        QVERIFY(QDir().mkpath(stage));
        QCOMPARE(unpackArchive(path, stage, bound), unpacked);
    }

    void safeEntryPath_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "pkg/sing-box" << "pkg/sing-box";
        // Empty steps and "." steps are dropped: "./pkg//./sing-box" leaves "pkg/sing-box".
        QTest::newRow("dot steps dropped") << "./pkg//./sing-box" << "pkg/sing-box";
        QTest::newRow("backslashes") << "pkg\\sing-box.exe" << "pkg/sing-box.exe";
        // An absolute name is refused with an empty result and not turned into a relative one.
        QTest::newRow("absolute") << "/etc/passwd" << "";
        QTest::newRow("absolute backslash") << "\\Windows\\x.exe" << "";
        QTest::newRow("drive") << "C:/Windows/x.exe" << "";
        // Even without a slash this is no plain name: Windows takes it relative to the current
        // folder of drive C.
        QTest::newRow("drive relative") << "C:x.exe" << "";
        // On NTFS the part after the colon would name a second stream of the same file, so the
        // name is refused.
        QTest::newRow("stream") << "pkg/sing-box.exe:evil" << "";
        // One step down and two up would end above the starting folder.
        QTest::newRow("parent") << "pkg/../../x" << "";
        QTest::newRow("parent backslash") << "pkg\\..\\..\\x" << "";
        QTest::newRow("empty") << "" << "";
    }
    void safeEntryPath()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        // An empty result means refused, so the caller must not use it as a path.
        QCOMPARE(::safeEntryPath(name), expected);
    }
};

QTEST_GUILESS_MAIN(TestUpdater)
#include "test_updater.moc"
