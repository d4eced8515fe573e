// The real qovi-cli binary: convert, nodes and config, their output and exit codes, against a local
// server.
#include "data/http_client.h"
#include "features/profile/profile_controller.h"
#include "support/local_http_server.h"

#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <nlohmann/json.hpp>

namespace {

// Output stays as raw bytes, so each test decides whether to parse it as JSON, split it into lines
// or decode it as UTF-8.
struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Both links carry the name A, so the second server has to be renamed: the tests expect the tags A
// and A-2.
const char kLinks[] = "vless://11111111-2222-4333-8444-555555555555@a.example:443?security=tls#A\n"
                      "ss://YWVzLTI1Ni1nY206c2VjcmV0@s.example:8388#A\n";

// Two proxies, of which only the trojan one is expected in the results; the socks5 entry is left
// out.
const char kClash[] = "proxies:\n"
                      "  - {name: t1, type: trojan, server: t.example, port: 443, password: pw}\n"
                      "  - {name: s1, type: socks5, server: x.example, port: 1080}\n";

} // namespace

// Each slot, and each row of a data-driven slot, gets a fresh server and folder from init(), so
// they do not depend on one another's order. A slot typically writes a fixture with write(), sets
// up routes on the server, calls run() and checks the exit code and both streams.
class TestCliImport : public QObject {
    Q_OBJECT
private slots:
    void init();
    void convertFile();
    void convertStandardInput();
    void convertUrl();
    void convertUnrecognised();
    void convertUnreachable();
    void nodesOfServiceToken();
    void nodesOfShareLinkFile();
    void nodesUnrecognised();
    void leftOutServersOnStandardError();
    void nodesOfConfigurationFile_data();
    void nodesOfConfigurationFile();
    void nodesFailures_data();
    void nodesFailures();
    void configExcludes();

private:
    Run run(const QStringList &arguments, const QByteArray &input = {});
    QString write(const QString &name, const QByteArray &content);

