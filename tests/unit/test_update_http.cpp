/*
 * Checks the updater's HTTP client against servers on the local machine: its time limits,
 * redirects, checksums, size bounds and refused addresses. A test sets up a route whose answer is
 * slow, silent, cut into pieces or too large, builds an UpdateHttp with limits short enough to be
 * reached, and awaits get or download. The reply tells success or the kind of failure; for a
 * failed download the target path is checked too, since no file may appear there. The 30 given to
 * awaitWithin is an outer limit that keeps a hanging transfer from blocking the run.
 */
#include "data/updater/update_http.h"
#include "support/await_within.h"
#include "support/local_http_server.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <QCoro/QCoroTask>

using namespace std::chrono_literals;

namespace {

// Fills in the header and the two time-outs; the other limits keep their defaults unless a test
// changes them afterwards.
UpdateHttp::Options options(std::chrono::milliseconds connect, std::chrono::milliseconds receive)
{
    UpdateHttp::Options o;
    o.headers.append(qMakePair(QByteArray("User-Agent"), QByteArray("QOVI-Test")));
    o.connectTimeout = connect;
    o.receiveTimeout = receive;
    return o;
}

} // namespace

// The tests share no state: each has its own server, client and, where files are written,
// temporary folder.
class TestUpdateHttp : public QObject {
    Q_OBJECT

private slots:
    void slowAnswerIsNotAConnectTimeout()
    {
        // The connection is made at once; only the answer is slow. The connect time-out must not
        // cut it, the receive time-out allows it.
        LocalHttpServer server;
        LocalHttpServer::Response slow = LocalHttpServer::Response::text("late but fine");
        // 700 ms is well past the 150 ms connect limit and far below the 30 s receive limit, so
        // the answer arrives only if the connect limit stops counting once the connection stands.
        slow.delayMs = 700;
        server.route(QStringLiteral("/slow"), slow);
        UpdateHttp http(options(150ms, 30s));
        const HttpReply reply = awaitWithin(http.get(server.url(QStringLiteral("/slow"))), 30, "http.get");
        QVERIFY(reply.ok());
        QCOMPARE(reply.body, QByteArray("late but fine"));
        // Shows that headers from the options are really sent with the request.
        QCOMPARE(server.requests().first().header("user-agent"), QByteArray("QOVI-Test"));
    }

    void silenceEndsTheTransfer()
    {
        LocalHttpServer server;
        LocalHttpServer::Response silent;
        // The request is accepted but never answered, so the 300 ms receive limit is what should
        // end it.
        silent.hang = true;
        server.route(QStringLiteral("/silent"), silent);
        UpdateHttp http(options(15s, 300ms));
        QVERIFY(!awaitWithin(http.get(server.url(QStringLiteral("/silent"))), 30, "http.get").ok());
    }

