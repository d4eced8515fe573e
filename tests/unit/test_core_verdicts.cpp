// The real sing-box cores judge what the client writes, and the stand-in core is held to their
// verdicts: what it refuses, every real core refuses too.
#include "data/external/external_config.h"
#include "data/tunnel/core_config.h"
#include "data/tunnel/singbox_service.h"
#include "support/local_http_server.h"
#include "support/real_core.h"
#include "support/tunnel_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using Json = SingboxService::Json;

namespace {

// A well-formed UUID shared by the rows whose UUID is not the point. Rows about a bad one write
// their own text, such as hello or nope.
const QString kUuid = QStringLiteral("11111111-2222-4333-8444-555555555555");
// The text of kKey32 without its closing =. The missing padding matters: a parity row adds one =
// to this value and expects the cores to refuse it.
const QString kPbk = QStringLiteral("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8");
// Has the right length for 2022-blake3-aes-128-gcm and the wrong one for 2022-blake3-aes-256-gcm.
// Accepted and refused rows both lean on that, so its length must not change.
const QString kKey16 = QStringLiteral("AAECAwQFBgcICQoLDA0ODw==");
const QString kKey32 = QStringLiteral("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=");

// A file that cannot be opened gives an empty array, the same result as an empty file.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The JSON form of a vmess link: the whole payload is base64 after the scheme. The URI-form rows
// are written out by hand and do not pass through here.
QString vmessLink(const QByteArray &payload)
{
    return QStringLiteral("vmess://") + QString::fromLatin1(payload.toBase64());
}

// Encodes the reserved characters too, so a plugin string stays one query value:
// simple-obfs;obfs=tls becomes simple-obfs%3Bobfs%3Dtls, and its ; and = are not taken for
// separators of the link.
QString pct(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

QString b64(const QString &text)
{
    return QString::fromLatin1(text.toUtf8().toBase64());
}

// "tag:a.b.c": the outbound with that tag holds the key path, so the option reached the core.
QString missingCarry(const Json &doc, const QStringList &carry)
{
    for (const QString &item : carry) {
        // Splits at the first colon: ws:transport.headers.Host gives the tag ws and the keys
        // transport, headers, Host. An item without a colon, such as plain, gives an empty path,
        // so it only asks that the outbound exists.
        const QString tag = item.section(QLatin1Char(':'), 0, 0);
        const QStringList path = item.section(QLatin1Char(':'), 1).split(QLatin1Char('.'), Qt::SkipEmptyParts);
        // Stays null when no outbound has the tag, and then the item is reported as missing even
        // if its path is empty. With a repeated tag the last outbound is the one searched.
        const Json *at = nullptr;
        for (const Json &o : doc["outbounds"])
            if (o.value("tag", std::string()) == tag.toStdString())
                at = &o;
        for (const QString &key : path) {
            // The object test comes before the lookup by name, so a path that runs into an array
            // or a plain value counts as missing. Key names are compared exactly, including case.
            if (!at || !at->is_object() || !at->contains(key.toStdString())) {
                at = nullptr;
                break;
            }
            // Indexing a const object with an absent key is not allowed and would not insert it,
            // so this step depends on the contains test above.
            at = &(*at)[key.toStdString()];
        }
        if (!at)
            return item;
    }
    // An empty string means that everything was found; otherwise the first missing item is
    // returned and the ones after it are not looked at.
    return {};
}

// A real core's verdict on a configuration: `sing-box check`, then a real start. Some refusals
// (a detour to a missing tag) come only when the outbounds are started. The start copy listens
// on free ports and logs at info, where the core says it started.
RealCores::Verdict realVerdict(const RealCore &core, const QString &configPath)
{
    // The check goes first because it settles most refusals without a process to supervise; its
    // own output then becomes the message. Only a configuration that passes it is started.
    RealCores::Verdict v = RealCores::check(core, configPath);
    if (!v.accepted)
        return v;
    // The changes below go into a parsed copy. The file at configPath stays as written, because
    // the caller hands the same path to the next core.
    Json doc = Json::parse(readAll(configPath).toStdString());
    doc["log"]["level"] = "info";
    // Port 0 lets the system pick a free port for each inbound, so starting one core after
    // another, or beside a running client, does not fail on a port in use. That failure would look
    // like a refusal.
    for (Json &in : doc["inbounds"])
        in["listen_port"] = 0;
    doc["experimental"]["clash_api"]["external_controller"] = "127.0.0.1:0";
    // Declared before the process, so it is destroyed after it: the directory is removed only when
    // the core that works in it is gone.
    QTemporaryDir dir;
    const QString startPath = dir.filePath(QStringLiteral("start.json"));
    QFile f(startPath);
    if (!f.open(QIODevice::WriteOnly) || f.write(QByteArray::fromStdString(doc.dump())) < 0)
        return {false, QStringLiteral("cannot write ") + startPath};
    // Closing flushes the buffered text. Without it the core could read an incomplete file and
    // refuse it for that reason.
    f.close();

    QProcess p;
    // Merging the two channels means the start message is found whether the core writes it to
    // standard output or to standard error, and the verdict text keeps the order of the lines.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setWorkingDirectory(dir.path());
    p.start(core.path, {QStringLiteral("run"), QStringLiteral("-c"), startPath});
    QByteArray out;
    QElapsedTimer watch;
    watch.start();
    // Ends on the first of three events: the start message, the end of the process, or 20 seconds.
    // The output is gathered in one buffer and searched as a whole, so a message split between two
    // reads is still found.
    while (!out.contains("sing-box started") && p.state() != QProcess::NotRunning && watch.elapsed() < 20000) {
        // Waits at most 200 ms, so the state and the clock are looked at again even when the core
        // is silent. The blocking wait also moves the process along without an event loop.
        p.waitForReadyRead(200);
        out += p.readAll();
    }
    // Decided before the process is stopped. What is read after this point goes into the message
    // only and cannot turn a refusal into an acceptance.
    const bool started = out.contains("sing-box started");
    // A core that accepted the file keeps running, so it has to be stopped here. It gets five
    // seconds to end by itself after terminate and is then killed; a core that refused has already
    // exited and skips this.
    if (p.state() != QProcess::NotRunning) {
        p.terminate();
        if (!p.waitForFinished(5000)) {
            p.kill();
            p.waitForFinished(3000);
        }
    }
    // Picks up what arrived between the last read of the loop and the end of the process, so the
    // error of a core that quits at once is not cut short.
    out += p.readAll();
    return {started, QString::fromUtf8(out).trimmed()};
}

enum class Verdict {
    accepted,   // every real core accepts; so does the stand-in
    refused,    // every real core refuses; so does the stand-in
    broken,     // every real core accepts, yet it never carries traffic: the stand-in refuses on purpose
    only112refuses, // 1.12 refuses, 1.14 accepts: the stand-in accepts
    only114refuses, // 1.14 refuses, 1.12 accepts: the stand-in accepts
};

// Answers for real cores only, which is why broken gives false: they accept such a file. The split
// verdicts name one release line each, so a core of any other line is expected to accept.
bool refusedBy(Verdict v, const QString &version)
{
    switch (v) {
    case Verdict::accepted:
    case Verdict::broken:
        return false;
    case Verdict::refused:
        return true;
    case Verdict::only112refuses:
        // The closing dot keeps the match to one release line: 1.12.3 matches, while 1.120.0 would
        // not.
        return version.startsWith(QLatin1String("1.12."));
    case Verdict::only114refuses:
        return version.startsWith(QLatin1String("1.14."));
    }
    // Reached only for a value outside the enumerators, since the switch covers each of them.
    return false;
}

// The row tables, after the class: moc reads the class alone.
void addImportsAcceptedRows();
// The definition stands in the second unnamed namespace below, which is the same namespace within
// one source file, so this declaration refers to it.
void addStandInParityRows();

} // namespace

// The test framework stores row values by their metatype, so this is needed before addColumn and
// QFETCH can handle the enum. It has to stand outside the unnamed namespace, at global scope.
Q_DECLARE_METATYPE(Verdict)

class TestCoreVerdicts : public QObject {
    Q_OBJECT
private slots:
    // The framework runs this slot before the others, and a failure here stops the run. That also
    // protects the loops over the real cores below, which would pass without testing anything if
    // the list were empty.
    void initTestCase()
    {
        // Both lines the client supports; a real-core test never runs against none.
        QStringList versions;
        // Keeps the first two parts of the version, so 1.14.2 is recorded as 1.14 and any patch
        // release satisfies the check.
        for (const RealCore &c : RealCores::all())
            versions.append(c.version.section(QLatin1Char('.'), 0, 1));
        QVERIFY2(versions.contains(QStringLiteral("1.14")) && versions.contains(QStringLiteral("1.12")),
                 qPrintable(versions.join(QLatin1Char(' '))));
    }

