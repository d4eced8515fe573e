// Importing 10,000 nodes in each configuration form, against the bare decode of the same bytes:
// how much the conversion adds on top of the Base64, YAML or JSON reader alone. Then imports ten
// times as large, checked as the client checks them, which must grow with their size alone.
#include "data/external/external_config.h"
#include "features/profile/profile_controller.h"

#include <QByteArray>
#include <QString>

#include <yaml-cpp/yaml.h>

#include <benchmark/benchmark.h>

namespace {

// Both the number of servers the generators below write and the exact count import() demands back,
// so every generated entry has to survive conversion. Being a multiple of four, it gives 2,500
// links of each scheme in shareLinks().
constexpr int kNodes = 10000;

// One link per line, cycling through four schemes by index: i = 7 gives 7 % 4 = 3, an hy2 link to
// n7.example.net. The index goes into host, credential and name, so no two entries share a name.
QByteArray shareLinks()
{
    QByteArray out;
    for (int i = 0; i < kNodes; ++i) {
        const QByteArray n = QByteArray::number(i);
        switch (i % 4) {
        case 0:
            // Padding to 12 digits keeps the last UUID group at its required length: 42 becomes
            // 000000000042.
            out += "vless://0b7e6a2c-7f6a-4c1d-9d3e-" + n.rightJustified(12, '0') + "@n" + n +
                   ".example.net:443?security=reality&pbk=Zk9wdGVzdGtleQ&sid=ab12&fp=chrome&type=grpc&serviceName=svc#Node%20" + n;
            break;
        case 1:
            out += "trojan://pass" + n + "@n" + n + ".example.net:8443?sni=cdn.example.net&type=ws&path=%2Fws&host=cdn.example.net#Node%20" + n;
            break;
        case 2:
            // Only the method:password pair is Base64 here; host, port and name stay readable, so
            // the parser has a second, inner decode to do for these links.
            out += "ss://" + QByteArray("aes-256-gcm:secret" + n).toBase64() + "@n" + n + ".example.net:8388#Node%20" + n;
            break;
        default:
            out += "hy2://pw" + n + "@n" + n + ".example.net:443?sni=n.example.net&obfs=salamander&obfs-password=op#Node%20" + n;
            break;
        }
        out += '\n';
    }
    return out;
}

QByteArray clashDocument()
{
    QByteArray out = "port: 7890\nmode: rule\nproxies:\n";
    for (int i = 0; i < kNodes; ++i) {
        const QByteArray n = QByteArray::number(i);
        // Even entries use YAML block style with nested option maps, odd ones a single-line flow
        // map, so the reader is timed on both notations.
        if (i % 2 == 0)
            out += "  - name: Node " + n + "\n    type: vless\n    server: n" + n + ".example.net\n    port: 443\n"
                   "    uuid: 0b7e6a2c-7f6a-4c1d-9d3e-" + n.rightJustified(12, '0') + "\n    network: grpc\n"
                   "    grpc-opts:\n      grpc-service-name: svc\n    client-fingerprint: chrome\n"
                   "    reality-opts:\n      public-key: Zk9wdGVzdGtleQ\n      short-id: ab12\n";
        else
            out += "  - {name: Node " + n + ", type: trojan, server: n" + n + ".example.net, port: 8443, password: pass" + n +
                   ", sni: cdn.example.net, network: ws, ws-opts: {path: /ws, headers: {Host: cdn.example.net}}}\n";
    }
    return out;
}

QByteArray singBoxDocument()
{
    // The document is built by running the share links through the importer itself, so its
    // contents follow whatever that conversion produces. This happens before any timing starts.
    OutboundList outbounds = ExternalConfig::outboundsFromText(QString::fromUtf8(shareLinks()));
    // An outbound that is not a server. import() still expects kNodes entries, so the run passes
    // only if the conversion leaves this one out.
    outbounds.push_back({{"type", "direct"}, {"tag", "direct"}});
    nlohmann::ordered_json doc = {{"log", {{"level", "warn"}}}, {"outbounds", outbounds}};
    return QByteArray::fromStdString(doc.dump());
}

// The whole import after the download: recognise, convert, assemble, make nodes.
void import(benchmark::State &state, const QByteArray &bytes)
{
    // The bytes were built by the caller, so only this body is timed, including the UTF-8 decode
    // on each pass.
    for (auto _ : state) {
        OutboundList outbounds = ExternalConfig::outboundsFromText(QString::fromUtf8(bytes));
        // A partial import would look faster than it is, so a wrong count fails the benchmark. The
        // check has to come before the list is moved into buildOutbounds(), and the loop must be
        // left at once after SkipWithError().
        if (outbounds.size() != size_t(kNodes)) {
            state.SkipWithError("wrong number of outbounds");
            return;
        }
        AssembledOutbounds built =
            ExternalConfig::buildOutbounds(std::move(outbounds), QStringLiteral("https://check.example/204"));
        benchmark::DoNotOptimize(built.assembled);
        benchmark::DoNotOptimize(ProfileController::nodesFromProxies(built.servers));
    }
    state.counters["bytes"] = double(bytes.size());
}

void BM_Base64Import(benchmark::State &state) { import(state, shareLinks().toBase64()); }
void BM_Base64DecodeOnly(benchmark::State &state)
{
    const QByteArray bytes = shareLinks().toBase64();
    // Includes turning the decoded bytes into a QString, since the importer works on text.
    for (auto _ : state)
        benchmark::DoNotOptimize(QString::fromUtf8(QByteArray::fromBase64(bytes)));
}

void BM_ClashImport(benchmark::State &state) { import(state, clashDocument()); }
void BM_ClashYamlParseOnly(benchmark::State &state)
{
    // Converted outside the loop, so the baseline is the YAML parse alone.
    const std::string text = clashDocument().toStdString();
    for (auto _ : state)
        benchmark::DoNotOptimize(YAML::Load(text));
}

void BM_SingBoxImport(benchmark::State &state) { import(state, singBoxDocument()); }
void BM_SingBoxJsonParseOnly(benchmark::State &state)
{
    const std::string text = singBoxDocument().toStdString();
    for (auto _ : state)
        benchmark::DoNotOptimize(nlohmann::ordered_json::parse(text));
}

// Every server under one name, as lists of one provider's country often are: each tag is made
// unique.
QByteArray sameNameLinks(int servers)
{
    QByteArray out;
    for (int i = 0; i < servers; ++i)
        out += "trojan://pass" + QByteArray::number(i) + "@n" + QByteArray::number(i) +
               ".example.net:443?sni=cdn.example.net#Germany\n";
    // Only the name after # repeats; password and host carry the index, so these are distinct
    // servers that collide on their tag.
    return out;
}

QByteArray bigClashDocument(int servers)
{
    QByteArray out = "proxies:\n";
    for (int i = 0; i < servers; ++i) {
        const QByteArray n = QByteArray::number(i);
        out += "  - {name: Node " + n + ", type: trojan, server: n" + n + ".example.net, port: 443, password: pass" + n +
               ", sni: cdn.example.net, network: ws, ws-opts: {path: /ws, headers: {Host: cdn.example.net}}}\n";
    }
    return out;
}

// One proxy named half a megabyte of times through an alias.
QByteArray aliasFanOut()
{
    QByteArray out = "base: &p {name: same, type: ss, server: s.example, port: 8388, cipher: aes-128-gcm, password: pw}\n"
                     "proxies: [*p";
    // Each pass adds four bytes, so the list reaches 512,000 bytes with close to 128,000
    // references to the one anchored map.
    while (out.size() < 500 * 1024)
        out += ", *p";
    return out + "]\n";
}

// The import as the client makes it: read, check, assemble, make nodes.
void checkedImport(benchmark::State &state, const QByteArray &bytes)
{
    // Decoded once before the loop, unlike in import(), so the timing here starts at importText().
    const QString text = QString::fromUtf8(bytes);
    size_t servers = 0;
    for (auto _ : state) {
        ImportedOutbounds imported = ExternalConfig::importText(text);
        // Read before the list is moved from on the next statement. No count is enforced here; the
        // figure is reported as a counter, which shows how many servers the import kept.
        servers = imported.outbounds.size();
        AssembledOutbounds built =
            ExternalConfig::buildOutbounds(std::move(imported.outbounds), QStringLiteral("https://check.example/204"));
        benchmark::DoNotOptimize(built.assembled);
        benchmark::DoNotOptimize(ProfileController::nodesFromProxies(built.servers));
    }
    state.counters["bytes"] = double(bytes.size());
    state.counters["servers"] = double(servers);
}

// range(0) is the value given by Arg() at registration, here the number of servers.
void BM_SameNameLinks(benchmark::State &state) { checkedImport(state, sameNameLinks(int(state.range(0)))); }
void BM_ClashTrojanWs(benchmark::State &state) { checkedImport(state, bigClashDocument(int(state.range(0)))); }
void BM_ClashAliasFanOut500KB(benchmark::State &state) { checkedImport(state, aliasFanOut()); }

void shape(benchmark::internal::Benchmark *b)
{
    // Five repetitions of at least half a second each, with only the aggregates such as mean and
    // median printed.
    b->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true)->MinTime(0.5);
}

BENCHMARK(BM_Base64Import)->Apply(shape);
BENCHMARK(BM_Base64DecodeOnly)->Apply(shape);
BENCHMARK(BM_ClashImport)->Apply(shape);
BENCHMARK(BM_ClashYamlParseOnly)->Apply(shape);
BENCHMARK(BM_SingBoxImport)->Apply(shape);
BENCHMARK(BM_SingBoxJsonParseOnly)->Apply(shape);

void shapeBig(benchmark::internal::Benchmark *b)
{
    // One pass per repetition keeps the large inputs affordable. A fixed iteration count excludes
    // MinTime(), so this cannot simply be added to shape().
    b->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true)->Iterations(1);
}

// Ten times the servers should take ten times as long.
BENCHMARK(BM_SameNameLinks)->Apply(shapeBig)->Arg(10000)->Arg(100000);
BENCHMARK(BM_ClashTrojanWs)->Apply(shapeBig)->Arg(10000)->Arg(100000);
// No Arg() because the input has a fixed size and the function does not read range(0).
BENCHMARK(BM_ClashAliasFanOut500KB)->Apply(shapeBig);

} // namespace
