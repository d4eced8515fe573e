// The profile controller against a local server playing the QOVI service and another provider.
#include "core/boot_values.h"
#include "core/endpoints.h"
#include "core/preference_store.h"
#include "core/qovi_scope.h"
#include "data/external/external_config.h"
#include "data/http_get.h"
#include "features/profile/profile_controller.h"
#include "support/await_within.h"
#include "support/local_http_server.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <QCoro/QCoroTask>

namespace {

// Key of the stored link in the preferences; the fixture seeds and reads the store directly, past
// the controller.
const QString kKey = QStringLiteral("qovi_sub_url");
// Set as the service's demo token by the fixture. Inputs that resolve to it must cause no request
// and leave nothing in the store.
const QString kDemo = QStringLiteral("demo0a1b2c");

// Both links carry the name A on purpose: the second server has to be renamed A-2 for tags and ids
// to stay distinct.
const char kLinks[] = "vless://11111111-2222-4333-8444-555555555555@a.example:443?security=tls#A\n"
                      "trojan://p@b.example:8443#A\n";

// Documents of other providers, as a user pastes them.
const char kClash[] = "proxies:\n"
                      "  - {name: c1, type: trojan, server: c.example, port: 443, password: secret-pw}\n"
                      "  - {name: c2, type: ss, server: d.example, port: 8388, cipher: aes-128-gcm, password: pw2}\n";
// Two outbounds but one server: "direct" must not be counted as a node.
const char kSingbox[] =
    R"({"outbounds":[{"type":"vless","tag":"s1","server":"e.example","server_port":443,"uuid":"22222222-3333-4444-8555-666666666666"},)"
    R"({"type":"direct","tag":"direct"}]})";

// One scope per test, with the service at the local server and the store in a temporary file.
struct Fixture {
    // Members are destroyed in reverse order, so the scope and the objects placed in it go before
    // the folder and the server they use.
    LocalHttpServer server;
    QTemporaryDir dir;
    QoviScope scope;
    // Points at the store placed in the scope and is valid as long as the scope is.
    PreferenceStore *store = nullptr;

    // The boot link and the stored link are separate, so a test can give one without the other and
    // see whether the controller writes the store by itself.
    explicit Fixture(std::optional<QString> bootSubUrl = std::nullopt, std::optional<QString> stored = std::nullopt)
    {
        Endpoints e = Endpoints::defaults();
        e.serviceBase = server.base();
        e.demoToken = kDemo;
        e.checkUrl = QStringLiteral("https://check.test/204");
        scope.place<Endpoints>(std::make_unique<Endpoints>(e));
        store = &scope.place<PreferenceStore>(PreferenceStore::atFile(dir.filePath(QStringLiteral("prefs.ini"))));
        if (stored)
            store->writeText(kKey, *stored);
        BootValues boot;
        boot.bootSubUrl = bootSubUrl;
        scope.place<BootValues>(std::make_unique<BootValues>(boot));
        // The service knows every token no route speaks for.
        server.fallback([](const LocalHttpServer::Request &request) {
            // The 200 for /s/ carries no Subscription-Userinfo, so a token without a route is
            // accepted while its numbers and plan stay at their defaults.
            return LocalHttpServer::Response::text("ignored", request.path.startsWith(QLatin1String("/s/")) ? 200 : 404);
        });
    }
    ProfileController &profile() { return scope.read<ProfileController>(); }
    // Returns a reference to the current value. A test comparing before and after an import has to
    // take a copy.
    const ProfileState &state() { return profileProvider(scope).value(); }
    std::optional<QString> storedLink() const { return store->readText(kKey); }
    QString link(const QString &token) const { return server.base() + QStringLiteral("/s/") + token; }
    // Runs the import to its end within the limit. Tests that look at the service's numbers still
    // wait for loading to finish.
    void import(const QString &input) { awaitWithin(profile().importToken(input), 30, "profile().importToken"); }
};

// A null array leaves its header out, while an empty one sends it with no value; the rows of
// userinfo() depend on the difference.
LocalHttpServer::Response profileResponse(const QByteArray &userinfo, const QByteArray &plan = {}, int status = 200)
{
    LocalHttpServer::Response r = LocalHttpServer::Response::text("ignored", status);
    if (!userinfo.isNull())
        r.withHeader("Subscription-Userinfo", userinfo);
    if (!plan.isNull())
        r.withHeader("profile-plan", plan);
    return r;
}

} // namespace

class TestProfileController : public QObject {
    Q_OBJECT
private slots:
    void tokenImport();
    void profileBodyIsNotRead();
    void userinfo_data();
    void userinfo();
    void linkForms_data();
    void linkForms();
    void demoNeitherStoredNorFetched();
    void externalLink();
    void pastedShareLinksNeedNoRequest();
    void importLeavingServersOutSaysSo();
    void externalFailures_data();
    void externalFailures();
    void signOut();
    void unknownTokenNotStored_data();
    void unknownTokenNotStored();
    void bootLinkRestoredWithoutStoring();
    void lateProfileAnswerDropped();
    void lateExternalAnswerDropped();
    void nodesFromProxies();
    void daysLeft();
    void inputDecision_data();
    void inputDecision();
    void pastedConfigurationStaysLocal();
    void refreshInterval_data();
    void refreshInterval();
    void externalLinkRefreshedInBackground();

    void initTestCase();
    void init();

private:
    // The data folder of every scope here, so that no test writes into the user's own.
    QTemporaryDir m_data;
};

void TestProfileController::initTestCase()
{
    QVERIFY(m_data.isValid());
    // Has to happen before any test asks for storedConfigPath(), which would otherwise lie in the
    // user's own data folder.
    qputenv("XDG_DATA_HOME", m_data.path().toUtf8());
}

void TestProfileController::init()
{
    // The pasted configuration is kept in one file for all scopes, so one test's leftover would
    // show up in the next.
    QFile::remove(ProfileController::storedConfigPath());
}