    // An answer that never ends, or stops halfway, fails the check and the download alike, and a
    // download leaves nothing behind.
    void endlessAnswers_data()
    {
        QTest::addColumn<bool>("download");
        QTest::addColumn<QString>("kind");
        QTest::newRow("check, a byte at a time") << false << "trickle";
        QTest::newRow("download, a byte at a time") << true << "trickle";
        QTest::newRow("check, stalls inside the body") << false << "stall";
        QTest::newRow("download, stalls inside the body") << true << "stall";
    }
    void endlessAnswers()
    {
        QFETCH(bool, download);
        QFETCH(QString, kind);
        LocalHttpServer server;
        // 100 bytes at 40 ms each would take about 4 s. The gaps stay below the 400 ms stall
        // limit, so only the 800 ms deadline can end the trickle. The 1500 ms gap of the other
        // kind passes the stall limit first.
        LocalHttpServer::Response response = LocalHttpServer::Response::text(QByteArray(100, 'x'));
        if (kind == QLatin1String("trickle"))
            response.trickleBodyMs = 40;
        else
            response.pieceGapMs = 1500;
        server.route(QStringLiteral("/f"), response);
        UpdateHttp::Options o = options(15s, 30s);
        o.stallTimeout = 400ms;
        // get and download have separate deadlines, so both are shortened for the two halves of
        // the test.
        o.getDeadline = 800ms;
        o.downloadDeadline = 800ms;
        UpdateHttp http(o);
        const QUrl url = server.url(QStringLiteral("/f"));
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("out"));
        if (download) {
            QVERIFY(!awaitWithin(http.download(url, target, std::nullopt, {}), 30, "http.download").ok());
            // Part of the body had time to arrive, so this checks that a partial file is not left
            // at the target.
            QVERIFY(!QFile::exists(target));
        } else {
            QVERIFY(!awaitWithin(http.get(url), 30, "http.get").ok());
        }
    }

    void downloadFollowsRedirect()
    {
        // Release files are served through a redirect to another address.
        LocalHttpServer files;
        // Two servers, so the redirect leads to another port and not just to another path.
        files.route(QStringLiteral("/blob"), LocalHttpServer::Response::text("payload"));
        LocalHttpServer api;
        api.route(QStringLiteral("/asset"), LocalHttpServer::Response::text("", 302).withHeader("Location", files.url(QStringLiteral("/blob")).toEncoded()));
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("out.db"));
        UpdateHttp http(options(15s, 30s));
        // The checksum belongs to the body behind the redirect, "payload", and not to the empty
        // body of the 302 answer.
        const QByteArray sum = "239f59ed55e737c77147cf55ad0c1b030b6d7ee748a7426952f9b852d5a935e5";
        QVERIFY(awaitWithin(http.download(api.url(QStringLiteral("/asset")), target, sum, {}), 30, "http.download").ok());
        QFile f(target);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("payload"));
    }

    // A file whose checksum differs fails as a mismatch and is not put in place.
    void downloadChecksumMismatch()
    {
        LocalHttpServer server;
        server.route(QStringLiteral("/blob"), LocalHttpServer::Response::text("payload"));
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("out.db"));
        UpdateHttp http(options(15s, 30s));
        // It has the 64 characters of a SHA-256 digest in hexadecimal, so the failure comes from
        // comparing it with the body and not from its length.
        const QByteArray other = QByteArray(64, '0');
        const HttpReply reply = awaitWithin(http.download(server.url(QStringLiteral("/blob")), target, other, {}), 30, "http.download");
        // The transfer itself succeeds, so the failure must be named mismatch to be told apart
        // from a network error.
        QCOMPARE(reply.failure, HttpReply::Failure::mismatch);
        QVERIFY(!QFile::exists(target));
    }

    // Bodies past the client's bounds count as no answer, and nothing but http(s) is fetched.
    void refusedAnswers_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<HttpReply::Failure>("failure");
        QTest::newRow("api answer past its bound") << "big" << HttpReply::Failure::tooLarge;
        QTest::newRow("download past its bound") << "big download" << HttpReply::Failure::tooLarge;
        QTest::newRow("a local file") << "file" << HttpReply::Failure::refused;
    }
    void refusedAnswers()
    {
        QFETCH(QString, kind);
        QFETCH(HttpReply::Failure, failure);
        LocalHttpServer server;
        server.route(QStringLiteral("/big"), LocalHttpServer::Response::text(QByteArray(5000, 'x')));
        server.route(QStringLiteral("/small"), LocalHttpServer::Response::text(QByteArray(900, 'x')));
        UpdateHttp::Options o = options(15s, 30s);
        // Both bounds lie between the two bodies: 900 bytes pass and 5000 do not. get and download
        // each have their own bound.
        o.maxGetBytes = 1000;
        o.maxDownloadBytes = 1000;
        UpdateHttp http(o);
        // Within the bounds the same client answers.
        QCOMPARE(awaitWithin(http.get(server.url(QStringLiteral("/small"))), 30, "http.get").body.size(), 900);
        QTemporaryDir dir;
        const QString target = dir.filePath(QStringLiteral("out"));
        if (kind == QLatin1String("big")) {
            QCOMPARE(awaitWithin(http.get(server.url(QStringLiteral("/big"))), 30, "http.get").failure, failure);
        } else if (kind == QLatin1String("big download")) {
            QCOMPARE(awaitWithin(http.download(server.url(QStringLiteral("/big")), target, std::nullopt, {}), 30, "http.download").failure, failure);
            QVERIFY(!QFile::exists(target));
        } else {
            // A file the client could read; an update address must never reach it.
            QFile local(dir.filePath(QStringLiteral("local")));
            QVERIFY(local.open(QIODevice::WriteOnly));
            local.write("local");
            local.close();
            // The file exists and can be read, so the failure can only come from the kind of
            // address.
            QCOMPARE(awaitWithin(http.get(QUrl::fromLocalFile(local.fileName())), 30, "http.get").failure, failure);
        }
        // The one request is the check made at the start, so the refused case has not led to
        // another fetch of it.
        QVERIFY(server.requestsTo(QStringLiteral("/small")).size() == 1);
    }

    void sha256FromDigest_data()
    {
        QTest::addColumn<QString>("digest");
        QTest::addColumn<QByteArray>("expected");
        // The prefix is taken off and the hexadecimal digits are made lower case, so they can be
        // compared with a computed checksum as text.
        QTest::newRow("sha256") << "sha256:ABCdef" << QByteArray("abcdef");
        QTest::newRow("other kind") << "sha512:abc" << QByteArray();
        QTest::newRow("empty") << "" << QByteArray();
    }
    void sha256FromDigest()
    {
        QFETCH(QString, digest);
        QFETCH(QByteArray, expected);
        // The leading :: picks the free function, which the test method of the same name hides. A
        // digest of another kind gives no value, which is compared here as an empty array.
        QCOMPARE(::sha256FromDigest(digest).value_or(QByteArray()), expected);
    }
};

// No GUI is needed, but the transfers need the event loop of the QCoreApplication this creates.
QTEST_GUILESS_MAIN(TestUpdateHttp)
#include "test_update_http.moc"
