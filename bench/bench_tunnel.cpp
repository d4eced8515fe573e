// A ping round over many nodes on loopback, and the time from toggle to connected with the
// stand-in core (from the test build) answering at once: as it is, and padded to the size of the
// real core (in megabytes) with the checksum the updater remembers for it.
#include "core/endpoints.h"
#include "core/paths.h"
#include "core/preference_store.h"
#include "core/qovi_scope.h"
#include "data/core_checksum.h"
#include "features/connect/connect_controller.h"
#include "features/profile/profile_controller.h"
#include "features/servers/servers_controller.h"
#include "features/settings/settings_controller.h"
#include "platform/program_runner.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>

#include <benchmark/benchmark.h>

namespace {

// QCoreApplication keeps references to argc and argv, so they are static like the instance. Both
// benchmarks call this function and share the one application object a process may have.
QCoreApplication &app()
{
    static int argc = 1;
    static char name[] = "bench_tunnel";
    static char *argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

// Accepts connections; answers any request with a fixed address when `http` is set.
struct Server {
    QTcpServer server;
    explicit Server(bool http)
    {
        // Room for every connect of a round, so none waits for a SYN retry.
        server.setListenBacklogSize(1024);
        // Port 0 lets the system pick a free port; the benchmarks read it back with serverPort().
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, &server, [this, http] {
            // One signal can stand for several waiting connections, so the queue is emptied each
            // time.
            while (QTcpSocket *s = server.nextPendingConnection()) {
                // Sockets belong to the server and would otherwise pile up until it is destroyed,
                // over all rounds.
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
                if (!http) {
                    // A ping target needs only to accept the connection, so it hangs up without
                    // reading.
                    s->disconnectFromHost();
                    continue;
                }
                QObject::connect(s, &QTcpSocket::readyRead, s, [s] {
                    s->readAll();
                    // Content-Length is 12: eleven characters of address and the line feed.
                    s->write("HTTP/1.1 200 OK\r\nContent-Length: 12\r\nConnection: close\r\n\r\n203.0.113.7\n");
                    // Qt closes the connection only after the pending bytes have been written.
                    s->disconnectFromHost();
                });
            }
        });
    }
};

// No Windows here: every program "cannot be started".
struct NoPrograms : ProgramRunner {
    QCoro::Task<ProgramResult> run(QString, QStringList) override { co_return ProgramResult{}; }
};

// All nodes share the loopback host and the target's port, so a round makes its connections to
// this one server.
void BM_PingRound(benchmark::State &state)
{
    app();
    // Declared before the scope and so destroyed after it: the target is still there while the
    // controllers go away.
    Server target(false);
    QoviScope scope;
    scope.place<PreferenceStore>(PreferenceStore::inMemory());
    ServersController &servers = scope.read<ServersController>();
    servers.setPingPort(target.server.serverPort());
    QList<QoviNode> nodes;
    for (int i = 0; i < state.range(0); ++i) {
        QoviNode n;
        n.id = QStringLiteral("n%1").arg(i);
        n.host = QStringLiteral("127.0.0.1");
        nodes << n;
    }
    servers.state().publish(servers.current().copyWith({.nodes = nodes}));
    // waitFor runs the event loop of this thread, which also accepts the connections, so the time
    // covers both ends.
    for (auto _ : state)
        QCoro::waitFor(servers.refreshPings());
    // With 1000 nodes per round the reported rate is in nodes per second, not rounds.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
// Wall-clock time, because waiting for sockets uses hardly any processor time.
BENCHMARK(BM_PingRound)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Only the toggle that connects is timed; the one that disconnects and the pause after it run with
// the clock stopped.
void BM_ToggleToConnected(benchmark::State &state)
{
    app();
    QString tools = qEnvironmentVariable("QOVI_TOOLS_DIR");
    if (tools.isEmpty())
        tools = QCoreApplication::applicationDirPath() + QStringLiteral("/../tests");
    QTemporaryDir data;
    const QByteArray oldXdg = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    QDir().mkpath(data.path() + QStringLiteral("/QOVI/core"));
    // The benchmark works on a copy, so padding leaves the built test core as it was. QFile::copy
    // takes the permissions along, which keeps the copy executable.
    if (!QFile::copy(tools + QStringLiteral("/fake_singbox"), data.path() + QStringLiteral("/QOVI/core/sing-box"))) {
        state.SkipWithError("stand-in core not found; build the tests or set QOVI_TOOLS_DIR");
        return;
    }
    // The argument is the padded size in megabytes: 40 gives 41,943,040 bytes, and 0 leaves the
    // core alone and writes no manifest.
    if (const qint64 mb = state.range(0); mb > 0) {
        QFile core(data.path() + QStringLiteral("/QOVI/core/sing-box"));
        // Append opens for writing without cutting the file to nothing, as WriteOnly alone would.
        // The program stays at the front and the padding follows it.
        if (!core.open(QIODevice::Append) || !core.resize(mb * 1024 * 1024)) {
            state.SkipWithError("cannot pad the core");
            return;
        }
        core.close();
        QFile manifest(QoviPaths::installedManifest());
        if (!manifest.open(QIODevice::WriteOnly)) {
            state.SkipWithError("cannot write the manifest");
            return;
        }
        // The checksum is taken after the resize, so it belongs to the padded file. If it cannot
        // be computed, the field is written empty.
        manifest.write("{\"core_sha256\":\"" + CoreChecksum::ofFile(core.fileName()).value_or(QByteArray()) + "\"}");
    }
    Server echo(true);
    {
        // The inner block destroys the scope and its controllers before the echo server goes and
        // before the environment variable is put back.
        QoviScope scope;
        scope.place<PreferenceStore>(PreferenceStore::inMemory());
        Endpoints e = Endpoints::defaults();
        e.ipEchoUrl = QStringLiteral("http://127.0.0.1:%1/ip").arg(echo.server.serverPort());
        scope.place<Endpoints>(std::make_unique<Endpoints>(e));
        scope.place<ProgramRunner>(std::make_unique<NoPrograms>());
        scope.read<ServersController>().setPingPort(9);
        // The import has to finish before the loop, since it brings the one node there is to
        // connect to.
        QCoro::waitFor(scope.read<ProfileController>().importToken(
            QStringLiteral("vless://11111111-2222-3333-4444-555555555555@127.0.0.1:443?security=none#one"), false));
        ConnectController &connect = scope.read<ConnectController>();
        for (auto _ : state) {
            QCoro::waitFor(connect.toggle());
            if (connect.current().status != VpnStatus::connected) {
                state.SkipWithError("did not connect");
                break;
            }
            state.PauseTiming();
            QCoro::waitFor(connect.toggle());
            QCoro::waitFor(QCoro::sleepFor(std::chrono::milliseconds(300))); // the old core lets go of the ports
            state.ResumeTiming();
        }
    }
    qputenv("XDG_DATA_HOME", oldXdg);
}
// The count is fixed because the library would choose it from the timed part alone and not see the
// untimed disconnect and 300 ms pause in each iteration.
BENCHMARK(BM_ToggleToConnected)->Arg(0)->Arg(40)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