void TestProfileController::tokenImport()
{
    Fixture f;
    // Traffic used is the download alone, in units of 10^9 bytes: 2500000000 gives 2.5, and the
    // one byte of upload must not show in it.
    f.server.route(QStringLiteral("/s/abcdefghij"),
                   profileResponse("upload=1; download=2500000000; total=100000000000; expire=4102444800", "Pro"));
    // The spaces and the line break around the token must be gone from the link, the name and the
    // store.
    f.import(QStringLiteral("  abcdefghij \n"));
    QCOMPARE(f.state().signedIn, true);
    QCOMPARE(f.state().subUrl, f.link(QStringLiteral("abcdefghij")));
    // The name shows the first eight characters of the ten.
    QCOMPARE(f.state().displayName, QStringLiteral("id abcdefgh"));
    QCOMPARE(f.state().external, false);
    QCOMPARE(f.storedLink(), f.link(QStringLiteral("abcdefghij")));

    // Both conditions are needed: loading is also false before the request begins, and the plan
    // shows that an answer was taken in.
    QTRY_VERIFY(!f.state().loading && !f.state().plan.isEmpty());
    QCOMPARE(f.state().plan, QStringLiteral("Pro"));
    QCOMPARE(f.state().usedGb, 2.5);
    QCOMPARE(f.state().totalGb, 100.0);
    QCOMPARE(f.state().expiry, QDateTime::fromSecsSinceEpoch(4102444800LL).toLocalTime());
    const auto requests = f.server.requestsTo(QStringLiteral("/s/abcdefghij"));
    QCOMPARE(requests.size(), 1);
    // The raw target shows that nothing, such as a query, was added to the stored link.
    QCOMPARE(requests.first().target, QByteArray("/s/abcdefghij"));
    QCOMPARE(requests.first().header("user-agent"), QByteArray("QOVI"));
}

void TestProfileController::profileBodyIsNotRead()
{
    // The headers count even when the body is larger than any document the client reads.
    Fixture f;
    LocalHttpServer::Response big = profileResponse("download=7000000000", "Big");
    // A body of this size makes an external import fail with tooLarge; for the service's profile
    // it must not matter.
    big.body = QByteArray(kMaxBodyBytes + 1024, 'x');
    f.server.route(QStringLiteral("/s/tok"), big);
    f.import(QStringLiteral("tok"));
    QTRY_COMPARE(f.state().plan, QStringLiteral("Big"));
    QCOMPARE(f.state().usedGb, 7.0);
}

void TestProfileController::userinfo_data()
{
    QTest::addColumn<QByteArray>("userinfo"); // null: header absent
    QTest::addColumn<QByteArray>("plan");     // null: header absent
    QTest::addColumn<int>("status");
    QTest::addColumn<double>("usedGb");
    QTest::addColumn<double>("totalGb");
    QTest::addColumn<qint64>("expire"); // 0: no expiry
    QTest::addColumn<QString>("expectedPlan");

    QTest::newRow("no expire") << QByteArray("download=1000000000; total=0") << QByteArray("Basic") << 200 << 1.0 << 0.0
                               << qint64(0) << QStringLiteral("Basic");
    // An expiry of zero means none, not the first second of 1970.
    QTest::newRow("expire zero") << QByteArray("expire=0;download=0") << QByteArray("Basic") << 200 << 0.0 << 0.0
                                 << qint64(0) << QStringLiteral("Basic");
    // 0x3B9ACA00 is 1000000000 and 0x77359400 is 2000000000, hence 1.0 and 2.0. Keys match in
    // either case, and spaces around names and values are dropped.
    QTest::newRow("hexadecimal and spaces") << QByteArray(" download = 0x3B9ACA00 ;TOTAL=0X77359400 ; expire=0x60000000 ")
                                            << QByteArray() << 200 << 1.0 << 2.0 << qint64(0x60000000) << QString();
    // Neither "abc" nor "2.5e9" is a whole number, so no download counts. Of the two totals the
    // later wins, giving 4.0. The plan header is sent but empty.
    QTest::newRow("malformed pieces skipped, later key wins")
        << QByteArray("download=abc; total; =5; upload=1=2; total=3000000000; total=4000000000; download=2.5e9")
        << QByteArray("") << 200 << 0.0 << 4.0 << qint64(0) << QString();
    // A server error with the header still delivers its numbers, unlike the 401, 403 and 404 of
    // unknownTokenNotStored().
    QTest::newRow("non-2xx still read") << QByteArray("download=500000000") << QByteArray("Trial") << 500 << 0.5 << 0.0
                                        << qint64(0) << QStringLiteral("Trial");
    // Without Subscription-Userinfo the answer changes nothing, so even the plan it carries is
    // left out.
    QTest::newRow("header absent keeps everything") << QByteArray() << QByteArray("Ignored") << 200 << 0.0 << 0.0 << qint64(0)
                                                    << QString();
    // One expiry that no date can hold discards the whole answer: the download would have given
    // 1.0 and the plan "P", yet neither is taken.
    QTest::newRow("expire beyond the date range") << QByteArray("download=1000000000; expire=99999999999999999")
                                                  << QByteArray("P") << 200 << 0.0 << 0.0 << qint64(0) << QString();
    // The header's bytes are read as UTF-8. A total of one byte gives 1e-9, so small values are
    // not rounded away.
    QTest::newRow("unicode plan") << QByteArray("total=1") << QByteArray("Премиум") << 200 << 0.0 << 1e-9 << qint64(0)
                                  << QString::fromUtf8("Премиум");
}

