/*
 * Drives httpRequest and HttpPolicy through tables of cases, mostly against a LocalHttpServer
 * started inside the test. Each test slot has a partner ending in _data that fills a table, and Qt
 * Test runs the slot once per row, so a fresh server and policy are built every time. The request
 * tests follow one path: shape a response, route it, set the policy limits from the row, await the
 * reply, then compare its outcome and body. The timing cases rely on clear gaps between the
 * server's delays and the client's limits, so the two sets of numbers must be changed together.
 */
#include "data/http_client.h"
#include "support/await_within.h"
#include "support/local_http_server.h"

#include <QTest>

#include <QCoro/QCoroTask>

using namespace std::chrono_literals;
using Failure = HttpReply::Failure;

// Lets these enums travel as columns of a test table. The macro has to stand at global scope,
// ahead of the class whose tables use the types.
Q_DECLARE_METATYPE(HttpPolicy::Sources)
Q_DECLARE_METATYPE(HttpReply::Failure)

class TestHttpClient : public QObject {
    Q_OBJECT

private slots:
    // Values in a row are matched to the columns by position and type, so each << must follow the
    // order of the addColumn calls.
    void sources_data()
    {
        QTest::addColumn<HttpPolicy::Sources>("sources");
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("allowed");
        using S = HttpPolicy::Sources;
        QTest::newRow("web: https") << S::web << "https://example.com/x" << true;
        QTest::newRow("web: http") << S::web << "http://example.com/x" << true;
        QTest::newRow("web: a local file") << S::web << "file:///etc/passwd" << false;
        QTest::newRow("web: a resource") << S::web << "qrc:/x" << false;
        QTest::newRow("secure: https") << S::secureOrLoopback << "https://example.com/x" << true;
        QTest::newRow("secure: http elsewhere") << S::secureOrLoopback << "http://example.com/x" << false;
        QTest::newRow("secure: http to 127.0.0.1") << S::secureOrLoopback << "http://127.0.0.1:9/x" << true;
        QTest::newRow("secure: http to ::1") << S::secureOrLoopback << "http://[::1]:9/x" << true;
        QTest::newRow("secure: http to localhost") << S::secureOrLoopback << "http://localhost:9/x" << true;
        QTest::newRow("secure: a local file") << S::secureOrLoopback << "file:///etc/passwd" << false;
        QTest::newRow("any: a local file") << S::any << "file:///etc/passwd" << true;
    }
    // No request is made here: the rule is asked about a parsed URL only, so nothing has to listen
    // on the ports named in the table.
    void sources()
    {
        QFETCH(HttpPolicy::Sources, sources);
        QFETCH(QString, url);
        QFETCH(bool, allowed);
        HttpPolicy policy;
        policy.sources = sources;
        QCOMPARE(policy.allows(QUrl(url)), allowed);
    }