    // Every protocol and option the importer maps, written by the client with TUN off and on:
    // every real core accepts the file. What the import leaves out is named; what it keeps
    // reaches the file ("carry").
    void importsAccepted_data() { addImportsAcceptedRows(); }
    // A row takes one of two ways. With text, the importer and the outbound builder run here and
    // their result is handed to buildConfig; with served, external stays unset and buildConfig is
    // given only the address of the local server. From there on both ways share the same checks on
    // the written file.
    void importsAccepted()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, served);
        QFETCH(QStringList, dropped);
        QFETCH(QStringList, carry);
        TunnelFixture fx;
        LocalHttpServer server;
        // The route is set for text rows too, where served is empty; buildConfig receives the same
        // address in either case.
        server.route(QStringLiteral("/s/tok"), LocalHttpServer::Response::json(served));

        std::optional<QString> external;
        // An empty served column selects the import of text. The dropped column is compared only
        // in this branch, so a served row has nothing checked about what was left out.
        if (served.isEmpty()) {
            ImportedOutbounds imported = ExternalConfig::importText(text);
            QStringList tags;
            QStringList reasons;
            for (const DroppedOutbound &d : imported.dropped) {
                tags.append(d.tag);
                reasons.append(OutboundCheck::droppedLine(d));
            }
            // Compares whole lists, so the tags must come in the order in which the importer
            // dropped them, with none extra and none missing. The reasons are collected just to
            // make a failure readable.
            QVERIFY2(tags == dropped, qPrintable(reasons.join(QLatin1Char('\n'))));
            external = QString::fromStdString(
                ExternalConfig::buildOutbounds(imported.outbounds, QStringLiteral("https://check.example/204"))
                    .assembled.dump());
        }
        // The configuration is built anew for each setting, because a file accepted with TUN off
        // says nothing about the one written with TUN on.
        for (bool tun : {false, true}) {
            const auto out = outcomeOf(SingboxService::buildConfig(server.base() + QStringLiteral("/s/tok"), external,
                                                                   {}, std::nullopt, tun));
            // This must come before the value is used: on a failure QCOMPARE leaves the test, so
            // the dereference below is reached only with an empty failure text.
            QCOMPARE(out.failure, QString());
            const QByteArray written = readAll(*out.value);
            // Acceptance alone would not show a lost option, since a core also accepts a file in
            // which the option is simply absent. Hence the search in the written file before the
            // cores are asked.
            const QString missing = missingCarry(Json::parse(written.toStdString()), carry);
            QVERIFY2(missing.isEmpty(), qPrintable(QStringLiteral("not in the file: ") + missing));
            for (const RealCore &core : RealCores::all()) {
                // Runs the check alone, not realVerdict, so these rows do not start a core. Faults
                // that show up only at start are the business of the parity test.
                const RealCores::Verdict v = RealCores::check(core, *out.value);
                QVERIFY2(v.accepted, qPrintable(QStringLiteral("sing-box %1 (tun %2) refuses:\n%3\nconfiguration: %4")
                                                    .arg(core.version, tun ? QStringLiteral("on") : QStringLiteral("off"),
                                                         v.output, QString::fromUtf8(written))));
            }
        }
    }

    // Outbound lists in the client's frame, judged by the stand-in and by every real core.
    void standInParity_data() { addStandInParityRows(); }
    void standInParity()
    {
        QFETCH(QByteArray, outbounds);
        QFETCH(Verdict, verdict);
        TunnelFixture fx;
        QDir().mkpath(fx.runDir());
        Json list = Json::parse(outbounds.toStdString());
        // Appended after the outbounds of the row, so the first element is still the one under
        // test. It also gives the detour row a tag direct to point to.
        list.push_back(Json::parse(R"({"type":"direct","tag":"direct"})"));
        const QString path = CoreConfig::write(
            CoreConfig::frame(list, QString::fromStdString(list[0]["tag"].get<std::string>()), false), fx.runDir());

        const CoreRun standIn = runCoreDirectly(path, 60000, "refuse");
        const bool standInAccepts = standIn.output.contains(QLatin1String("refused as asked"));
        QVERIFY2(standInAccepts || standIn.output.contains(QLatin1String("outbound[")), qPrintable(standIn.output));
        // Both start true and are narrowed core by core. If 1.12 refuses and 1.14 accepts, both
        // end up false, which is how a split is recognised. With no cores both would stay true, a
        // case initTestCase rules out.
        bool everyAccepts = true;
        bool everyRefuses = true;
        QString real;
        for (const RealCore &core : RealCores::all()) {
            const RealCores::Verdict v = realVerdict(core, path);
            everyAccepts = everyAccepts && v.accepted;
            everyRefuses = everyRefuses && !v.accepted;
            // Keeps the last 600 characters, because a core that fails prints its error at the end
            // of its output.
            real += QStringLiteral("\nsing-box %1 %2: %3")
                        .arg(core.version, v.accepted ? QStringLiteral("accepts") : QStringLiteral("refuses"),
                             v.output.right(600));
            QVERIFY2(v.accepted != refusedBy(verdict, core.version),
                     qPrintable(QStringLiteral("the row says otherwise:") + real));
        }
        const QString both = QStringLiteral("stand-in: ") + standIn.output.trimmed() + real;
        if (verdict == Verdict::broken) {
            // Refused on purpose: the real cores accept what can never carry traffic.
            QVERIFY2(everyAccepts, qPrintable(both));
            QVERIFY2(standIn.output.contains(QLatin1String("never carries traffic")), qPrintable(both));
            return;
        }
        if (!standInAccepts)
            QVERIFY2(everyRefuses, qPrintable(QStringLiteral("the stand-in refuses what a real core accepts\n") + both));
        if (everyAccepts)
            QVERIFY2(standInAccepts, qPrintable(both));
        // Where the real cores agree on a refusal, the stand-in finds it too.
        if (everyRefuses)
            QVERIFY2(!standInAccepts, qPrintable(QStringLiteral("the stand-in misses a refusal\n") + both));
    }
};