void TestProfileController::userinfo()
{
    QFETCH(QByteArray, userinfo);
    QFETCH(QByteArray, plan);
    QFETCH(int, status);
    QFETCH(double, usedGb);
    QFETCH(double, totalGb);
    QFETCH(qint64, expire);
    QFETCH(QString, expectedPlan);

    Fixture f;
    f.server.route(QStringLiteral("/s/tok"), profileResponse(userinfo, plan, status));
    // The spy exists before the import, so it counts each state published from the first one on.
    QSignalSpy published(&profileProvider(f.scope), &HolderSignals::changed);
    f.import(QStringLiteral("tok"));
    // The request count guards against passing too early, while loading is still false because
    // nothing has been asked.
    QTRY_VERIFY(f.server.requestsTo(QStringLiteral("/s/tok")).size() == 1 && !f.state().loading);
    QCOMPARE(f.state().usedGb, usedGb);
    QCOMPARE(f.state().totalGb, totalGb);
    QCOMPARE(f.state().expiry.has_value(), expire != 0);
    if (expire != 0)
        QCOMPARE(f.state().expiry->toSecsSinceEpoch(), expire);
    QCOMPARE(f.state().plan, expectedPlan);
    QCOMPARE(f.state().subUrl, f.link(QStringLiteral("tok")));
    // New profile, loading on, loading off.
    QCOMPARE(published.size(), 3);
}

void TestProfileController::linkForms_data()
{
    QTest::addColumn<QString>("input"); // {base} stands for the service base
    QTest::addColumn<QString>("subUrl");
    QTest::addColumn<QString>("displayName");

    // Exactly eight characters, so the name shows the token uncut.
    QTest::newRow("token of eight") << QStringLiteral("abcd1234") << QStringLiteral("{base}/s/abcd1234") << QStringLiteral("id abcd1234");
    // The query stays part of the link but must not reach the name.
    QTest::newRow("service link with query") << QStringLiteral("{base}/s/tok123?lang=ru") << QStringLiteral("{base}/s/tok123?lang=ru")
                                             << QStringLiteral("id tok123");
    // The token decodes to tok+x@y:z and is encoded again for the link. The name is cut from the
    // decoded form, whose first eight characters end at the colon.
    QTest::newRow("launch link with token only, one encoded segment")
        << QStringLiteral("dadirara://import?token=tok%2Bx%40y%3Az") << QStringLiteral("{base}/s/tok%2Bx%40y%3Az")
        << QStringLiteral("id tok+x@y:");
    // The scheme matches in capitals too. The name comes from the last path segment, abcdefghijk,
    // cut to eight, and the link's own query is kept.
    QTest::newRow("launch link with url only")
        << QStringLiteral("DADIRARA://add?url=https%3A%2F%2Fother.example%2Fs%2Fabcdefghijk%3Fx%3D1")
        << QStringLiteral("https://other.example/s/abcdefghijk?x=1") << QStringLiteral("id abcdefgh");
    // With both given, the url becomes the link and the token gives the name.
    QTest::newRow("launch link with both") << QStringLiteral("dadirara://x?url=https%3A%2F%2Fh.example%2Fs%2Fa&token=zz")
                                           << QStringLiteral("https://h.example/s/a") << QStringLiteral("id zz");
    // Signs in with no link at all; the last check below then expects an empty store.
    QTest::newRow("launch link with empty token") << QStringLiteral("dadirara://x?token=") << QString()
                                                  << QStringLiteral("id —");
    QTest::newRow("launch link with neither") << QStringLiteral("dadirara://import") << QString() << QStringLiteral("id —");
    // A link with another scheme is kept as it stands and not treated as a provider's; the name is
    // its last path segment without the query.
    QTest::newRow("other scheme") << QStringLiteral("ftp://h.example/path/tok?q") << QStringLiteral("ftp://h.example/path/tok?q")
                                  << QStringLiteral("id tok");
    // Only the token in the path decides. Taken for the demo, this link would not be stored, which
    // the last check would notice.
    QTest::newRow("demo token in a query is no demo") << QStringLiteral("{base}/s/tok9?ref=demo0a1b2c")
                                                       << QStringLiteral("{base}/s/tok9?ref=demo0a1b2c") << QStringLiteral("id tok9");
}

void TestProfileController::linkForms()
{
    QFETCH(QString, input);
    QFETCH(QString, subUrl);
    QFETCH(QString, displayName);
    Fixture f;
    f.import(QString(input).replace(QStringLiteral("{base}"), f.server.base()));
    QCOMPARE(f.state().signedIn, true);
    QCOMPARE(f.state().external, false);
    QCOMPARE(f.state().subUrl, QString(subUrl).replace(QStringLiteral("{base}"), f.server.base()));
    QCOMPARE(f.state().displayName, displayName);
    // An empty link must leave the key absent instead of storing an empty string.
    QCOMPARE(f.storedLink(), f.state().subUrl.isEmpty() ? std::nullopt : std::optional<QString>(f.state().subUrl));
}

void TestProfileController::demoNeitherStoredNorFetched()
{
    Fixture f;
    // Empty input opens the demo profile.
    f.import(QString());
    QCOMPARE(f.state().subUrl, f.link(kDemo));
    QCOMPARE(f.state().displayName, QStringLiteral("id —"));
    QCOMPARE(f.state().signedIn, true);
    // An explicit refresh must not ask the service about the demo either.
    awaitWithin(f.profile().refresh(), 30, "profile().refresh");
    // Leaves time for a request started in the background to reach the server before the list is
    // checked.
    QTest::qWait(50);
    QVERIFY(f.server.requests().isEmpty());
    QCOMPARE(f.storedLink(), std::nullopt);
    QCOMPARE(f.state().loading, false);
}

