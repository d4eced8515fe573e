// The Servers screen with 10,000 nodes: installing a new list of that size (the state publish, the
// screen's model and header, and the repaint that follows) and drawing the shown screen once.
// Also an icon drawn in colours it was not drawn in before, as a hover fade asks for one each frame.
#include "core/endpoints.h"
#include "core/preference_store.h"
#include "core/qovi_scope.h"
#include "features/servers/servers_controller.h"
#include "features/servers/servers_screen.h"
#include "widgets/theme/qovi_theme.h"

#include <QApplication>
#include <QListView>
#include <QPainter>

#include <benchmark/benchmark.h>

namespace {

constexpr int kNodes = 10000;

QApplication &app()
{
    static int argc = 1;
    static char name[] = "bench_ui_servers";
    static char *argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication instance(argc, argv);
    QoviTheme::dark(instance);
    return instance;
}

// Nodes without a host: the screen's ping round finds them unreachable at once, offline.
QList<QoviNode> nodes(const QString &prefix)
{
    QList<QoviNode> out;
    out.reserve(kNodes);
    for (int i = 0; i < kNodes; ++i) {
        QoviNode n;
        n.id = prefix + QString::number(i);
        n.name = QStringLiteral("Node %1").arg(i);
        n.countryCode = QStringLiteral("NL");
        n.protocols = {QStringLiteral("VLESS"), QStringLiteral("Trojan")};
        n.pingMs = 1 + i % 300;
        n.pingLevel = QoviNode::levelFor(n.pingMs);
        out << n;
    }
    return out;
}

struct ShownScreen {
    QoviScope scope;
    ServersScreen *screen = nullptr;

    ShownScreen()
    {
        app();
        scope.place<PreferenceStore>(PreferenceStore::inMemory());
        Endpoints e = Endpoints::defaults();
        e.serviceBase = e.ipEchoUrl = e.downloadSite = e.githubApi = QStringLiteral("http://127.0.0.1:9");
        scope.place<Endpoints>(std::make_unique<Endpoints>(e));
        install(nodes(QStringLiteral("a")));
        screen = new ServersScreen(scope);
        screen->resize(900, 700);
        screen->show();
        QCoreApplication::processEvents();
    }
    ~ShownScreen() { delete screen; }

    void install(QList<QoviNode> list)
    {
        StateHolder<ServersState> &servers = serversProvider(scope);
        const QString first = list.first().id;
        servers.publish(servers.value().copyWith({.nodes = std::move(list), .selectedId = first}));
    }
};

void BM_ServersListInstall(benchmark::State &state)
{
    ShownScreen shown;
    const QList<QoviNode> lists[2] = {nodes(QStringLiteral("b")), nodes(QStringLiteral("a"))};
    int k = 0;
    for (auto _ : state) {
        shown.install(lists[k]);
        k = 1 - k;
        QCoreApplication::processEvents();
        shown.screen->repaint();
    }
    state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(BM_ServersListInstall)->Unit(benchmark::kMillisecond);

void BM_ServersListDraw(benchmark::State &state)
{
    ShownScreen shown;
    for (auto _ : state)
        shown.screen->repaint();
    benchmark::DoNotOptimize(shown.screen->cardsBuilt());
}
BENCHMARK(BM_ServersListDraw)->Unit(benchmark::kMillisecond);

void BM_IconInNewColour(benchmark::State &state)
{
    ShownScreen shown; // the application and its theme
    QImage target(64, 64, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&target);
    quint32 shade = 0;
    for (auto _ : state) {
        // A colour no frame has used yet; 2^24 of them outlast any run.
        QoviTheme::drawIcon(p, QPointF(4, 4), QStringLiteral("close"), 18, QColor::fromRgb(++shade & 0xffffff));
    }
}
BENCHMARK(BM_IconInNewColour)->Unit(benchmark::kMicrosecond);

} // namespace