namespace {

// Fills text or served, not both, because an empty served selects the import. A carry item has the
// form tag:key.key, and dropped lists tags in the order of the input. A new option needs a carry
// item, or its loss would go unnoticed.
void addImportsAcceptedRows()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("served");
    QTest::addColumn<QStringList>("dropped");
    QTest::addColumn<QStringList>("carry");
    const QString u = kUuid;

    // Some links hold values that the cores refuse as they stand, so acceptance shows that the
    // importer adapts them. reality-grpc adds a = to the key, which a parity row shows to be
    // refused, and xtls names the unknown fingerprint unknownfp. The links quic-no-tls, kcp,
    // tcp-http and pq are dropped instead. plain has a flow but no TLS, and is only required to be
    // present.
    QTest::newRow("vless share links")
        << QStringLiteral(
               "vless://%1@r.example:443?security=reality&pbk=%2&sid=6ba85179e30d4fc2&sni=www.example&fp=firefox&"
               "type=tcp&flow=xtls-rprx-vision#reality\n"
               "vless://%1@r.example:443?security=reality&pbk=%2=&sid=&type=grpc&serviceName=g#reality-grpc\n"
               "vless://%1@w.example:443?security=tls&sni=w.example&alpn=h2,http/1.1&type=ws&host=cdn.example&"
               "path=%2Fws%3Fed%3D2048&fp=qq#ws\n"
               "vless://%1@g.example:443?security=tls&type=grpc&serviceName=svc&allowInsecure=1#grpc\n"
               "vless://%1@u.example:80?type=httpupgrade&host=u.example&path=/up#httpupgrade\n"
               "vless://%1@h.example:443?security=tls&type=h2&host=h.example&path=/h2#h2\n"
               "vless://%1@q.example:443?security=tls&type=quic#quic\n"
               "vless://%1@x.example:443?security=xtls&flow=xtls-rprx-vision&fp=unknownfp#xtls\n"
               "vless://%1@p.example:443?flow=xtls-rprx-vision#plain\n"
               "vless://%1@q.example:443?type=quic#quic-no-tls\n"
               "vless://%1@k.example:443?type=kcp#kcp\n"
               "vless://%1@t.example:80?type=tcp&headerType=http#tcp-http\n"
               "vless://%1@e.example:443?encryption=mlkem768x25519plus.native.0rtt.AAAA#pq\n")
               .arg(u, kPbk)
        << QByteArray()
        << QStringList{QStringLiteral("quic-no-tls"), QStringLiteral("kcp"), QStringLiteral("tcp-http"),
                       QStringLiteral("pq")}
        << QStringList{QStringLiteral("reality:tls.reality.short_id"), QStringLiteral("reality:flow"),
                       QStringLiteral("reality:tls.utls.fingerprint"),
                       QStringLiteral("reality-grpc:transport.service_name"),
                       QStringLiteral("ws:transport.max_early_data"), QStringLiteral("ws:transport.headers.Host"),
                       QStringLiteral("ws:tls.alpn"), QStringLiteral("grpc:tls.insecure"),
                       QStringLiteral("httpupgrade:transport.host"), QStringLiteral("h2:transport.host"),
                       QStringLiteral("quic:transport.type"), QStringLiteral("xtls:flow"), QStringLiteral("plain")};
    // The payloads vary in type on purpose of coverage: port is text in the first and a number in
    // the others, aid is text, a number or absent. For vm-grpc the path svc must arrive as
    // service_name. vm-bad is dropped for its cipher, which vmess does not have.
    QTest::newRow("vmess share links")
        << (vmessLink(R"({"v":"2","ps":"vm-ws","add":"v.example","port":"443","id":")" + u.toLatin1() +
                      R"(","aid":"0","scy":"chacha20-poly1305","net":"ws","host":"cdn.example","path":"/v",)"
                      R"("tls":"tls","sni":"v.example","fp":"chrome","alpn":"http/1.1"})") +
            QLatin1Char('\n') +
            vmessLink(R"({"v":"2","ps":"vm-grpc","add":"v.example","port":443,"id":")" + u.toLatin1() +
                      R"(","aid":0,"net":"grpc","path":"svc","tls":"tls"})") +
            QLatin1Char('\n') +
            vmessLink(R"({"v":"2","ps":"vm-h2","add":"v.example","port":443,"id":")" + u.toLatin1() +
                      R"(","net":"h2","host":"v.example","path":"/h","tls":"tls"})") +
            QLatin1Char('\n') +
            vmessLink(R"({"v":"2","ps":"vm-tcp","add":"v.example","port":8080,"id":")" + u.toLatin1() +
                      R"(","scy":"zero","net":"tcp"})") +
            QLatin1Char('\n') +
            vmessLink(R"({"v":"2","ps":"vm-bad","add":"v.example","port":1,"id":")" + u.toLatin1() +
                      R"(","scy":"aes-256-gcm"})"))
        << QByteArray() << QStringList{QStringLiteral("vm-bad")}
        << QStringList{QStringLiteral("vm-ws:transport.path"), QStringLiteral("vm-ws:tls.utls"),
                       QStringLiteral("vm-ws:security"), QStringLiteral("vm-grpc:transport.service_name"),
                       QStringLiteral("vm-h2:transport.host"), QStringLiteral("vm-tcp:security")};
    // The same protocol with its options in the query. vu-tcp has an IPv6 address, whose brackets
    // keep its colons apart from the port, and must carry alter_id although the link gives none.
    // Dropped are quic without TLS, an unknown cipher, and port 70000, which exceeds the limit of
    // 65535.
    QTest::newRow("vmess share links in URI form")
        << QStringLiteral(
               "vmess://%1@v.example:443?type=ws&security=tls&sni=v.example&path=%2Fv&host=cdn.example&"
               "encryption=chacha20-poly1305&fp=chrome&alpn=http/1.1#vu-ws\n"
               "vmess://%1@v.example:443?type=grpc&security=tls&serviceName=svc#vu-grpc\n"
               "vmess://%1@v.example:443?type=h2&security=tls&host=v.example&path=/h#vu-h2\n"
               "vmess://%1@v.example:80?type=httpupgrade&host=u.example&path=/up&encryption=auto#vu-up\n"
               "vmess://%1@[2001:db8::1]:8080?type=tcp&encryption=zero#vu-tcp\n"
               "vmess://%1@v.example:443?type=quic#vu-quic\n"
               "vmess://%1@v.example:443?encryption=aes-256-gcm#vu-bad\n"
               "vmess://%1@v.example:70000#vu-port\n")
               .arg(u)
        << QByteArray() << QStringList{QStringLiteral("vu-quic"), QStringLiteral("vu-bad"), QStringLiteral("vu-port")}
        << QStringList{QStringLiteral("vu-ws:transport.path"), QStringLiteral("vu-ws:tls.utls"),
                       QStringLiteral("vu-ws:security"), QStringLiteral("vu-ws:transport.headers.Host"),
                       QStringLiteral("vu-grpc:transport.service_name"), QStringLiteral("vu-h2:transport.host"),
                       QStringLiteral("vu-up:transport.host"), QStringLiteral("vu-tcp:security"),
                       QStringLiteral("vu-tcp:alter_id")};
    // TLS is the default here: tr-grpc names no security and must still carry tls.alpn, while
    // tr-plain turns it off with security=none. In tr-ws the password holds %40, the encoded form
    // of @, which would otherwise end the user part too early. tr-badkey is dropped because its
    // Reality key is not a valid one.
    QTest::newRow("trojan share links")
        << QStringLiteral("trojan://p%40ss@t.example:443?sni=t.example&type=ws&path=/t&host=t.example#tr-ws\n"
                          "trojan://pw@t.example:443?security=reality&pbk=%1&sid=ab&fp=chrome#tr-reality\n"
                          "trojan://pw@t.example:443?type=grpc&serviceName=g&alpn=h2#tr-grpc\n"
                          "trojan://pw@t.example:80?security=none#tr-plain\n"
                          "trojan://pw@t.example:443?security=reality&pbk=short#tr-badkey\n")
               .arg(kPbk)
        << QByteArray() << QStringList{QStringLiteral("tr-badkey")}
        << QStringList{QStringLiteral("tr-ws:transport.headers"), QStringLiteral("tr-reality:tls.reality"),
                       QStringLiteral("tr-grpc:tls.alpn"), QStringLiteral("tr-plain:password")};
    // Covers three ways to write the credentials: base64 before the @, plain text with a
    // percent-encoded key, and legacy, where base64 covers the address as well. The dropped links
    // are QUIC without TLS in the plugin, an unknown obfs mode, a 2022 key that is too short, and
    // an unsupported cipher. Their parity counterparts are refused by the real cores.
    QTest::newRow("shadowsocks share links")
        << (QStringLiteral("ss://%1@s.example:8388#aead\n").arg(b64(QStringLiteral("aes-256-gcm:pw"))) +
            QStringLiteral("ss://2022-blake3-aes-128-gcm:%1@s.example:8388#ss2022\n")
                .arg(pct((kKey16))) +
            QStringLiteral("ss://2022-blake3-chacha20-poly1305:%1@s.example:8388#ss2022-chacha\n")
                .arg(pct((kKey32))) +
            QStringLiteral("ss://%1#legacy\n").arg(b64(QStringLiteral("chacha20-ietf-poly1305:pw@s.example:8389"))) +
            QStringLiteral("ss://%1@s.example:8388/?plugin=%2#obfs\n")
                .arg(b64(QStringLiteral("aes-128-gcm:pw")),
                     pct((QStringLiteral("simple-obfs;obfs=tls;obfs-host=o.example")))) +
            QStringLiteral("ss://%1@s.example:8388/?plugin=%2#v2ray\n")
                .arg(b64(QStringLiteral("aes-128-gcm:pw")),
                     pct((
                         QStringLiteral("v2ray-plugin;tls;host=v.example;path=/v;mux=0")))) +
            QStringLiteral("ss://%1@s.example:8388/?plugin=%2#v2ray-quic\n")
                .arg(b64(QStringLiteral("aes-128-gcm:pw")),
                     pct((QStringLiteral("v2ray-plugin;mode=quic;tls;host=v.example")))) +
            QStringLiteral("ss://%1@s.example:8388/?plugin=%2#v2ray-quic-plain\n")
                .arg(b64(QStringLiteral("aes-128-gcm:pw")),
                     pct((QStringLiteral("v2ray-plugin;mode=quic;host=v.example")))) +
            QStringLiteral("ss://%1@s.example:8388/?plugin=%2#obfs-bad\n")
                .arg(b64(QStringLiteral("aes-128-gcm:pw")),
                     pct((QStringLiteral("obfs-local;obfs=websocket")))) +
            QStringLiteral("ss://%1@s.example:8388#short-key\n")
                .arg(b64(QStringLiteral("2022-blake3-aes-256-gcm:") + kKey16)) +
            QStringLiteral("ss://%1@s.example:8388#bf\n").arg(b64(QStringLiteral("bf-cfb:pw"))))
        << QByteArray()
        << QStringList{QStringLiteral("v2ray-quic-plain"), QStringLiteral("obfs-bad"), QStringLiteral("short-key"),
                       QStringLiteral("bf")}
        << QStringList{QStringLiteral("aead:method"), QStringLiteral("ss2022:password"),
                       QStringLiteral("ss2022-chacha:password"), QStringLiteral("legacy:method"),
                       QStringLiteral("obfs:plugin_opts"), QStringLiteral("v2ray:plugin_opts"),
                       QStringLiteral("v2ray-quic:plugin")};
    // Port ranges come either in the address or as mport, and both must end up in server_ports.
    // Links write 20000-30000, but the cores refuse the dash and want 20000:30000, so the importer
    // has to rewrite them. tuic-cc stays although vegas is refused by the cores, so that value
    // must not reach the file; only its uuid is asked for.
    QTest::newRow("hysteria2 and tuic share links")
        << QStringLiteral(
               "hysteria2://pw@h.example:443?obfs=salamander&obfs-password=op&sni=h.example&insecure=1&fp=chrome#hy2\n"
               "hy2://pw@h.example:443,20000-30000?sni=h.example#hop-address\n"
               "hy2://pw@h.example:443?mport=5000-6000,7000#hop-mport\n"
               "hy2://pw@h.example:443?obfs=salamander#hy2-nopw\n"
               "tuic://%1:pw@u.example:443?congestion_control=bbr&alpn=h3&sni=u.example&allow_insecure=1#tuic\n"
               "tuic://%1:pw@u.example:443?congestion_control=vegas#tuic-cc\n"
               "tuic://not-a-uuid:pw@u.example:443#tuic-bad\n")
               .arg(u)
        << QByteArray() << QStringList{QStringLiteral("hy2-nopw"), QStringLiteral("tuic-bad")}
        << QStringList{QStringLiteral("hy2:obfs.password"), QStringLiteral("hy2:tls.insecure"),
                       QStringLiteral("hop-address:server_ports"), QStringLiteral("hop-mport:server_ports"),
                       QStringLiteral("tuic:congestion_control"), QStringLiteral("tuic:tls.alpn"),
                       QStringLiteral("tuic-cc:uuid")};
    // Two layers of base64: the whole list is encoded, and the shadowsocks link inside has its own
    // encoded credentials. Nothing may be dropped, so the inner layer has to survive the decoding
    // of the outer one.
    QTest::newRow("base64 list")
        << b64(QStringLiteral("vless://%1@a.example:443?security=tls&type=ws&path=/a#b-vless\n"
                              "trojan://pw@b.example:443#b-trojan\n"
                              "ss://%2@c.example:8388#b-ss\n"
                              "hy2://pw@d.example:443#b-hy2\n")
                   .arg(u, b64(QStringLiteral("aes-256-gcm:pw"))))
        << QByteArray() << QStringList()
        << QStringList{QStringLiteral("b-vless:transport"), QStringLiteral("b-trojan:tls"),
                       QStringLiteral("b-ss:method"), QStringLiteral("b-hy2:tls")};
    // Line ends come from \n alone; the breaks between the literals just wrap the source. The
    // short-id 0123 has no quotes, and read as the number 123 it would lose a digit and have an
    // odd length, which the cores refuse. The ports value is quoted because its comma would split
    // the flow mapping. c-trojan is a ws proxy with v2ray-http-upgrade, so its host is expected in
    // transport.host, not among the headers.
    QTest::newRow("clash document")
        << QStringLiteral(
               "proxies:\n"
               "  - {name: c-reality, type: vless, server: a.example, port: 443, uuid: %1, tls: true, flow: "
               "xtls-rprx-vision,\n"
               "     client-fingerprint: random, reality-opts: {public-key: %2, short-id: 0123}, servername: "
               "www.example}\n"
               "  - {name: c-vless-grpc, type: vless, server: a.example, port: 443, uuid: %1, tls: true, network: "
               "grpc,\n"
               "     grpc-opts: {grpc-service-name: g}, skip-cert-verify: true}\n"
               "  - {name: c-vmess-ws, type: vmess, server: e.example, port: 443, uuid: %1, alterId: 0, cipher: "
               "auto, tls: true,\n"
               "     network: ws, ws-opts: {path: /w, headers: {Host: w.example}, max-early-data: 2048}}\n"
               "  - {name: c-vmess-h2, type: vmess, server: e.example, port: 443, uuid: %1, cipher: auto, network: "
               "h2, tls: true,\n"
               "     h2-opts: {host: [h.example], path: /h}}\n"
               "  - {name: c-trojan, type: trojan, server: b.example, port: 443, password: p, network: ws, alpn: "
               "[h2, http/1.1],\n"
               "     ws-opts: {path: /t, v2ray-http-upgrade: true, headers: {Host: h.example}},\n"
               "     smux: {enabled: true, protocol: h2mux, max-connections: 4, padding: true}}\n"
               "  - {name: c-hy2, type: hysteria2, server: c.example, port: 443, password: p, obfs: salamander, "
               "obfs-password: o,\n"
               "     ports: '443,5000-6000', hop-interval: 30, up: '50 Mbps', down: 100, sni: c.example}\n"
               "  - {name: c-ss-obfs, type: ss, server: d.example, port: 8388, cipher: aes-128-gcm, password: p,\n"
               "     plugin: obfs, plugin-opts: {mode: http, host: d.example}}\n"
               "  - {name: c-ss-v2ray, type: ss, server: d.example, port: 8388, cipher: chacha20-ietf-poly1305, "
               "password: p,\n"
               "     plugin: v2ray-plugin, plugin-opts: {mode: websocket, tls: true, host: d.example, path: /p, "
               "mux: true}}\n"
               "  - {name: c-ss-2022, type: ss, server: d.example, port: 8388, cipher: 2022-blake3-aes-256-gcm, "
               "password: '%3',\n"
               "     smux: {enabled: true}}\n"
               "  - {name: c-tuic, type: tuic, server: g.example, port: 443, uuid: %1, password: p, "
               "congestion-controller: cubic,\n"
               "     udp-relay-mode: quic, reduce-rtt: true, client-fingerprint: chrome, alpn: [h3]}\n"
               "  - {name: c-xhttp, type: vless, server: f.example, port: 443, uuid: %1, network: xhttp}\n"
               "  - {name: c-http, type: vmess, server: f.example, port: 80, uuid: %1, network: http}\n")
               .arg(u, kPbk, kKey32)
        << QByteArray() << QStringList{QStringLiteral("c-xhttp"), QStringLiteral("c-http")}
        << QStringList{QStringLiteral("c-reality:tls.reality.short_id"), QStringLiteral("c-vless-grpc:tls.insecure"),
                       QStringLiteral("c-vmess-ws:transport.max_early_data"), QStringLiteral("c-vmess-h2:transport.host"),
                       QStringLiteral("c-trojan:transport.host"), QStringLiteral("c-trojan:multiplex.padding"),
                       QStringLiteral("c-hy2:hop_interval"), QStringLiteral("c-hy2:up_mbps"),
                       QStringLiteral("c-ss-obfs:plugin_opts"), QStringLiteral("c-ss-v2ray:plugin_opts"),
                       QStringLiteral("c-ss-2022:multiplex"), QStringLiteral("c-tuic:udp_relay_mode"),
                       QStringLiteral("c-tuic:zero_rtt_handshake")};
    // Holds fields that one core or the other refuses, so they cannot be copied as they are:
    // domain_strategy fails on 1.14, kernel_tx and tcp_keep_alive on 1.12, and an empty network or
    // brutal without speeds on both. The strategy must survive as domain_resolver.strategy. The
    // detour from j-ss to j-stls has to be kept along with its target. The outbounds with a pinned
    // key or a client certificate are dropped whole.
    QTest::newRow("sing-box document of another client")
        << QStringLiteral(
               R"({"log":{"level":"debug"},"dns":{"servers":[{"tag":"google","address":"tls://8.8.8.8"}]},)"
               R"("outbounds":[{"type":"selector","tag":"select","outbounds":["j-vless","j-hy2"]},)"
               R"({"type":"vless","tag":"j-vless","server":"a.example","server_port":443,"uuid":"%1","packet_encoding":"xudp",)"
               R"("domain_strategy":"prefer_ipv4","routing_mark":255,"tcp_fast_open":true,"tcp_keep_alive":"30s",)"
               R"("disable_tcp_keep_alive":false,"bind_address_no_port":true,"connect_timeout":"5s","network":"",)"
               R"("tls":{"enabled":true,"server_name":"a.example","utls":{"enabled":true,"fingerprint":"chrome"},)"
               R"("reality":{"enabled":true,"public_key":"%2","short_id":""},"kernel_tx":true,"curve_preferences":["X25519"]},)"
               R"("multiplex":{"enabled":true,"protocol":"smux","brutal":{"enabled":true}},)"
               R"("transport":{"type":"grpc","service_name":"g","idle_timeout":"15s"}},)"
               R"({"type":"hysteria2","tag":"j-hy2","server":"b.example","server_ports":["20000:30000"],"hop_interval":"30s",)"
               R"("up_mbps":50,"down_mbps":100,"password":"p","obfs":{"type":"salamander","password":"o"},)"
               R"("tls":{"enabled":true,"server_name":"b.example","alpn":["h3"]},"domain_resolver":"google"},)"
               R"({"type":"tuic","tag":"j-tuic","server":"c.example","server_port":443,"uuid":"%1","password":"p",)"
               R"("udp_relay_mode":"quic","udp_over_stream":true,"heartbeat":"10s","tls":{"enabled":true,"server_name":"c.example"}},)"
               R"({"type":"shadowsocks","tag":"j-ss","server":"d.example","server_port":8388,"method":"2022-blake3-aes-128-gcm",)"
               R"("password":"%3:%3","udp_over_tcp":{"enabled":true,"version":2},"detour":"j-stls"},)"
               R"({"type":"shadowtls","tag":"j-stls","server":"e.example","server_port":443,"version":3,"password":"p",)"
               R"("tls":{"enabled":true,"server_name":"e.example","utls":{"enabled":true,"fingerprint":"safari"}}},)"
               R"({"type":"hysteria","tag":"j-hy1","server":"f.example","server_port":443,"up":"10 Mbps","down_mbps":20,)"
               R"("obfs":"o","auth_str":"p","tls":{"enabled":true,"server_name":"f.example"}},)"
               R"({"type":"anytls","tag":"j-anytls","server":"g.example","server_port":443,"password":"p",)"
               R"("idle_session_timeout":"30s","tls":{"enabled":true,"server_name":"g.example"}},)"
               R"({"type":"socks","tag":"j-socks","server":"h.example","server_port":1080,"version":"5","username":"u","password":"p"},)"
               R"({"type":"http","tag":"j-http","server":"i.example","server_port":8080,"path":"/p","headers":{"X":"y"},)"
               R"("domain_resolver":{"server":"dns-local","strategy":"ipv4_only"},"tls":{"enabled":true}},)"
               R"({"type":"vmess","tag":"j-vmess","server":"j.example","server_port":443,"uuid":"%1","security":"auto",)"
               R"("authenticated_length":true,"transport":{"type":"http","host":["j.example"],"method":"PUT"},)"
               R"("tls":{"enabled":true,"ech":{"enabled":true}}},)"
               R"({"type":"trojan","tag":"j-pinned","server":"k.example","server_port":443,"password":"p",)"
               R"("tls":{"enabled":true,"certificate_public_key_sha256":["AAAA"]}},)"
               R"({"type":"trojan","tag":"j-client-cert","server":"k.example","server_port":443,"password":"p",)"
               R"("tls":{"enabled":true,"client_certificate":["x"],"client_key":["y"]}},)"
               R"({"type":"direct","tag":"direct","domain_strategy":"ipv4_only"},{"type":"dns","tag":"dns-out"},{"type":"block","tag":"block"}]})")
               .arg(u, kPbk, kKey16)
        << QByteArray() << QStringList{QStringLiteral("j-pinned"), QStringLiteral("j-client-cert")}
        << QStringList{QStringLiteral("j-vless:tls.reality"), QStringLiteral("j-vless:connect_timeout"),
                       QStringLiteral("j-vless:domain_resolver.strategy"), QStringLiteral("j-vless:multiplex.protocol"),
                       QStringLiteral("j-hy2:server_ports"), QStringLiteral("j-tuic:udp_over_stream"),
                       QStringLiteral("j-ss:detour"), QStringLiteral("j-ss:udp_over_tcp"),
                       QStringLiteral("j-stls:version"), QStringLiteral("j-hy1:up"),
                       QStringLiteral("j-anytls:idle_session_timeout"), QStringLiteral("j-socks:username"),
                       QStringLiteral("j-http:headers"), QStringLiteral("j-vmess:tls.ech")};
    // The QOVI service's own list as its fetch cleans it: groups, dns and block outbounds, the
    // transports it serves, one it serves for newer clients (xhttp) that the core lacks.
    QTest::newRow("QOVI service list")
        << QString()
        << QStringLiteral(
               R"({"log":{"level":"info"},"dns":{"servers":[{"type":"local","tag":"local"}]},"outbounds":[)"
               R"({"type":"selector","tag":"select","outbounds":["auto","x-NL3-VLESS","x-NL3-HY2","x-DE1-TROJAN","a-PL1-XHTTP","dns-out"],"default":"auto"},)"
               R"({"type":"urltest","tag":"auto","outbounds":["x-NL3-VLESS","x-NL3-HY2","x-DE1-TROJAN","a-PL1-XHTTP"],)"
               R"("url":"https://www.gstatic.com/generate_204","interval":"3m","tolerance":50},)"
               R"({"type":"vless","tag":"x-NL3-VLESS","server":"nl.example","server_port":443,"uuid":"%1","flow":"xtls-rprx-vision",)"
               R"("packet_encoding":"xudp","tls":{"enabled":true,"server_name":"www.example","utls":{"enabled":true,"fingerprint":"chrome"},)"
               R"("reality":{"enabled":true,"public_key":"%2","short_id":"6ba85179"}}},)"
               R"({"type":"hysteria2","tag":"x-NL3-HY2","server":"nl2.example","server_port":443,"password":"p",)"
               R"("obfs":{"type":"salamander","password":"o"},"tls":{"enabled":true,"server_name":"nl2.example","alpn":["h3"]}},)"
               R"({"type":"trojan","tag":"x-DE1-TROJAN","server":"de.example","server_port":443,"password":"p",)"
               R"("tls":{"enabled":true,"server_name":"de.example"},"transport":{"type":"ws","path":"/tr","headers":{"Host":"de.example"}}},)"
               R"({"type":"vless","tag":"a-PL1-XHTTP","server":"pl.example","server_port":443,"uuid":"%1",)"
               R"("tls":{"enabled":true,"server_name":"pl.example"},"transport":{"type":"xhttp","path":"/x"}},)"
               R"({"type":"dns","tag":"dns-out"},{"type":"block","tag":"block"},{"type":"direct","tag":"direct"}]})")
               .arg(u, kPbk)
               .toUtf8()
        << QStringList()
        << QStringList{QStringLiteral("x-NL3-VLESS:tls.reality"), QStringLiteral("x-NL3-VLESS:flow"),
                       QStringLiteral("x-NL3-HY2:obfs"), QStringLiteral("x-DE1-TROJAN:transport.path"),
                       QStringLiteral("auto:url"), QStringLiteral("select:default")};
}