void TestProfileController::externalLink()
{
    Fixture f;
    // The body is Base64 and comes with a 404: for a provider's link the content decides, not the
    // status.
    f.server.route(QStringLiteral("/ext/sub"), LocalHttpServer::Response::text(QByteArray(kLinks).toBase64(), 404));
    // The path does not lie under /s/, so this link on the service's own host still counts as
    // external.
    const QString url = f.server.base() + QStringLiteral("/ext/sub?token=1");
    f.import(url);
    QCOMPARE(f.state().error, std::nullopt);
    QCOMPARE(f.state().external, true);
    QCOMPARE(f.state().signedIn, true);
    QCOMPARE(f.state().loading, false);
    QCOMPARE(f.state().plan, QString::fromUtf8("Сторонний конфиг"));
    QCOMPARE(f.state().displayName, QString::fromUtf8("Внешний · 2 серв."));
    QCOMPARE(f.state().subUrl, url);
    QCOMPARE(f.storedLink(), url);
    // Two servers plus three entries built around them. With one server there are four, as
    // externalLinkRefreshedInBackground() sees.
    QCOMPARE(f.state().extOutbounds.size(), size_t(5));
    QCOMPARE(f.state().extNodes.size(), 2);
    // An id is made of "ext", the server's position and its tag in lower case: position 1 and tag
    // A-2 give ext-1-a-2.
    QCOMPARE(f.state().extNodes.at(1).id, QStringLiteral("ext-1-a-2"));
    QCOMPARE(f.state().extNodes.at(1).protoTags.value(QStringLiteral("Trojan")), QStringLiteral("A-2"));
    const nlohmann::ordered_json assembled = nlohmann::ordered_json::parse(f.state().extOutboundsJson().toStdString());
    // Compared as text, so the order of the keys counts too; ordered_json keeps it. The group
    // lists both servers under their final tags and tests them against the fixture's checkUrl.
    const std::string urltest = "{\"type\":\"urltest\",\"tag\":\"auto\",\"outbounds\":[\"A\",\"A-2\"],"
                                "\"url\":\"https://check.test/204\",\"interval\":\"3m0s\"}";
    QCOMPARE(assembled.at(3).dump(), urltest);
    const auto requests = f.server.requestsTo(QStringLiteral("/ext/sub"));
    QCOMPARE(requests.size(), 1);
    // A provider is asked under another name than the service, which sees "QOVI" in tokenImport().
    QCOMPARE(requests.first().header("user-agent"), QByteArray("sing-box"));
    // No profile request for an external profile.
    awaitWithin(f.profile().refresh(), 30, "profile().refresh");
    QCOMPARE(f.server.requests().size(), 1);
}

void TestProfileController::pastedShareLinksNeedNoRequest()
{
    Fixture f;
    f.import(QString::fromLatin1(kLinks));
    QCOMPARE(f.state().external, true);
    QCOMPARE(f.state().extNodes.size(), 2);
    // For pasted text the profile's link is the text itself, without the line break at its end.
    QCOMPARE(f.state().subUrl, QString::fromLatin1(kLinks).trimmed());
    QVERIFY(f.server.requests().isEmpty());
}

// Servers the core cannot run stay out of the profile, and the window is told once how many.
void TestProfileController::importLeavingServersOutSaysSo()
{
    Fixture f;
    QSignalSpy skipped(&f.profile(), &ProfileController::serversSkipped);
    // The third link has no valid UUID, so it is left out while the two before it still import.
    f.import(QString::fromLatin1(kLinks) + QStringLiteral("vless://not-a-uuid@c.example:443#C\n"));
    QCOMPARE(f.state().extNodes.size(), 2);
    QCOMPARE(f.state().extDropped.size(), 1);
    QCOMPARE(f.state().extDropped.first().tag, QStringLiteral("C"));
    QCOMPARE(skipped.size(), 1);
    // The signal's first argument is the number of servers left out.
    QCOMPARE(skipped.first().first().toInt(), 1);
    QCOMPARE(ProfileController::skippedText(1), QString::fromUtf8("Пропущено серверов: 1 — ядро не поддерживает их параметры."));
    // An import without such servers says nothing.
    f.import(QString::fromLatin1(kLinks));
    QCOMPARE(skipped.size(), 1);
}

void TestProfileController::externalFailures_data()
{
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("deflate");
    QTest::addColumn<QString>("error");
    QTest::addColumn<ProfileFault>("kind");
    // Lies 1024 bytes past the bound, so both large rows fail by size and not by content.
    const QByteArray big(kMaxBodyBytes + 1024, 'x');
    QTest::newRow("unreachable") << false << QByteArray() << false << ProfileController::failedDownloadText()
                                 << ProfileFault::downloadFailed;
    QTest::newRow("unrecognised") << true << QByteArray("<html>nothing here</html>") << false
                                  << ProfileController::unrecognisedText() << ProfileFault::unrecognised;
    // An empty answer did arrive, so it counts as unrecognised and not as a failed download.
    QTest::newRow("empty body") << true << QByteArray() << false << ProfileController::unrecognisedText()
                                << ProfileFault::unrecognised;
    QTest::newRow("past the bound") << true << big << false << ProfileController::tooLargeText()
                                    << ProfileFault::tooLarge;
    // A run of equal bytes deflates to very little, so the transfer stays small and the bound has
    // to hold for the inflated size.
    QTest::newRow("past the bound once inflated") << true << big << true << ProfileController::tooLargeText()
                                                  << ProfileFault::tooLarge;
}

void TestProfileController::externalFailures()
{
    QFETCH(bool, reachable);
    QFETCH(QByteArray, body);
    QFETCH(bool, deflate);
    QFETCH(QString, error);
    QFETCH(ProfileFault, kind);
    // A working profile before: the failure replaces it with the default state but keeps the store.
    Fixture f;
    // The token has no route; the fixture's fallback answers it with 200, which is enough to sign
    // in and store the link.
    f.import(QStringLiteral("goodtoken"));
    QString url = f.server.base() + QStringLiteral("/ext/config");
    if (reachable) {
        LocalHttpServer::Response response = LocalHttpServer::Response::text(body);
        response.deflate = deflate;
        f.server.route(QStringLiteral("/ext/config"), response);
    } else {
        // This server lives until the end of the block. Its address is copied first, so the import
        // then meets a port where it no longer listens.
        LocalHttpServer closed;
        url = closed.base() + QStringLiteral("/gone");
    }
    f.import(url);
    // A default state with nothing but the error and its kind set. The comparison covers the whole
    // state, so anything left of the earlier profile would fail it.
    ProfileState expected;
    expected.error = error;
    expected.errorKind = kind;
    QCOMPARE(f.state(), expected);
    // The store still holds the earlier link although the state no longer shows it, so one failed
    // import does not lose it.
    QCOMPARE(f.storedLink(), f.link(QStringLiteral("goodtoken")));
}