    // Owned by the test object as its parent; init() replaces it.
    LocalHttpServer *m_server = nullptr;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestCliImport::init()
{
    // Null on the first call, where delete does nothing. Later on, deleting the server also
    // removes it from its parent, so it is not destroyed twice.
    delete m_server;
    m_server = new LocalHttpServer(this);
    // Assigning the new folder destroys the previous one together with its files.
    m_dir = std::make_unique<QTemporaryDir>();
}

// Creates the file in the current test's folder and returns its path for the command line. A
// failed or short write aborts the test program, since a result from a truncated fixture would
// mean nothing.
QString TestCliImport::write(const QString &name, const QByteArray &content)
{
    QFile file(m_dir->filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write fixture");
    return file.fileName();
}

// Runs the command to its end with the given standard input. A start failure, a hang or a written
// preference folder aborts the whole test program through qFatal(), so callers only ever see the
// result of a finished run.
Run TestCliImport::run(const QStringList &arguments, const QByteArray &input)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Bare tokens are looked up at this address, so requests for them arrive at the local server.
    env.insert(QStringLiteral("QOVI_SERVICE_BASE"), m_server->base());
    // A fixed value that convertFile() expects to find again in the generated latency group.
    env.insert(QStringLiteral("QOVI_CHECK_URL"), QStringLiteral("https://check.test/204"));
    // Any preference file the command wrote would land here.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir->filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("HOME"), m_dir->path());
    process.setProcessEnvironment(env);
    // Connected before the start, so the end of a very short run is not missed.
    QSignalSpy finished(&process, &QProcess::finished);
    process.start(qEnvironmentVariable("QOVI_BIN_DIR") + QStringLiteral("/qovi-cli"), arguments);
    if (!process.waitForStarted(10000))
        qFatal("qovi-cli did not start");
    process.write(input);
    // Closing the channel sends end of file once the input is written; without it, a command
    // reading standard input would wait for more.
    process.closeWriteChannel();
    // The event loop keeps running so that the local server answers.
    if (!finished.wait(30000)) {
        // qFatal skips QProcess's destructor: the hung command would outlive the test.
        process.kill();
        // Reaps the killed process before qFatal() aborts.
        process.waitForFinished(5000);
        qFatal("qovi-cli did not finish");
    }
    Run r;
    // A crash becomes -1, which none of the tests expects.
    r.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    r.out = process.readAllStandardOutput();
    r.err = process.readAllStandardError();
    // Checked after every run, so no subcommand exercised here may create this folder, whether it
    // succeeds or fails.
    if (QDir(m_dir->filePath(QStringLiteral("config"))).exists())
        qFatal("qovi-cli wrote preferences");
    return r;
}

void TestCliImport::convertFile()
{
    const Run r = run({QStringLiteral("convert"), write(QStringLiteral("clash.yaml"), kClash)});
    QCOMPARE(r.exitCode, 0);
    // ordered_json keeps the keys in the order they were written, so the dump() comparisons below
    // check key order as well as values.
    const auto list = nlohmann::ordered_json::parse(r.out.toStdString());
    // One usable server, the selector, the automatic group and direct: 1 + 2 + 1 = 4.
    QCOMPARE(list.size(), size_t(4));
    QCOMPARE(list.at(0).dump(), std::string("{\"type\":\"trojan\",\"tag\":\"t1\",\"server\":\"t.example\",\"server_port\":443,"
                                            "\"password\":\"pw\",\"tls\":{\"enabled\":true,\"server_name\":\"t.example\"}}"));
    QCOMPARE(list.at(1).dump(), std::string("{\"type\":\"selector\",\"tag\":\"proxy\",\"outbounds\":[\"t1\",\"auto\"],"
                                            "\"default\":\"auto\"}"));
    QCOMPARE(list.at(2).at("url").get<std::string>(), std::string("https://check.test/204"));
    QCOMPARE(list.at(3).dump(), std::string("{\"type\":\"direct\",\"tag\":\"direct\"}"));
}

// The whole list of links is base64-encoded and piped in; "-" names standard input as the source.
// The command has to detect the encoding by itself.
void TestCliImport::convertStandardInput()
{
    const Run r = run({QStringLiteral("convert"), QStringLiteral("-")}, QByteArray(kLinks).toBase64());
    QCOMPARE(r.exitCode, 0);
    const auto list = nlohmann::ordered_json::parse(r.out.toStdString());
    // Two servers, two groups and direct make 5, so the servers are at 0 and 1, the selector at 2
    // and the automatic group at 3.
    QCOMPARE(list.size(), size_t(5));
    QCOMPARE(list.at(1).at("type").get<std::string>(), std::string("shadowsocks"));
    QCOMPARE(list.at(1).at("tag").get<std::string>(), std::string("A-2"));
    // The automatic group refers to the servers by tag, so it has to use the renamed A-2; two
    // equal tags would make the reference ambiguous.
    QCOMPARE(list.at(3).at("outbounds").dump(), std::string("[\"A\",\"A-2\"]"));
}

void TestCliImport::convertUrl()
{
    m_server->route(QStringLiteral("/sub"), LocalHttpServer::Response::text(kLinks));
    const Run r = run({QStringLiteral("convert"), m_server->base() + QStringLiteral("/sub")});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(nlohmann::ordered_json::parse(r.out.toStdString()).size(), size_t(5));
    // The subscription is fetched exactly once, and under the user agent of sing-box.
    QCOMPARE(m_server->requestsTo(QStringLiteral("/sub")).size(), 1);
    QCOMPARE(m_server->requestsTo(QStringLiteral("/sub")).first().header("user-agent"), QByteArray("sing-box"));
}

// Input that was read but holds no known format gives status 2, against 1 for a failed download.
// The expected message is taken from ProfileController, so a change of its wording does not break
// this test.
void TestCliImport::convertUnrecognised()
{
    const Run r = run({QStringLiteral("convert"), write(QStringLiteral("notes.txt"), "just some notes\n")});
    QCOMPARE(r.exitCode, 2);
    QVERIFY(r.out.isEmpty());
    QCOMPARE(QString::fromUtf8(r.err).trimmed(), ProfileController::unrecognisedText());
}

void TestCliImport::convertUnreachable()
{
    QString url;
    {
        // The server exists only within this block: it supplies a valid local address, and once it
        // is destroyed nothing there answers.
        LocalHttpServer closed;
        url = closed.base() + QStringLiteral("/gone");
    }
    const Run r = run({QStringLiteral("convert"), url});
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(QString::fromUtf8(r.err).trimmed(), ProfileController::failedDownloadText());
}

// Two outbounds with the common part q-NL3 become one node with two protocols. The end of the tag
// picks the protocol name: VLESS gives "Стандарт" and HY2 gives "Турбо". The host comes from the
// outbound that names a server.
void TestCliImport::nodesOfServiceToken()
{
    m_server->route(QStringLiteral("/s/tok42"),
                    LocalHttpServer::Response::json("{\"outbounds\":[{\"type\":\"vless\",\"tag\":\"q-NL3-VLESS\",\"server\":\"nl.example\"},"
                                                    "{\"type\":\"hysteria2\",\"tag\":\"q-NL3-HY2\"}]}"));
    const Run r = run({QStringLiteral("nodes"), QStringLiteral("tok42"), QStringLiteral("--json")});
    QCOMPARE(r.exitCode, 0);
    const auto list = nlohmann::ordered_json::parse(r.out.toStdString());
    QCOMPARE(list.size(), size_t(1));
    QCOMPARE(QString::fromStdString(list.at(0).dump()),
             QString::fromUtf8("{\"id\":\"nl3\",\"name\":\"Нидерланды · NL-3\",\"country\":\"Netherlands\",\"countryCode\":\"NL\","
                               "\"host\":\"nl.example\",\"protocols\":[\"Стандарт\",\"Турбо\"],"
                               "\"protoTags\":{\"Стандарт\":\"q-NL3-VLESS\",\"Турбо\":\"q-NL3-HY2\"}}"));
    // The token's path may be requested more than once, so it is enough that one request asks for
    // the sing-box format with the matching user agent.
    bool sawNodeList = false;
    for (const auto &request : m_server->requestsTo(QStringLiteral("/s/tok42")))
        sawNodeList |= request.target == "/s/tok42?fmt=singbox" && request.header("user-agent") == "sing-box";
    QVERIFY(sawNodeList);
}

// "@" before a path makes the command read the source from that file. Each output line holds
// tab-separated fields, starting with id, name, protocol code and host. The id joins the position
// and the lower-cased name: A-2 at position 1 gives ext-1-a-2.
void TestCliImport::nodesOfShareLinkFile()
{
    const Run r = run({QStringLiteral("nodes"), QLatin1Char('@') + write(QStringLiteral("links.txt"), kLinks)});
    QCOMPARE(r.exitCode, 0);
    const QList<QByteArray> lines = r.out.trimmed().split('\n');
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines.at(0).startsWith("ext-0-a\tA\tVL\ta.example"), lines.at(0));
    QVERIFY2(lines.at(1).startsWith("ext-1-a-2\tA-2\tSS\ts.example"), lines.at(1));
    // Links in a local file need no download, so the server must not have been asked for anything.
    QVERIFY(m_server->requests().isEmpty());
}