// Rows are glued together from JSON fragments, some of them left open, so the closing braces in
// each row depend on the fragment it begins with. Apart from the fault it is named after, a row
// should be valid, or a refusal would prove nothing about that fault.
void addStandInParityRows()
{
    QTest::addColumn<QByteArray>("outbounds");
    QTest::addColumn<Verdict>("verdict");
    const QByteArray u = kUuid.toLatin1();
    const QByteArray pbk = kPbk.toLatin1();
    // Left open after the uuid value: a row adds a comma and more keys, or just the closing brace.
    const QByteArray vless = R"({"type":"vless","tag":"a","server":"a.example","server_port":443,"uuid":")" + u + '"';
    // Left open inside the tls object, so }} closes tls and then the outbound, while }, closes tls
    // alone and lets another outbound key follow.
    const QByteArray tls = R"("tls":{"enabled":true,"server_name":"a.example")";
    // Opens one level more and already includes utls, which Reality needs. A row ends it with }}},
    // for reality, tls and the outbound.
    const QByteArray reality = tls + R"(,"utls":{"enabled":true,"fingerprint":"chrome"},"reality":{"enabled":true,)";
    // A complete object, unlike vless. Rows add a key with chopped(1), which removes the last
    // brace: }} becomes }, the tls object stays closed, and the new key lands in the outbound
    // itself.
    const QByteArray hy2 = R"({"type":"hysteria2","tag":"a","server":"a.example","server_port":443,"password":"p",)" +
                           tls + "}}";
    const QByteArray tuic =
        R"({"type":"tuic","tag":"a","server":"a.example","server_port":443,"uuid":")" + u + R"(","password":"p",)" + tls + "}}";
    // Ends with a comma, so a row has to continue with a key, here the method.
    const QByteArray ss = R"({"type":"shadowsocks","tag":"a","server":"a.example","server_port":8388,)";
    const QByteArray trojan = R"({"type":"trojan","tag":"a","server":"a.example","server_port":443,"password":"p",)" +
                              tls + "}}";
    // The brackets are added here, so a row may give several outbounds separated by commas. The
    // first one must have a tag, because the test reads it and passes it to the frame.
    auto row = [](const char *name, const QByteArray &list, Verdict v) {
        QTest::newRow(name) << QByteArray("[" + list + "]") << v;
    };
    using V = Verdict;

    // TLS, uTLS and Reality.
    row("reality with utls", vless + "," + reality + R"("public_key":")" + pbk + R"(","short_id":"0011223344556677"}}})",
        V::accepted);
    // The key is good and the empty short_id is used in accepted imports, so the missing utls
    // block is the only fault left.
    row("reality without utls",
        vless + "," + tls + R"(,"reality":{"enabled":true,"public_key":")" + pbk + R"(","short_id":""}}})", V::refused);
    // Differs from the accepted key by the single = after it.
    row("reality public_key padded", vless + "," + reality + R"("public_key":")" + pbk + R"(=","short_id":""}}})",
        V::refused);
    row("reality public_key of 4 bytes", vless + "," + reality + R"("public_key":"AAECAw","short_id":""}}})",
        V::refused);
    // Three hex digits do not make whole bytes. The accepted row above has sixteen digits, which
    // is eight bytes.
    row("reality short_id odd", vless + "," + reality + R"("public_key":")" + pbk + R"(","short_id":"abc"}}})",
        V::refused);
    // Eighteen hex digits make nine bytes, one more than the eight that are accepted above.
    row("reality short_id of 9 bytes",
        vless + "," + reality + R"("public_key":")" + pbk + R"(","short_id":"001122334455667788"}}})", V::refused);
    // The key x and the short_id z would both be refused in an enabled block, so acceptance shows
    // that a disabled one is not examined.
    row("reality off ignores its keys",
        vless + "," + tls + R"(,"reality":{"enabled":false,"public_key":"x","short_id":"z"}}})", V::accepted);
    row("utls fingerprint unknown", vless + "," + tls + R"(,"utls":{"enabled":true,"fingerprint":"opera"}}})",
        V::refused);
    // Values are matched by case: chrome passes and Chrome does not. Key names behave differently,
    // as the row with key names in capitals shows.
    row("utls fingerprint in capitals", vless + "," + tls + R"(,"utls":{"enabled":true,"fingerprint":"Chrome"}}})",
        V::refused);
    row("tls max_version unknown", vless + "," + tls + R"(,"max_version":"1.4"}})", V::refused);
    row("ech config not PEM", vless + "," + tls + R"(,"ech":{"enabled":true,"config":["AAAA"]}}})", V::refused);
    row("client certificate without key", vless + "," + tls + R"(,"client_certificate":["x"]}})", V::refused);
    row("tls pinned key (1.13+)", vless + "," + tls + R"(,"certificate_public_key_sha256":["AAAA"]}})",
        V::only112refuses);
    row("tls kernel_tx (1.13+)", vless + "," + tls + R"(,"kernel_tx":true}})", V::only112refuses);
    row("ech query_server_name (1.13+)",
        vless + "," + tls + R"(,"ech":{"enabled":true,"query_server_name":"e.example"}}})", V::only112refuses);
    row("utls on hysteria2", R"({"type":"hysteria2","tag":"a","server":"a.example","server_port":443,"password":"p",)" +
                                 tls + R"(,"utls":{"enabled":true,"fingerprint":"chrome"}}})",
        V::broken);
    // The same outbound as hy2 without its tls block; hysteria2 runs over QUIC, which has no form
    // without TLS.
    row("hysteria2 without tls", R"({"type":"hysteria2","tag":"a","server":"a.example","server_port":443,"password":"p"})",
        V::refused);

    // Per protocol.
    row("vless flow unknown", vless + R"(,"flow":"xtls-rprx-direct",)" + tls + "}}", V::refused);
    row("vless vision over tls", vless + R"(,"flow":"xtls-rprx-vision",)" + tls + "}}", V::accepted);
    row("vless vision over ws", vless + R"(,"flow":"xtls-rprx-vision",)" + tls + R"(},"transport":{"type":"ws"}})",
        V::broken);
    row("vless uuid not a UUID", R"({"type":"vless","tag":"a","server":"a.example","server_port":443,"uuid":"hello"})",
        V::broken);
    row("vless packet_encoding unknown", vless + R"(,"packet_encoding":"foo"})", V::refused);
    // A valid shadowsocks method but not a vmess one, so the list of ciphers cannot be shared
    // between the two protocols. The import rows drop vm-bad for the same value.
    row("vmess security unknown", R"({"type":"vmess","tag":"a","server":"a.example","server_port":443,"uuid":")" + u +
                                      R"(","security":"aes-256-gcm"})",
        V::refused);
    row("vmess security zero", R"({"type":"vmess","tag":"a","server":"a.example","server_port":443,"uuid":")" + u +
                                   R"(","security":"zero","alter_id":0})",
        V::accepted);
    row("tuic uuid not a UUID", R"({"type":"tuic","tag":"a","server":"a.example","server_port":443,"uuid":"nope",)"
                                R"("password":"p",)" + tls + "}}",
        V::refused);
    // tuic ends in }}; without the last brace the tls object is still whole, and
    // congestion_control joins the keys of the outbound.
    row("tuic congestion control unknown", tuic.chopped(1) + R"(,"congestion_control":"vegas"})", V::refused);
    // Each key is fine by itself, and the import of j-tuic even starts with both. The cores refuse
    // the two together, so the importer must write just one.
    row("tuic udp_over_stream with relay mode", tuic.chopped(1) + R"(,"udp_over_stream":true,"udp_relay_mode":"quic"})",
        V::refused);
    row("hysteria2 salamander", hy2.chopped(1) + R"(,"obfs":{"type":"salamander","password":"o"}})", V::accepted);
    // The row above is the accepted form. This row and the next each take away one half of it, so
    // both type and password are shown to be required.
    row("hysteria2 obfs without password", hy2.chopped(1) + R"(,"obfs":{"type":"salamander"}})", V::refused);
    row("hysteria2 obfs without type", hy2.chopped(1) + R"(,"obfs":{"password":"o"}})", V::refused);
    // There is no server_port here: server_ports alone is enough, with a colon between the ends of
    // the range.
    row("hysteria2 port hopping", R"({"type":"hysteria2","tag":"a","server":"a.example","server_ports":["20000:30000"],)"
                                  R"("hop_interval":"30s","password":"p",)" + tls + "}}",
        V::accepted);
    row("hysteria2 port range with a dash", R"({"type":"hysteria2","tag":"a","server":"a.example",)"
                                            R"("server_ports":["20000-30000"],"password":"p",)" + tls + "}}",
        V::refused);
    row("hysteria2 hop_interval not a duration", hy2.chopped(1) + R"(,"hop_interval":"soon"})", V::refused);
    // Written without up and down speeds, which the older hysteria requires. hy2 gives none either
    // and is accepted.
    row("hysteria speeds missing", R"({"type":"hysteria","tag":"a","server":"a.example","server_port":443,)" + tls + "}}",
        V::refused);
    row("shadowsocks method unknown", ss + R"("method":"bf-cfb","password":"p"})", V::refused);
    // The method needs a key of 32 bytes and gets 16. The same key is accepted in the next row,
    // where the method is the aes-128 one.
    row("shadowsocks 2022 key of 16 bytes for aes-256",
        ss + R"("method":"2022-blake3-aes-256-gcm","password":")" + kKey16.toLatin1() + R"("})", V::refused);
    // The password may hold several keys joined by a colon, and each must have the length of the
    // method. Decoding the whole text as one key would wrongly refuse it.
    row("shadowsocks 2022 two keys", ss + R"("method":"2022-blake3-aes-128-gcm","password":")" + kKey16.toLatin1() +
                                         ":" + kKey16.toLatin1() + R"("})",
        V::accepted);
    row("shadowsocks without password", ss + R"("method":"aes-256-gcm","password":""})", V::refused);
    row("shadowsocks obfs tls", ss + R"("method":"aes-256-gcm","password":"p","plugin":"obfs-local","plugin_opts":"obfs=tls;obfs-host=o.example"})",
        V::accepted);
    row("shadowsocks obfs mode unknown", ss + R"("method":"aes-256-gcm","password":"p","plugin":"obfs-local","plugin_opts":"obfs=ws"})",
        V::refused);
    // The missing word is tls: the import row v2ray-quic has the same mode with tls and is
    // accepted.
    row("shadowsocks v2ray quic without tls", ss + R"("method":"aes-256-gcm","password":"p","plugin":"v2ray-plugin","plugin_opts":"mode=quic"})",
        V::refused);
    // The import row v2ray gives mux=0 and passes, so the option itself is known and only its
    // value is wrong.
    row("shadowsocks v2ray mux not a number", ss + R"("method":"aes-256-gcm","password":"p","plugin":"v2ray-plugin","plugin_opts":"tls;mux=yes"})",
        V::refused);
    // The text before = is empty. The options have to be parsed to find this, as a search for
    // known names would miss it.
    row("shadowsocks plugin options with an empty key", ss + R"("method":"aes-256-gcm","password":"p","plugin":"v2ray-plugin","plugin_opts":"=x"})",
        V::refused);
    row("shadowsocks plugin unknown", ss + R"("method":"aes-256-gcm","password":"p","plugin":"kcptun"})", V::refused);
    // Version 3 is accepted in the import of j-stls, so the number alone causes the refusal.
    row("shadowtls version 4", R"({"type":"shadowtls","tag":"a","server":"a.example","server_port":443,"version":4,"password":"p",)" +
                                   tls + "}}",
        V::refused);
    row("socks version 6", R"({"type":"socks","tag":"a","server":"a.example","server_port":1080,"version":"6"})",
        V::refused);
    // Here obfs is plain text, while hysteria2 wants an object with type and password. One common
    // check for both protocols would get one of them wrong.
    row("hysteria obfs as text", R"({"type":"hysteria","tag":"a","server":"a.example","server_port":443,"up_mbps":10,"down_mbps":10,"obfs":"o",)" +
                                     tls + "}}",
        V::accepted);

    // Transports and multiplex.
    row("transport kcp", vless + R"(,"transport":{"type":"kcp"}})", V::refused);
    // The cores do not have this transport, which is why the imports leave out c-xhttp and the
    // service list must lose its xhttp entry before it is written.
    row("transport xhttp", vless + R"(,"transport":{"type":"xhttp"}})", V::refused);
    row("transport quic without tls", vless + R"(,"transport":{"type":"quic"}})", V::refused);
    // The pair to the row above: the transport is the same and only the tls block is added, so it
    // is the lack of TLS that is refused.
    row("transport quic over tls", vless + "," + tls + R"(},"transport":{"type":"quic"}})", V::accepted);
    row("transport ws with early data", vless + "," + tls +
                                             R"(},"transport":{"type":"ws","path":"/w","max_early_data":2048,)"
                                             R"("early_data_header_name":"Sec-WebSocket-Protocol","headers":{"Host":"h"}}})",
        V::accepted);
    // The real cores accept the query as part of the path, but the connection does not work. In
    // the import rows ed=2048 becomes max_early_data instead.
    row("transport ws path with a query", vless + R"(,"transport":{"type":"ws","path":"/w?ed=2048"}})", V::broken);
    // WebSocket begins with an HTTP/1.1 upgrade, which cannot follow once h2 is the only protocol
    // offered. The cores do not compare the two settings.
    row("transport ws under h2 alpn", vless + "," + tls + R"(,"alpn":["h2"]},"transport":{"type":"ws"}})", V::broken);
    // A duration needs a unit: 15s is accepted in the import of j-vless, and 15 is not, even as
    // text.
    row("transport grpc idle_timeout not a duration",
        vless + "," + tls + R"(},"transport":{"type":"grpc","service_name":"g","idle_timeout":"15"}})", V::refused);
    row("multiplex protocol unknown", trojan.chopped(1) + R"(,"multiplex":{"enabled":true,"protocol":"mplex"}})",
        V::refused);
    // The protocol refused in the row above passes here, because a disabled multiplex block is not
    // examined.
    row("multiplex off ignores its protocol", trojan.chopped(1) + R"(,"multiplex":{"enabled":false,"protocol":"mplex"}})",
        V::accepted);
    row("multiplex brutal without speeds", trojan.chopped(1) + R"(,"multiplex":{"enabled":true,"brutal":{"enabled":true}}})",
        V::refused);

    // Keys and dial fields.
    row("unknown key", vless + R"(,"encryption":"none"})", V::refused);
    // sni is the name used in share links; the core calls it server_name. Unknown keys are refused
    // inside nested objects as well as at the top.
    row("unknown key inside tls", vless + "," + tls + R"(,"sni":"a.example"}})", V::refused);
    row("key names in capitals", R"({"type":"vless","tag":"a","Server":"a.example","server_port":443,"UUID":")" + u + R"("})",
        V::accepted);
    // Refused although the key is known, which means that the empty network of j-vless cannot be
    // copied by the import.
    row("network empty", vless + R"(,"network":""})", V::refused);
    row("network udp", vless + R"(,"network":"udp"})", V::accepted);
    row("connect_timeout not a duration", vless + R"(,"connect_timeout":"5x"})", V::refused);
    row("resolver strategy unknown", vless + R"(,"domain_resolver":{"server":"dns-local","strategy":"ipv5"}})",
        V::refused);
    row("resolver missing", vless + R"(,"domain_resolver":"gone"})", V::refused);
    // The reverse of the row below: 1.14 no longer takes this key, while 1.12 does. Neither key
    // can be written to a file meant for both lines.
    row("dial domain_strategy (deprecated)", vless + R"(,"domain_strategy":"ipv4_only"})", V::only114refuses);
    row("dial tcp_keep_alive (1.13+)", vless + R"(,"tcp_keep_alive":"30s"})", V::only112refuses);
    // The check lets this through, so the row depends on the second half of realVerdict, where the
    // core is really started.
    row("detour to a missing tag (refused at start)", vless + R"(,"detour":"gone"})", V::refused);
    // Makes a second outbound by giving trojan the tag b. It comes after the comma as the second
    // element, so a remains the one under test.
    row("detour to another server", vless + R"(,"detour":"b"},)" + QByteArray(trojan).replace(R"("tag":"a")", R"("tag":"b")"),
        V::accepted);
    row("detour to an empty direct outbound", vless + R"(,"detour":"direct"})", V::broken);
    row("server_port 0", R"({"type":"vless","tag":"a","server":"a.example","server_port":0,"uuid":")" + u + R"("})",
        V::broken);
    row("no server address", R"({"type":"vless","tag":"a","server_port":443,"uuid":")" + u + R"("})", V::broken);
    // Has no server, port or credentials, so checks for those must not apply to this type.
    row("block outbound", R"({"type":"block","tag":"a"})", V::accepted);
}

} // namespace

// Runs the tests on a core application without a GUI, which is enough for processes and the local
// server and needs no display.
QTEST_GUILESS_MAIN(TestCoreVerdicts)
#include "test_core_verdicts.moc"