void TestProfileController::signOut()
{
    Fixture f;
    f.import(QStringLiteral("tok"));
    // Makes sure there is something to remove; otherwise the empty store at the end would prove
    // nothing.
    QVERIFY(f.storedLink().has_value());
    f.profile().signOut();
    QCOMPARE(f.state(), ProfileState{});
    QCOMPARE(f.storedLink(), std::nullopt);
}

void TestProfileController::unknownTokenNotStored_data()
{
    QTest::addColumn<QString>("input"); // {base} stands for the service base
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("signedInBefore");
    QTest::newRow("token, 404") << QStringLiteral("missing1") << 404 << false;
    QTest::newRow("service link, 401") << QStringLiteral("{base}/s/missing1") << 401 << false;
    QTest::newRow("launch link with token, 403") << QStringLiteral("dadirara://import?token=missing1") << 403 << true;
    // The base goes in as it is and only the rest is encoded; once decoded, the value is a service
    // link like the one two rows above.
    QTest::newRow("launch link with url, 404, over a profile")
        << QStringLiteral("dadirara://import?url={base}%2Fs%2Fmissing1") << 404 << true;
}

void TestProfileController::unknownTokenNotStored()
{
    QFETCH(QString, input);
    QFETCH(int, status);
    QFETCH(bool, signedInBefore);
    Fixture f;
    // The answer carries good headers on purpose: the status alone has to refuse the token, and
    // the plan "Nope" must not appear.
    f.server.route(QStringLiteral("/s/missing1"), profileResponse("download=1000000000", "Nope", status));
    if (signedInBefore)
        f.import(QStringLiteral("goodtoken"));
    // A copy, because state() returns a reference that would show the later state.
    const ProfileState before = f.state();
    const std::optional<QString> storedBefore = f.storedLink();

    f.import(QString(input).replace(QStringLiteral("{base}"), f.server.base()));
    // Checked without waiting: the refusal is known when the import ends, and it takes a single
    // request to learn it.
    QCOMPARE(f.server.requestsTo(QStringLiteral("/s/missing1")).size(), 1);
    QCOMPARE(f.state().error, std::optional<QString>(ProfileController::notFoundText()));
    QCOMPARE(f.state().errorKind, std::optional<ProfileFault>(ProfileFault::notFound));
    // Whatever was there before stays, in the store and on screen.
    QCOMPARE(f.storedLink(), storedBefore);
    QCOMPARE(f.state().signedIn, signedInBefore);
    QCOMPARE(f.state().subUrl, before.subUrl);
    QCOMPARE(f.state().loading, false);
    QCOMPARE(f.state().plan, before.plan);
}

void TestProfileController::bootLinkRestoredWithoutStoring()
{
    // Start-up hands the stored link back; the store is left empty here to show it is not written again.
    Fixture f;
    const QString link = f.link(QStringLiteral("boot-token1"));
    // The link needs the server's address, which is known once the fixture stands. It is therefore
    // put in afterwards, and before the first look at the state.
    f.scope.read<BootValues>().bootSubUrl = link;
    f.server.route(QStringLiteral("/s/boot-token1"), profileResponse("download=3000000000", "Boot"));
    QCOMPARE(f.state().subUrl, link);
    QCOMPARE(f.state().displayName, QStringLiteral("id boot-tok"));
    QTRY_COMPARE(f.state().plan, QStringLiteral("Boot"));
    QCOMPARE(f.storedLink(), std::nullopt);

    // The boot value may also be the pasted text itself; it is read as share links and likewise
    // not written back.
    Fixture external(QString::fromLatin1(kLinks));
    QCOMPARE(external.state().external, true);
    QCOMPARE(external.storedLink(), std::nullopt);
}

void TestProfileController::lateProfileAnswerDropped()
{
    Fixture f;
    LocalHttpServer::Response slow = profileResponse("download=9000000000", "Old");
    // The old answer is held back for 400 ms; the wait of 600 ms further down outlasts it.
    slow.delayMs = 400;
    f.server.route(QStringLiteral("/s/old"), slow);
    f.server.route(QStringLiteral("/s/new"), profileResponse("download=1000000000", "New"));
    f.import(QStringLiteral("old"));
    // The old token must have been asked for, or there would be no late answer to drop.
    QTRY_COMPARE(f.server.requestsTo(QStringLiteral("/s/old")).size(), 1);
    f.import(QStringLiteral("new"));
    QTRY_COMPARE(f.state().plan, QStringLiteral("New"));
    QTest::qWait(600); // the old answer has arrived by now
    QCOMPARE(f.state().subUrl, f.link(QStringLiteral("new")));
    QCOMPARE(f.state().plan, QStringLiteral("New"));
    // The old answer would have shown 9.0 here.
    QCOMPARE(f.state().usedGb, 1.0);
    QCOMPARE(f.state().loading, false);
}

void TestProfileController::lateExternalAnswerDropped()
{
    Fixture f;
    LocalHttpServer::Response slow = LocalHttpServer::Response::text(kLinks);
    slow.delayMs = 400;
    f.server.route(QStringLiteral("/ext/slow"), slow);
    // The task is kept and not awaited, so a second import can start while this one is still
    // waiting for its download.
    auto pending = f.profile().importToken(f.server.base() + QStringLiteral("/ext/slow"));
    // The newer import may start only once the older request is under way; the provider then still
    // holds its answer back.
    QTRY_COMPARE(f.server.requestsTo(QStringLiteral("/ext/slow")).size(), 1);
    QCOMPARE(f.state().loading, true);
    f.import(QStringLiteral("newer"));
    // Runs the older import to its end, so it has had its chance to overwrite the newer profile
    // before the state is checked.
    awaitWithin(std::move(pending), 30, "the older import");
    QCOMPARE(f.state().external, false);
    QCOMPARE(f.state().subUrl, f.link(QStringLiteral("newer")));
    QCOMPARE(f.storedLink(), f.link(QStringLiteral("newer")));
}