// The download itself succeeds here, but a web page holds no servers, so the status is 2 and not
// the 1 of a failed download.
void TestCliImport::nodesUnrecognised()
{
    m_server->route(QStringLiteral("/other"), LocalHttpServer::Response::text("<html></html>"));
    const Run r = run({QStringLiteral("nodes"), m_server->base() + QStringLiteral("/other")});
    QCOMPARE(r.exitCode, 2);
    QCOMPARE(QString::fromUtf8(r.err).trimmed(), ProfileController::unrecognisedText());
}

// One good link and two unusable ones: the command still succeeds, and names each omitted server
// and the reason on standard error. Standard output stays parseable because the notices do not mix
// with it.
void TestCliImport::leftOutServersOnStandardError()
{
    const QByteArray links = "vless://11111111-2222-4333-8444-555555555555@a.example:443?security=tls#good\n"
                             "vless://not-a-uuid@b.example:443#bad-id\n"
                             "ss://" + QByteArray("bf-cfb:pw").toBase64() + "@s.example:8388#old-cipher\n";
    // The notices are expected in the order of the links.
    const QStringList expected{QString::fromUtf8("Пропущен сервер «bad-id»: идентификатор пользователя не является UUID"),
                               QString::fromUtf8("Пропущен сервер «old-cipher»: шифр «bf-cfb» не поддерживается ядром")};
    const QString file = write(QStringLiteral("mixed.txt"), links);

    const Run convert = run({QStringLiteral("convert"), file});
    QCOMPARE(convert.exitCode, 0);
    QCOMPARE(QString::fromUtf8(convert.err).trimmed().split(QLatin1Char('\n')), expected);
    const auto list = nlohmann::ordered_json::parse(convert.out.toStdString());
    QCOMPARE(list.size(), size_t(4)); // the good server, then the two groups and direct
    QCOMPARE(list.at(0).at("tag").get<std::string>(), std::string("good"));

    // The same file goes through the other subcommand, which has to report the same omissions and
    // list only the good server.
    const Run nodes = run({QStringLiteral("nodes"), QLatin1Char('@') + file});
    QCOMPARE(nodes.exitCode, 0);
    QCOMPARE(QString::fromUtf8(nodes.err).trimmed().split(QLatin1Char('\n')), expected);
    QCOMPARE(nodes.out.trimmed().split('\n').size(), 1);
}

