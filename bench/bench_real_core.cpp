// The real sing-box core in a test network of its own (tests/support: two namespaces, a real server
// of every protocol, the lab's web), measured three ways:
//   1. toggle -> connected of the in-process ConnectController, beside the core alone started with
//      the configuration the client wrote (exec -> mixed port accepting -> first answers through it);
//   2. a large download through the tunnel of each protocol against the same download straight;
//   3. the core's VmRSS a few seconds after start, the client's configuration against a minimal one.
// A plain program that prints figures; it needs root. Usage: bench_real_core [MB] [CONNECTS]
#include "core/endpoints.h"
#include "core/paths.h"
#include "core/preference_store.h"
#include "core/qovi_scope.h"
#include "data/core_checksum.h"
#include "features/connect/connect_controller.h"
#include "features/profile/profile_controller.h"
#include "features/servers/servers_controller.h"
#include "features/settings/settings_controller.h"
#include "support/fake_windows.h"
#include "support/lab_client.h"
#include "support/tunnel_fixture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

const QString kRemote = QString::fromLatin1(NetLab::kRemote);
const QString kWeb = QStringLiteral("http://%1").arg(kRemote);

double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

struct Spread {
    double median = 0, min = 0, max = 0;
};
Spread spread(std::vector<double> v)
{
    if (v.empty())
        return {};
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return {n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2, v.front(), v.back()};
}

// Runs the event loop until `done` holds or `ms` pass.
bool runUntil(const std::function<bool()> &done, int ms)
{
    QEventLoop loop;
    QTimer poll;
    const QDeadlineTimer deadline(ms);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || deadline.hasExpired())
            loop.quit();
    });
    poll.start(1);
    if (!done())
        loop.exec();
    return done();
}

int tcpSocket(int timeoutMs)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    return fd;
}

bool connectLocal(int fd, quint16 port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) == 0;
}

// Plain sockets: a refused loopback connect answers at once, so polling adds no delay of its own.
bool accepts(quint16 port)
{
    const int fd = tcpSocket(200);
    const bool ok = connectLocal(fd, port);
    ::close(fd);
    return ok;
}

// GET /ip through the mixed inbound, as the client's exit-address check does; true on a 200.
bool answersThrough()
{
    const int fd = tcpSocket(5000);
    bool ok = false;
    if (connectLocal(fd, quint16(kMixedPort))) {
        const QByteArray req = "GET " + kWeb.toLatin1() + "/ip HTTP/1.1\r\nHost: " + kRemote.toLatin1() +
                               "\r\nConnection: close\r\n\r\n";
        char head[16] = {};
        ok = ::send(fd, req.constData(), size_t(req.size()), MSG_NOSIGNAL) == req.size() &&
             ::recv(fd, head, sizeof head - 1, MSG_WAITALL) > 12 && QByteArray(head).startsWith("HTTP/1.1 200");
    }
    ::close(fd);
    return ok;
}

// The core's ports free again (and the client's core gone), so the next start is not slowed by the
// last one. The lab's servers run the same core file, so a core started here is not looked for.
bool portsFree(const QString &clientCore = {})
{
    return runUntil([&] { return (clientCore.isEmpty() || LabClient::coresRunning(clientCore) == 0) &&
                                 !accepts(quint16(kMixedPort)) && !accepts(quint16(kControlPort)); },
                    10000);
}

qint64 vmRssKb(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

struct CoreStart {
    double portMs = -1, firstMs = -1, secondMs = -1; // from exec; -1: not reached
    qint64 rssKb = -1;
};

// The core alone with `config`: exec -> port accepting -> two answers through it (the client asks
// twice before it reports connected); with `settleMs`, VmRSS that long after the port opened.
CoreStart startCore(const QString &core, const QString &config, bool ask, int settleMs = 0)
{
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.setWorkingDirectory(QFileInfo(config).absolutePath());
    CoreStart r;
    const auto t0 = Clock::now();
    p.start(core, {QStringLiteral("run"), QStringLiteral("-c"), config});
    for (int i = 0; i < 20000 && msSince(t0) < 10000 && p.state() != QProcess::NotRunning; ++i) {
        if (accepts(quint16(kMixedPort))) {
            r.portMs = msSince(t0);
            break;
        }
        ::usleep(200);
    }
    for (int i = 0; ask && r.portMs >= 0 && i < 100 && msSince(t0) < 15000; ++i) {
        if (answersThrough()) {
            if (r.firstMs < 0) {
                r.firstMs = msSince(t0);
                continue;
            }
            r.secondMs = msSince(t0);
            break;
        }
        ::usleep(2000);
    }
    if (settleMs > 0 && r.portMs >= 0) {
        QThread::msleep(ulong(settleMs));
        r.rssKb = vmRssKb(p.processId());
    }
    p.terminate();
    if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished(3000);
    }
    return r;
}

struct Download {
    bool ok = false;
    double mbps = 0; // megabytes (10^6) per second
};