void TestProfileController::nodesFromProxies()
{
    OutboundList outbounds;
    // The three cover a full entry, a repeated tag without a server, and an empty tag.
    outbounds.push_back(OutboundObject{{"type", "vless"}, {"tag", "A"}, {"server", "a.example"}});
    outbounds.push_back(OutboundObject{{"type", "shadowtls"}, {"tag", "A"}});
    outbounds.push_back(OutboundObject{{"type", "hysteria2"}, {"tag", ""}, {"server", "c.example"}});
    // The nodes are built from the servers after buildOutbounds has made the tags distinct, so
    // names and ids follow A-2 and node, not the tags above.
    const QList<QoviNode> nodes = ProfileController::nodesFromProxies(
        ExternalConfig::buildOutbounds(outbounds, QStringLiteral("https://check.test/204")).servers);
    QCOMPARE(nodes.size(), 3);
    QCOMPARE(nodes.at(0).id, QStringLiteral("ext-0-a"));
    QCOMPARE(nodes.at(1).id, QStringLiteral("ext-1-a-2"));
    QCOMPARE(nodes.at(2).id, QStringLiteral("ext-2-node"));
    QCOMPARE(nodes.at(1).name, QStringLiteral("A-2"));
    // A type without a label of its own is shown in capitals and has dots for its country code.
    // Hysteria2 below has both a label and a code.
    QCOMPARE(nodes.at(1).protocols, QStringList{QStringLiteral("SHADOWTLS")});
    QCOMPARE(nodes.at(1).countryCode, QString::fromUtf8("··"));
    QCOMPARE(nodes.at(1).host, QString());
    QCOMPARE(nodes.at(2).protocols, QStringList{QStringLiteral("Hysteria2")});
    QCOMPARE(nodes.at(2).countryCode, QStringLiteral("H2"));
    QCOMPARE(nodes.at(2).protoTags.value(QStringLiteral("Hysteria2")), QStringLiteral("node"));
}

void TestProfileController::daysLeft()
{
    // A fixed time keeps the results independent of the clock.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1700000000);
    ProfileState s;
    // No expiry gives 0, the same number as an expired profile, so the count alone cannot tell the
    // two apart.
    QCOMPARE(s.daysLeft(now), 0);
    s.expiry = now.addSecs(-86400 * 3);
    // Three days past the end gives 0 and not -3.
    QCOMPARE(s.daysLeft(now), 0);
    s.expiry = now.addSecs(23 * 3600);
    QCOMPARE(s.daysLeft(now), 0);
    s.expiry = now.addSecs(49 * 3600);
    // Whole days are counted, rounded down: 49 hours are two days and one hour, while the 23 hours
    // above make none.
    QCOMPARE(s.daysLeft(now), 2);
}

void TestProfileController::inputDecision_data()
{
    // {base} is the service base, {b64} the links as Base64 in lines, {b64url} as one URL-safe line.
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("external");
    QTest::addColumn<QString>("requested"); // the one path asked for, "" for none
    QTest::addColumn<int>("nodes");         // external nodes; -1 for an import that fails
    QTest::addColumn<QString>("stored");    // "link", "config" or "" for nothing

    QTest::newRow("base64 list in lines")
        << QStringLiteral("{b64}") << true << QString() << 2 << QStringLiteral("config");
    // This line has no padding or line breaks and could be taken for a long token. It must be
    // recognised as a list and not sent to the service as one.
    QTest::newRow("base64 list, one token-like line")
        << QStringLiteral("{b64url}") << true << QString() << 2 << QStringLiteral("config");
    QTest::newRow("clash document") << QString::fromLatin1(kClash) << true << QString() << 2
                                    << QStringLiteral("config");
    QTest::newRow("sing-box document") << QString::fromLatin1(kSingbox) << true << QString() << 1
                                       << QStringLiteral("config");
    QTest::newRow("share links") << QString::fromLatin1(kLinks) << true << QString() << 2 << QStringLiteral("config");
    // The name after the hash is only a label, so "demo" in it must not open the demo profile.
    QTest::newRow("share link named demo") << QStringLiteral("vless://22222222-3333-4444-8555-666666666666@a.example:443?security=tls#demo") << true
                                           << QString() << 1 << QStringLiteral("config");
    // Text of no known form must fail without a request, so notes pasted by mistake go nowhere.
    QTest::newRow("unrecognised text") << QStringLiteral("just some notes\nabout nothing") << false << QString() << -1
                                       << QString();
    QTest::newRow("token") << QStringLiteral("abcdefghij") << false << QStringLiteral("/s/abcdefghij") << 0
                           << QStringLiteral("link");
    QTest::newRow("token with every allowed mark") << QStringLiteral("a.b_c~d-E9") << false
                                                   << QStringLiteral("/s/a.b_c~d-E9") << 0 << QStringLiteral("link");
    QTest::newRow("word in Cyrillic is no token") << QStringLiteral("токен") << false << QString() << -1 << QString();
    // Only the exact demo token is special; one that contains the word is requested and stored
    // like any other.
    QTest::newRow("token containing demo")
        << QStringLiteral("mydemo42") << false << QStringLiteral("/s/mydemo42") << 0 << QStringLiteral("link");
    QTest::newRow("service link") << QStringLiteral("{base}/s/tok123") << false << QStringLiteral("/s/tok123") << 0
                                  << QStringLiteral("link");
    QTest::newRow("launch link") << QStringLiteral("dadirara://import?token=tok77") << false
                                 << QStringLiteral("/s/tok77") << 0 << QStringLiteral("link");
    // A path outside /s/ is external even on the service's host, and "demo" in it has no meaning.
    QTest::newRow("other provider under a demo path")
        << QStringLiteral("{base}/demo/list") << true << QStringLiteral("/demo/list") << 2 << QStringLiteral("link");
    // Neither a failure nor a stored profile: no error, no nodes, no request and nothing in the
    // store.
    QTest::newRow("demo token") << kDemo << false << QString() << 0 << QString();
    QTest::newRow("service link of the demo token")
        << QStringLiteral("{base}/s/demo0a1b2c") << false << QString() << 0 << QString();
    QTest::newRow("launch link of the demo token")
        << QStringLiteral("dadirara://import?token=demo0a1b2c") << false << QString() << 0 << QString();
    // A token is one segment under /s/ or nothing: whatever would leave it is refused unasked.
    const QStringList notTokens = {
        QStringLiteral("..%2F..%2Fadmin%3Fsecret%3D1"), QStringLiteral("a%2Fb"), QStringLiteral("a%5Cb"),
        QStringLiteral("a%3Fx%3D1"), QStringLiteral("a%23b"), QStringLiteral("a%252Fb"), QStringLiteral(".."),
        QStringLiteral("."), QStringLiteral("a..b"), QStringLiteral("a+b"), QStringLiteral("a%09b"),
        QStringLiteral("a%0Ab"), QStringLiteral("a%00b"), QStringLiteral("a%E2%80%AEb"),
    };
    // These arrive encoded and are judged after decoding: a%2Fb becomes a/b, and a%252Fb still
    // holds a percent sign afterwards. Each must fail before any request is made.
    for (const QString &token : notTokens)
        QTest::addRow("launch link, not a token: %s", qPrintable(token))
            << QStringLiteral("dadirara://import?token=") + token << false << QString() << -1 << QString();
    // The url would do by itself, but one bad token refuses the whole launch link.
    QTest::newRow("launch link with a link and not a token")
        << QStringLiteral("dadirara://x?url={base}/s/a&token=a%2Fb") << false << QString() << -1 << QString();
    QTest::newRow("pasted dot segment") << QStringLiteral("..") << false << QString() << -1 << QString();
    QTest::newRow("pasted dot") << QStringLiteral(".") << false << QString() << -1 << QString();
    QTest::newRow("pasted token with two dots") << QStringLiteral("a..b") << false << QString() << -1 << QString();
    // Decodes to t+k;n, which is accepted and encoded again; the server reports the decoded path.
    // A bare plus, as in a+b above, is refused.
    QTest::newRow("launch link token encoded as one segment")
        << QStringLiteral("dadirara://import?token=t%2Bk%3Bn") << false << QStringLiteral("/s/t+k;n") << 0
        << QStringLiteral("link");
}