void TestCliImport::nodesOfConfigurationFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("firstLine"); // the start of the first node's line
    QTest::addColumn<int>("nodes");
    // One node, as the socks5 entry is left out here too.
    QTest::newRow("clash") << QByteArray(kClash) << QByteArray("ext-0-t1\tt1\tTR\tt.example") << 1;
    // Breaks the base64 text after its first 16 characters, as in subscriptions that wrap their
    // lines.
    QTest::newRow("base64 in lines") << QByteArray(kLinks).toBase64().insert(16, "\r\n")
                                     << QByteArray("ext-0-a\tA\tVL\ta.example") << 2;
    // The URL-safe alphabet uses - and _ in place of + and /, and the closing = signs are dropped;
    // the decoder has to accept both differences.
    QTest::newRow("base64, one url-safe line")
        << QByteArray(kLinks).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
        << QByteArray("ext-0-a\tA\tVL\ta.example") << 2;
}

// Only the start of the first line is compared, so fields after the host may change without
// touching the rows above.
void TestCliImport::nodesOfConfigurationFile()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, firstLine);
    QFETCH(int, nodes);
    const Run r = run({QStringLiteral("nodes"), QLatin1Char('@') + write(QStringLiteral("config.txt"), content)});
    QCOMPARE(r.exitCode, 0);
    const QList<QByteArray> lines = r.out.trimmed().split('\n');
    QCOMPARE(lines.size(), nodes);
    QVERIFY2(lines.at(0).startsWith(firstLine), lines.at(0));
    // Another provider's document never reaches the service.
    QVERIFY(m_server->requests().isEmpty());
}

// Every import that gives no node says why and ends with a failing status; a launch link never
// reaches any other path of the service.
void TestCliImport::nodesFailures_data()
{
    QTest::addColumn<QString>("source"); // {base} stands for the local server
    QTest::addColumn<QString>("answer"); // what /s/tok and /ext send: "big", "big deflated", "no nodes"
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error");
    const QString tooLarge = ProfileController::tooLargeText();
    // An oversized answer counts as a failed download with status 1, while a readable one without
    // nodes gives 2.
    QTest::newRow("token, subscription past the bound") << "tok" << "big" << 1 << tooLarge;
    // Repeated bytes compress to very little, so the transferred size is far below the bound; the
    // limit has to be applied to the inflated data.
    QTest::newRow("token, subscription past the bound once inflated") << "tok" << "big deflated" << 1 << tooLarge;
    QTest::newRow("token, subscription without a node")
        << "tok" << "no nodes" << 2 << ProfileController::unrecognisedText();
    QTest::newRow("other provider past the bound once inflated") << "{base}/ext" << "big deflated" << 1 << tooLarge;
    // Percent-decoded, the token reads ../../admin?secret=1; appended unescaped to /s/ it would
    // resolve to /admin. The import must refuse it as unrecognised.
    QTest::newRow("launch link steering the service")
        << "dadirara://import?token=..%2F..%2Fadmin%3Fsecret%3D1" << "" << 2 << ProfileController::unrecognisedText();
}