Download curlDownload(NetLab &lab, qint64 bytes, bool proxy)
{
    QStringList args = {QStringLiteral("-sS"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-w"),
                        QStringLiteral("%{size_download} %{time_total}"), QStringLiteral("--max-time"), QStringLiteral("120")};
    if (proxy)
        args << QStringLiteral("-x") << QStringLiteral("http://127.0.0.1:%1").arg(kMixedPort);
    else
        args << QStringLiteral("--noproxy") << QStringLiteral("*");
    const NetLab::Run r = lab.run(QString(), QStringLiteral("curl"), args << kWeb + QStringLiteral("/bytes/%1").arg(bytes), 130000);
    const QList<QByteArray> f = r.out.trimmed().split(' ');
    Download d;
    if (r.exitCode == 0 && f.size() == 2 && f[0].toLongLong() == bytes && f[1].toDouble() > 0) {
        d.ok = true;
        d.mbps = double(bytes) / 1e6 / f[1].toDouble();
    }
    return d;
}

// One toggle of the controller until it settles; the time to `connected`, or nothing.
std::optional<double> connectOnce(ConnectController &vpn)
{
    const auto t0 = Clock::now();
    std::optional<double> at;
    QObject context;
    vpn.state().watch(&context, [&](const ConnectState &s) {
        if (s.status == VpnStatus::connected && !at)
            at = msSince(t0);
    });
    vpn.toggle();
    runUntil([&] { return at || (vpn.current().status == VpnStatus::disconnected && vpn.current().error); }, 40000);
    return at;
}

bool disconnectOnce(ConnectController &vpn, const QString &corePath)
{
    if (vpn.current().status != VpnStatus::disconnected)
        vpn.toggle();
    return runUntil([&] { return vpn.current().status == VpnStatus::disconnected; }, 15000) && portsFree(corePath);
}

void setDefault(const char *name, const char *value)
{
    if (qEnvironmentVariableIsEmpty(name))
        qputenv(name, value);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const qint64 mb = args.size() > 1 ? qMax(1, args[1].toInt()) : 200;
    const int connects = args.size() > 2 ? qBound(1, args[2].toInt(), 100) : 10;
    constexpr int kDownloads = 3;
    constexpr int kRssSamples = 3;
    constexpr int kSettleMs = 3000;

    // Where the build put the lab's web and the real cores, unless told otherwise.
    setDefault("QOVI_TOOLS_DIR", QOVI_BENCH_TOOLS_DIR);
    setDefault("QOVI_REAL_CORES", QOVI_BENCH_REAL_CORES);
    const RealCore real = RealCores::newest();

    QTemporaryDir dir;
    NetLab lab;
    if (!lab.error().isEmpty()) {
        std::fprintf(stderr, "lab: %s (needs root)\n", qPrintable(lab.error()));
        return 1;
    }
    LabServers servers(lab, real, dir.path());
    if (!servers.error().isEmpty() || !lab.enterUser()) {
        std::fprintf(stderr, "lab servers: %s\n", qPrintable(servers.error()));
        return 1;
    }

    // The client as a user has it: the core installed with the checksum the updater remembers.
    TunnelFixture fx;
    QDir().mkpath(fx.root() + QStringLiteral("/core"));
    QFile::copy(real.path, fx.corePath());
    QFile manifest(QoviPaths::installedManifest());
    if (manifest.open(QIODevice::WriteOnly))
        manifest.write("{\"core_sha256\":\"" + CoreChecksum::ofFile(fx.corePath()).value_or(QByteArray()) + "\"}");
    manifest.close();
    qputenv("SSL_CERT_FILE", servers.certFile().toUtf8());

    QoviScope scope;
    scope.place<PreferenceStore>(PreferenceStore::inMemory());
    scope.place<Endpoints>(std::make_unique<Endpoints>(servers.endpoints()));
    scope.place<ProgramRunner>(std::make_unique<FakeWindows>());
    scope.read<SettingsController>().setRouting(false);
    ServersController &nodes = scope.read<ServersController>();

    // One profile of every server: their share links pasted as one list.
    QStringList links;
    for (const LabServer &s : servers.servers())
        links << s.link;
    QCoro::waitFor(scope.read<ProfileController>().importToken(links.join(QLatin1Char('\n')), false));
    runUntil([&] { return !nodes.current().loading && nodes.current().nodes.size() == links.size(); }, 15000);
    const QList<QoviNode> list = nodes.current().nodes;
    if (list.size() != links.size()) {
        std::fprintf(stderr, "imported %lld nodes of %lld\n", qint64(list.size()), qint64(links.size()));
        return 1;
    }
    ConnectController &vpn = scope.read<ConnectController>();
    std::printf("sing-box %s, %lld nodes in one profile, %d CPUs\n\n", qPrintable(real.version), qint64(list.size()),
                QThread::idealThreadCount());

    // 1. Connect time, on the first node.
    nodes.select(list.first().id);
    std::vector<double> client;
    for (int i = 0; i < connects; ++i) {
        if (const std::optional<double> ms = connectOnce(vpn))
            client.push_back(*ms);
        else
            std::fprintf(stderr, "connect %d failed: %s\n", i, qPrintable(vpn.current().error.value_or(QString())));
        if (!disconnectOnce(vpn, fx.corePath()))
            std::fprintf(stderr, "disconnect %d did not settle\n", i);
    }
    const QString clientConfig = dir.filePath(QStringLiteral("client.json"));
    QFile::copy(fx.runDir() + QStringLiteral("/config.json"), clientConfig);
    std::vector<double> port, first, second;
    for (int i = 0; i < connects; ++i) {
        const CoreStart s = startCore(real.path, clientConfig, true);
        if (s.portMs >= 0)
            port.push_back(s.portMs);
        if (s.firstMs >= 0)
            first.push_back(s.firstMs);
        if (s.secondMs >= 0)
            second.push_back(s.secondMs);
        portsFree();
    }
    std::printf("1. Connect, node '%s', %d runs (ms)        median     min     max\n", qPrintable(list.first().name), connects);
    auto row = [](const char *what, const std::vector<double> &v) {
        const Spread s = spread(v);
        std::printf("   %-38s %8.1f %7.1f %7.1f   (%zu ok)\n", what, s.median, s.min, s.max, v.size());
    };
    row("client: toggle -> connected", client);
    row("core alone: exec -> port accepts", port);
    row("core alone: exec -> 1st answer through", first);
    row("core alone: exec -> 2nd answer through", second);
    if (!client.empty())
        std::printf("   client's first connect %.1f ms; client's share (medians) %.1f ms over port, %.1f ms over 2nd answer\n\n",
                    client.front(), spread(client).median - spread(port).median,
                    spread(client).median - spread(second).median);

    // 2. Throughput: the bare link first, then each protocol's tunnel.
    const qint64 bytes = mb * 1000 * 1000;
    auto downloads = [&](bool proxy) {
        std::vector<double> v;
        for (int i = 0; i < kDownloads; ++i)
            if (const Download d = curlDownload(lab, bytes, proxy); d.ok)
                v.push_back(d.mbps);
        return v;
    };
    const double direct = spread(downloads(false)).median;
    std::printf("2. Download of %lld MB from /bytes/N, median of %d (MB/s)\n", mb, kDownloads);
    std::printf("   %-12s %9s %9s %9s %7s %11s\n", "path", "median", "min", "max", "ratio", "connect ms");
    std::printf("   %-12s %9.1f %9s %9s %7s %11s\n", "direct", direct, "", "", "1.00", "");
    for (const QoviNode &n : list) {
        nodes.select(n.id);
        const std::optional<double> ms = connectOnce(vpn);
        const Spread s = ms ? spread(downloads(true)) : Spread{};
        std::printf("   %-12s %9.1f %9.1f %9.1f %7.2f %11.0f\n", qPrintable(n.name), s.median, s.min, s.max,
                    direct > 0 ? s.median / direct : 0.0, ms.value_or(-1));
        std::fflush(stdout);
        disconnectOnce(vpn, fx.corePath());
    }

    // 3. Memory: the client's configuration (one profile of every node) against the least that runs.
    const QString minimal = dir.filePath(QStringLiteral("minimal.json"));
    QFile m(minimal);
    if (m.open(QIODevice::WriteOnly))
        m.write(QByteArrayLiteral(R"({"log":{"level":"warn"},)"
                                  R"("inbounds":[{"type":"mixed","listen":"127.0.0.1","listen_port":23080}],)"
                                  R"("outbounds":[{"type":"direct","tag":"direct"}]})"));
    m.close();
    QFile cc(clientConfig);
    const QByteArray ccText = cc.open(QIODevice::ReadOnly) ? cc.readAll() : QByteArray();
    std::printf("\n3. Core VmRSS %d s after start, median of %d (MB); the client's configuration: %lld bytes, %lld outbounds\n",
                kSettleMs / 1000, kRssSamples, qint64(ccText.size()),
                qint64(QJsonDocument::fromJson(ccText).object().value(QStringLiteral("outbounds")).toArray().size()));
    std::printf("   %-45s %13s %9s %12s\n", "", "client config", "minimal", "difference");
    for (const RealCore &core : RealCores::all()) {
        auto rss = [&](const QString &config) {
            std::vector<double> v;
            for (int i = 0; i < kRssSamples; ++i) {
                if (const CoreStart s = startCore(core.path, config, false, kSettleMs); s.rssKb > 0)
                    v.push_back(double(s.rssKb) / 1024);
                portsFree();
            }
            return spread(v).median;
        };
        const double full = rss(clientConfig), least = rss(minimal);
        std::printf("   sing-box %-36s %13.1f %9.1f %12.1f\n", qPrintable(core.version), full, least, full - least);
    }
    return 0;
}