void TestProfileController::inputDecision()
{
    QFETCH(QString, input);
    QFETCH(bool, external);
    QFETCH(QString, requested);
    QFETCH(int, nodes);
    QFETCH(QString, stored);
    Fixture f;
    f.server.route(QStringLiteral("/demo/list"), LocalHttpServer::Response::text(kLinks));
    // Replaces the fixture's fallback: any path now gets a good answer, so a request to a wrong
    // one shows up in the list below and not as an error.
    f.server.fallback([](const LocalHttpServer::Request &) { return profileResponse("download=1000000000", "Plan"); });
    QByteArray b64 = QByteArray(kLinks).toBase64();
    // Breaks the text after every 20 characters. The step is 21 because the line break just
    // inserted takes a place itself.
    for (qsizetype i = 20; i < b64.size(); i += 21)
        b64.insert(i, '\n');
    // The input is changed in place, since the stored file is later compared with exactly this
    // text.
    input.replace(QStringLiteral("{base}"), f.server.base())
        .replace(QStringLiteral("{b64url}"), QString::fromLatin1(QByteArray(kLinks).toBase64(
                                                 QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)))
        .replace(QStringLiteral("{b64}"), QString::fromLatin1(b64));
    f.import(input);
    // QTRY_VERIFY needs a request to have come in and loading to be over. Rows that expect no
    // request have no such event to wait for, so they wait a fixed time.
    if (!requested.isEmpty())
        QTRY_VERIFY(!f.server.requests().isEmpty() && !f.state().loading);
    else
        QTest::qWait(100); // a request, had one been started, would have arrived by now

    QCOMPARE(f.state().external, external);
    QCOMPARE(f.state().error.has_value(), nodes < 0);
    if (nodes >= 0)
        QCOMPARE(f.state().extNodes.size(), nodes);
    QStringList paths;
    for (const LocalHttpServer::Request &r : f.server.requests())
        paths << r.path;
    // The whole list is compared, so a second request or one to another path fails as well.
    QCOMPARE(paths, requested.isEmpty() ? QStringList() : QStringList{requested});

    const std::optional<QString> link = f.storedLink();
    if (stored == QLatin1String("link")) {
        QCOMPARE(link, std::optional<QString>(f.state().subUrl));
    } else if (stored == QLatin1String("config")) {
        // The preferences hold a marker, and the text itself, trimmed, lies in the file.
        QCOMPARE(link, std::optional<QString>(ProfileController::storedConfigMarker()));
        QFile file(ProfileController::storedConfigPath());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(file.readAll()), input.trimmed());
    } else {
        QCOMPARE(link, std::nullopt);
    }
    // Every other outcome must leave no such file; init() has removed the one from the row before.
    if (stored != QLatin1String("config"))
        QVERIFY(!QFile::exists(ProfileController::storedConfigPath()));
}

void TestProfileController::pastedConfigurationStaysLocal()
{
    {
        // The block destroys the first scope before the restart, so what the second one knows must
        // come from the file and the marker.
        Fixture f;
        f.import(QString::fromLatin1(kClash));
        QCOMPARE(f.state().extNodes.size(), 2);
        // The store only points at the file; the file is the user's alone.
        const QString preferences = [&] {
            QFile file(f.dir.filePath(QStringLiteral("prefs.ini")));
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        }();
        QVERIFY(!preferences.contains(QStringLiteral("secret-pw")));
#ifndef Q_OS_WIN
        const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                QFileDevice::WriteOther | QFileDevice::ExeOther;
        // Others may have no access, and the owner must keep both reading and writing, or the next
        // start could not use the file.
        const QFileDevice::Permissions mode = QFile::permissions(ProfileController::storedConfigPath());
        QVERIFY(mode.testFlag(QFileDevice::ReadOwner) && mode.testFlag(QFileDevice::WriteOwner));
        QCOMPARE(mode & others, QFileDevice::Permissions());
#endif
    }
    // The next start restores it from the file, still without asking anyone.
    Fixture restarted(ProfileController::storedConfigMarker(), ProfileController::storedConfigMarker());
    QCOMPARE(restarted.state().external, true);
    QCOMPARE(restarted.state().extNodes.size(), 2);
    QCOMPARE(restarted.state().extNodes.at(0).name, QStringLiteral("c1"));
    QVERIFY(restarted.server.requests().isEmpty());
    // A token replaces the profile and the file goes with it; so does signing out.
    restarted.import(QStringLiteral("tok"));
    QVERIFY(!QFile::exists(ProfileController::storedConfigPath()));
    // Writes the file anew, so that signing out has one to remove.
    restarted.import(QString::fromLatin1(kSingbox));
    QVERIFY(QFile::exists(ProfileController::storedConfigPath()));
    restarted.profile().signOut();
    QVERIFY(!QFile::exists(ProfileController::storedConfigPath()));
    QCOMPARE(restarted.storedLink(), std::nullopt);
}