    // A redirect under the "sources" rule is followed to an allowed address and cut before it
    // reaches any other; nothing is requested from there.
    void redirectsChecked_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("answered");
        // A marker, not a URL: the server is created in the test body, so its address is not yet
        // known when the rows are built.
        QTest::newRow("to the loopback address") << "LOCAL" << true;
        // The host lies in a block reserved for documentation. Being neither https nor loopback,
        // it breaks the secureOrLoopback rule.
        QTest::newRow("to plain http elsewhere") << "http://192.0.2.1:9/blob" << false;
    }
    void redirectsChecked()
    {
        QFETCH(QString, target);
        QFETCH(bool, answered);
        LocalHttpServer server;
        server.route(QStringLiteral("/blob"), LocalHttpServer::Response::text("payload"));
        const QByteArray location =
            target == QLatin1String("LOCAL") ? server.url(QStringLiteral("/blob")).toEncoded() : target.toUtf8();
        // The starting point of both rows: a 302 whose Location is the row's target.
        server.route(QStringLiteral("/r"), LocalHttpServer::Response::text("", 302).withHeader("Location", location));
        HttpPolicy policy;
        policy.sources = HttpPolicy::Sources::secureOrLoopback;
        policy.redirects = HttpPolicy::Redirects::sources;
        const HttpReply reply = awaitWithin(httpRequest(server.url(QStringLiteral("/r")), policy), 30, "httpRequest");
        // A redirect that is cut leaves no answer at all: the 302 itself does not count as one,
        // and the body stays empty.
        QCOMPARE(reply.answered(), answered);
        QCOMPARE(reply.body, answered ? QByteArray("payload") : QByteArray());
    }

    // Each phase has its own limit: a late answer is cut by the head limit or the silence limit,
    // not by the body limit, and a connect limit ends once the request is on the wire.
    void phaseTimeouts_data()
    {
        // A limit of 0 means no limit; each row sets just one, so the outcome can be put down to
        // that phase.
        QTest::addColumn<int>("connectMs");
        QTest::addColumn<int>("headMs");
        QTest::addColumn<int>("bodyMs");
        QTest::addColumn<int>("silenceMs");
        QTest::addColumn<HttpReply::Failure>("failure");
        // The answer comes after 700 ms, well past 150 ms, yet succeeds because connecting was
        // over long before.
        QTest::newRow("connect limit does not cover the answer") << 150 << 0 << 0 << 0 << Failure::none;
        QTest::newRow("head limit cuts a late answer") << 0 << 200 << 0 << 0 << Failure::timedOut;
        // The 200 ms start counting only with the body, so the 700 ms wait for the head does not
        // use them up.
        QTest::newRow("body limit spares a late head") << 0 << 0 << 200 << 0 << Failure::none;
        // This limit reports transport, unlike headTimeout here and stallTimeout in
        // endlessTransfers, which report timedOut.
        QTest::newRow("silence cuts a late answer") << 0 << 0 << 0 << 200 << Failure::transport;
    }
    void phaseTimeouts()
    {
        QFETCH(int, connectMs);
        QFETCH(int, headMs);
        QFETCH(int, bodyMs);
        QFETCH(int, silenceMs);
        QFETCH(HttpReply::Failure, failure);
        LocalHttpServer server;
        LocalHttpServer::Response response = LocalHttpServer::Response::text(QByteArray(100, 'x'));
        // Must stay longer than every limit in the table; below 200 ms the head and silence rows
        // would no longer be cut.
        response.delayMs = 700;
        server.route(QStringLiteral("/p"), response);
        HttpPolicy policy;
        policy.sources = HttpPolicy::Sources::any;
        policy.connectTimeout = std::chrono::milliseconds(connectMs);
        policy.headTimeout = std::chrono::milliseconds(headMs);
        policy.bodyTimeout = std::chrono::milliseconds(bodyMs);
        policy.silenceTimeout = std::chrono::milliseconds(silenceMs);
        const HttpReply reply = awaitWithin(httpRequest(server.url(QStringLiteral("/p")), policy), 30, "httpRequest");
        QCOMPARE(reply.failure, failure);
        if (failure == Failure::none)
            QCOMPARE(reply.body.size(), 100);
    }

    // A server that keeps the line busy without ever finishing, or falls silent, is cut by the
    // total deadline or the stall limit like any other failure.
    void endlessTransfers_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("stallMs");
        QTest::addColumn<int>("totalMs");
        QTest::addColumn<HttpReply::Failure>("failure");
        // A byte every 40 ms keeps the 400 ms stall limit from firing, but 100 bytes need about
        // 4000 ms, so the 800 ms deadline ends it.
        QTest::newRow("body a byte at a time, past the deadline") << "trickle body" << 400 << 800 << Failure::timedOut;
        // With the stall limit off, only the deadline can act, which shows that it covers the head
        // as well as the body.
        QTest::newRow("head a byte at a time, past the deadline") << "trickle head" << 0 << 800 << Failure::timedOut;
        QTest::newRow("silent before the head") << "late head" << 400 << 0 << Failure::timedOut;
        QTest::newRow("silent inside the body") << "pieces" << 400 << 0 << Failure::timedOut;
        // Gaps of 100 ms stay under the 400 ms stall limit, which measures quiet time and not the
        // whole transfer.
        QTest::newRow("steady pieces within both") << "steady" << 400 << 8000 << Failure::none;
    }
    void endlessTransfers()
    {
        QFETCH(QString, kind);
        QFETCH(int, stallMs);
        QFETCH(int, totalMs);
        QFETCH(HttpReply::Failure, failure);
        LocalHttpServer server;
        LocalHttpServer::Response response = LocalHttpServer::Response::text(QByteArray(100, 'x'));
        // The last branch takes "steady" and any kind not named above it, so a new kind needs a
        // branch of its own.
        if (kind == QLatin1String("trickle body"))
            response.trickleBodyMs = 40;
        else if (kind == QLatin1String("trickle head"))
            response.trickleHeadMs = 40;
        else if (kind == QLatin1String("late head"))
            response.delayMs = 1500;
        else if (kind == QLatin1String("pieces"))
            response.pieceGapMs = 1500;
        else
            response.pieceGapMs = 100;
        server.route(QStringLiteral("/e"), response);
        HttpPolicy policy;
        policy.stallTimeout = std::chrono::milliseconds(stallMs);
        policy.totalTimeout = std::chrono::milliseconds(totalMs);
        const HttpReply reply = awaitWithin(httpRequest(server.url(QStringLiteral("/e")), policy), 30, "httpRequest");
        QCOMPARE(reply.failure, failure);
        // Bytes that arrived before a cut are not handed over: a failed reply has an empty body,
        // even when part of it had come in.
        QCOMPARE(reply.body.size(), failure == Failure::none ? 100 : 0);
    }

    // The bound holds for a reply kept whole and for one handed to a sink, and for the body as
    // it comes out of decompression; a sink can stop it, and a body that does not inflate is no
    // answer.
    void bodies_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<qint64>("bound");
        QTest::addColumn<QString>("encoding"); // "deflate", "broken" (said, not done) or none
        QTest::addColumn<bool>("sink");
        QTest::addColumn<bool>("refuse");
        QTest::addColumn<HttpReply::Failure>("failure");
        // Typed as qint64 to match the "bound" column; a plain int in that place would be rejected
        // when the row is filled.
        const qint64 small = 1000;
        const int big = int(kMaxBodyBytes + 1024);
        QTest::newRow("kept, within the bound") << 900 << small << "" << false << false << Failure::none;
        QTest::newRow("kept, past the bound") << 5000 << small << "" << false << false << Failure::tooLarge;
        QTest::newRow("sunk, within the bound") << 900 << small << "" << true << false << Failure::none;
        QTest::newRow("sunk, past the bound") << 5000 << small << "" << true << false << Failure::tooLarge;
        QTest::newRow("sink refuses") << 900 << small << "" << true << true << Failure::stopped;
        QTest::newRow("compressed, within the bound") << 900 << small << "deflate" << false << false << Failure::none;
        // 5000 equal bytes deflate to far fewer than 1000, so this fails only if the bound is
        // applied to the inflated size.
        QTest::newRow("compressed, past the bound once inflated")
            << 5000 << small << "deflate" << false << false << Failure::tooLarge;
        QTest::newRow("compressed, past the default bound once inflated")
            << big << kMaxBodyBytes << "deflate" << false << false << Failure::tooLarge;
        QTest::newRow("compressed and sunk, past the bound once inflated")
            << big << kMaxBodyBytes << "deflate" << true << false << Failure::tooLarge;
        // No size bound can be broken here, so the expected failure is transport and not tooLarge.
        QTest::newRow("compressed and dropped without a bound, inflating far")
            << big << kUnboundedBody << "deflate" << true << false << Failure::transport;
        QTest::newRow("said to be compressed, is not")
            << 900 << small << "broken" << false << false << Failure::transport;
    }
    void bodies()
    {
        QFETCH(int, size);
        QFETCH(qint64, bound);
        QFETCH(QString, encoding);
        QFETCH(bool, sink);
        QFETCH(bool, refuse);
        QFETCH(HttpReply::Failure, failure);
        LocalHttpServer server;
        LocalHttpServer::Response response = LocalHttpServer::Response::text(QByteArray(size, 'x'));
        response.deflate = encoding == QLatin1String("deflate");
        // Adds the header alone and leaves the body as plain text, so the client is told to
        // inflate something that is not deflate data.
        if (encoding == QLatin1String("broken"))
            response.withHeader("Content-Encoding", "deflate");
        server.route(QStringLiteral("/b"), response);
        HttpPolicy policy;
        policy.maxBodyBytes = bound;
        QByteArray sunk;
        // Stays empty when the row has no sink, and the body is then gathered in reply.body.
        HttpBodySink take;
        if (sink)
            take = [&sunk, refuse](const QByteArray &piece) {
                sunk += piece;
                return !refuse;
            };
        const HttpReply reply = awaitWithin(httpRequest(server.url(QStringLiteral("/b")), policy, take),
                                            30, "httpRequest");
        QCOMPARE(reply.failure, failure);
        if (failure == Failure::none) {
            QCOMPARE((sink ? sunk : reply.body).size(), size);
            // The body ends up in one place only: with a sink, reply.body stays empty. This needs
            // rows with a size above zero, since an empty body would look the same either way.
            QCOMPARE(reply.body.isEmpty(), sink);
        }
    }
};

// Runs the tests under a QCoreApplication, enough for networking without a display. The moc file
// is included because a Q_OBJECT class defined in a .cpp needs its generated code in the same
// unit.
QTEST_GUILESS_MAIN(TestHttpClient)
#include "test_http_client.moc"