void TestCliImport::nodesFailures()
{
    QFETCH(QString, source);
    QFETCH(QString, answer);
    QFETCH(int, exitCode);
    QFETCH(QString, error);
    // The page without nodes is the default, so "no nodes" and the empty answer both keep it; only
    // the "big" rows replace the body.
    LocalHttpServer::Response response = LocalHttpServer::Response::text("<html></html>");
    if (answer.startsWith(QLatin1String("big"))) {
        // 1024 bytes past the limit that the client's own header defines, so the test follows a
        // change of that limit.
        response.body = QByteArray(kMaxBodyBytes + 1024, 'x');
        response.deflate = answer.endsWith(QLatin1String("deflated"));
    }
    // Both routes give the same answer; the row's source decides which of them is used.
    m_server->route(QStringLiteral("/s/tok"), response);
    m_server->route(QStringLiteral("/ext"), response);
    // What the steered link would reach.
    m_server->route(QStringLiteral("/admin"), LocalHttpServer::Response::json(
                                                  "{\"outbounds\":[{\"type\":\"vless\",\"tag\":\"q-NL3-VLESS\"}]}"));
    // Only the rows with {base} are changed; a token or launch link passes through as it is.
    const Run r = run({QStringLiteral("nodes"), source.replace(QStringLiteral("{base}"), m_server->base())});
    QCOMPARE(r.exitCode, exitCode);
    QCOMPARE(QString::fromUtf8(r.err).trimmed(), error);
    QVERIFY(r.out.isEmpty());
    // The route above would return a valid node, so this confirms that the path was never
    // requested, rather than requested and its answer dropped.
    QVERIFY(m_server->requestsTo(QStringLiteral("/admin")).isEmpty());
}


// Each --exclude names a program for the rule to the direct outbound, once; a path with no file
// behind it is refused with the path named.
void TestCliImport::configExcludes()
{
    const QString links = QLatin1Char('@') + write(QStringLiteral("links.txt"), kLinks);
    // The name has a space and Cyrillic letters, so the path must survive both the command line
    // and the JSON unchanged. The file is empty: it only has to exist.
    const QString bank = write(QString::fromUtf8("Банк клиент"), QByteArray());
    const QString tool = write(QStringLiteral("tool"), QByteArray());
    const Run r = run({QStringLiteral("config"), links, QStringLiteral("--exclude"), bank, QStringLiteral("--exclude"), tool,
                       QStringLiteral("--exclude"), bank});
    QCOMPARE(r.exitCode, 0);
    const auto rules = nlohmann::ordered_json::parse(r.out.toStdString())["route"]["rules"];
    // The rule for the excluded programs is the last of four, at index 3.
    QCOMPARE(rules.size(), size_t(4));
    // Three options give two paths, in the order of first appearance; the repeated one is not
    // added again.
    QCOMPARE(QString::fromStdString(rules.at(3).dump()),
             QStringLiteral(R"({"process_path":["%1","%2"],"outbound":"direct"})").arg(bank, tool));

    const QString missing = m_dir->filePath(QStringLiteral("missing"));
    const Run refused = run({QStringLiteral("config"), links, QStringLiteral("--exclude"), missing});
    // Nothing may be printed as a configuration when one of the paths is refused, so standard
    // output stays empty.
    QCOMPARE(refused.exitCode, 2);
    QVERIFY(refused.out.isEmpty());
    QVERIFY2(QString::fromUtf8(refused.err).startsWith(QStringLiteral("qovi-cli: no program at '%1'\n").arg(missing)),
             refused.err);
}

// No display is needed; the QCoreApplication it creates provides the event loop that run() waits
// on.
QTEST_GUILESS_MAIN(TestCliImport)
#include "test_cli_import.moc"