void TestProfileController::refreshInterval_data()
{
    QTest::addColumn<bool>("external");
    QTest::addColumn<QByteArray>("header"); // null: absent
    QTest::addColumn<double>("hours");
    QTest::newRow("service, announced") << false << QByteArray("3") << 3.0;
    // Without an announced interval the refresh is due after twelve hours.
    QTest::newRow("service, none") << false << QByteArray() << 12.0;
    QTest::newRow("service, unreadable") << false << QByteArray("soon") << 12.0;
    QTest::newRow("external, announced in fractions") << true << QByteArray(" 0.5 ") << 0.5;
    // Zero would mean fetching without pause, so it falls back to twelve hours like an absent
    // header.
    QTest::newRow("external, zero") << true << QByteArray("0") << 12.0;
    QTest::newRow("external, none") << true << QByteArray() << 12.0;
}

void TestProfileController::refreshInterval()
{
    QFETCH(bool, external);
    QFETCH(QByteArray, header);
    QFETCH(double, hours);
    Fixture f;
    // An hour lasts one second here: "3" gives 3000 ms, 0.5 gives 500 and the default of twelve
    // gives 12000.
    constexpr qint64 kHourMs = 1000;
    // Set before the import, which is what plans the refresh.
    f.profile().setHourMs(kHourMs);
    LocalHttpServer::Response r = external ? LocalHttpServer::Response::text(kLinks) : profileResponse("download=1");
    if (!header.isNull())
        r.withHeader("profile-update-interval", header);
    f.server.route(QStringLiteral("/s/tok"), r);
    f.server.route(QStringLiteral("/ext"), r);
    QSignalSpy refreshed(&f.profile(), &ProfileController::subscriptionRefreshed);
    f.import(external ? f.server.base() + QStringLiteral("/ext") : QStringLiteral("tok"));
    // The due time may be set only after the answer with the header is in, so the test waits for
    // both.
    QTRY_VERIFY(!f.state().loading && f.profile().refreshDueIn().has_value());
    QCOMPARE(*f.profile().refreshDueIn(), qint64(hours * kHourMs));
    // Pasted text has nothing to fetch again.
    f.import(QString::fromLatin1(kLinks));
    // Replacing the link by pasted text must also cancel the refresh planned for the link.
    QCOMPARE(f.profile().refreshDueIn(), std::nullopt);
    // The signal stands for background refreshes; neither import may raise it.
    QCOMPARE(refreshed.size(), 0);
}

void TestProfileController::externalLinkRefreshedInBackground()
{
    // The provider's answers in turn: two nodes, one node, a failure, then nothing usable.
    Fixture f;
    // With an hour of 40 ms and an announced interval of one hour, the next request follows about
    // 40 ms later.
    f.profile().setHourMs(40);
    int served = 0;
    f.server.route(QStringLiteral("/ext"), [&served](const LocalHttpServer::Request &) {
        // The counter picks the answer and, being captured by reference, also lets the test see
        // how often the provider was asked.
        const int n = served++;
        LocalHttpServer::Response r = n == 0   ? LocalHttpServer::Response::text(kLinks)
                                      : n == 1 ? LocalHttpServer::Response::text("vless://22222222-3333-4444-8555-666666666666@z.example:443#Z")
                                      : n == 2 ? LocalHttpServer::Response::text("", 500)
                                               : LocalHttpServer::Response::text("<html></html>");
        r.withHeader("profile-update-interval", "1");
        return r;
    });
    f.server.route(QStringLiteral("/s/other"), profileResponse("download=1"));
    QSignalSpy refreshed(&f.profile(), &ProfileController::subscriptionRefreshed);
    const QString url = f.server.base() + QStringLiteral("/ext");
    f.import(url);
    QCOMPARE(f.state().extNodes.size(), 2);
    // The second answer brings one node, and the signal tells of it without a new import.
    QTRY_COMPARE(refreshed.size(), 1);
    QCOMPARE(f.state().subUrl, url);
    QCOMPARE(f.state().extNodes.size(), 1);
    QCOMPARE(f.state().extNodes.at(0).name, QStringLiteral("Z"));
    QCOMPARE(f.state().displayName, QString::fromUtf8("Внешний · 1 серв."));
    // One server plus the three entries around it; the first answer with two servers made five.
    QCOMPARE(f.state().extOutbounds.size(), size_t(4));
    // A failed or unusable answer keeps the nodes, and the refresh tries again later.
    QTRY_VERIFY(served >= 4);
    // Still one signal: an answer that brought no nodes must not be announced as a refresh.
    QCOMPARE(refreshed.size(), 1);
    QCOMPARE(f.state().extNodes.size(), 1);
    QCOMPARE(f.state().error, std::nullopt);
    QCOMPARE(f.storedLink(), url);
    // Another profile ends the refreshes of this one.
    f.import(QStringLiteral("other"));
    const int before = served;
    // Five intervals of 40 ms, long enough for a refresh that was not cancelled to raise the
    // counter.
    QTest::qWait(200);
    QCOMPARE(served, before);
}

QTEST_GUILESS_MAIN(TestProfileController)
#include "test_profile_controller.moc"
