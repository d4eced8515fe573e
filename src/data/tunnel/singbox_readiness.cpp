// Questions to the running core: is traffic flowing through it yet, from which address, how
// many bytes so far.
#include "data/tunnel/singbox_service.h"

#include "core/bounded_wait.h"
#include "core/endpoints.h"
#include "core/qovi_scope.h"
#include "data/tunnel/control_api.h"
#include "data/tunnel/tunnel_http.h"

#include <QElapsedTimer>
#include <QStringDecoder>
#include <QTcpSocket>

#include <QCoro/QCoroSignal>

#include <chrono>
#include <stdexcept>
#include <utility>

using namespace std::chrono_literals;
using Json = SingboxService::Json;

namespace {

constexpr int kReadyAttempts = 12;
constexpr auto kReadyPause = 1s;

TunnelHttp::Get exitIpRequest(const QString &url)
{
    TunnelHttp::Get g;
    g.url = QUrl(url);
    g.httpProxyPort = quint16(kMixedPort);
    // Connection to the proxy, the tunnel through it and the request together.
    g.connectTimeout = 10s;
    g.headTimeout = 10s;
    g.bodyTimeout = 10s;
    return g;
}


// A core just launched opens its mixed inbound within milliseconds; it is polled in short, bounded
// steps so that the first exit-address try does not fail on a closed port and cost a whole pause.
constexpr std::chrono::milliseconds kPortPollStep = 10ms;
constexpr int kPortConnectMs = 200;

QCoro::Task<bool> portAccepts(quint16 port)
{
    QTcpSocket socket;
    QElapsedTimer clock;
    clock.start();
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    // Settled at the first answer: a refusal ends the wait at once instead of at the time-out.
    while (socket.state() != QAbstractSocket::ConnectedState && socket.state() != QAbstractSocket::UnconnectedState) {
        const qint64 left = kPortConnectMs - clock.elapsed();
        if (left <= 0)
            break;
        co_await nextEmission(&socket, &QAbstractSocket::stateChanged, std::chrono::milliseconds(left));
    }
    const bool open = socket.state() == QAbstractSocket::ConnectedState;
    socket.abort();
    co_return open;
}

} // namespace


QCoro::Task<bool> SingboxService::_waitReady()
{
    QPointer<SingboxService> self(this);
    const quint64 generation = m_generation;
    // The port poll takes at most the first pause; a port still closed after it counts as the
    // first failed try, so twelve tries with their pauses stay the upper bound.
    QElapsedTimer polled;
    polled.start();
    bool portOpen = false;
    while (!portOpen && polled.elapsed() < std::chrono::milliseconds(kReadyPause).count()) {
        if (!m_process)
            co_return false;
        portOpen = co_await portAccepts(quint16(kMixedPort));
        if (!self || generation != m_generation)
            co_return false;
        if (!portOpen)
            co_await sleepPrecisely(kPortPollStep);
        if (!self || generation != m_generation)
            co_return false;
    }
    for (int attempt = portOpen ? 0 : 1; attempt < kReadyAttempts; ++attempt) {
        if (!m_process)
            co_return false;
        const std::optional<QString> ip = co_await _askExitIp();
        if (!self || generation != m_generation)
            co_return false;
        if (ip) {
            m_readyIp = ip;
            co_return true;
        }
        co_await sleepPrecisely(kReadyPause);
        if (!self || generation != m_generation)
            co_return false;
    }
    co_return false;
}

QCoro::Task<std::optional<QString>> SingboxService::exitIp()
{
    if (std::optional<QString> seen = std::exchange(m_readyIp, std::nullopt); seen && m_running)
        co_return seen;
    co_return co_await _askExitIp();
}

QCoro::Task<std::optional<QString>> SingboxService::_askExitIp()
{
    if (!m_scope)
        co_return std::nullopt;
    const QString url = m_scope->read<Endpoints>().ipEchoUrl;
    const HttpReply r = co_await TunnelHttp::get(exitIpRequest(url));
    if (!r.answered() || r.status != 200)
        co_return std::nullopt;
    QStringDecoder decode(QStringDecoder::Utf8);
    const QString answer = QString(decode(r.body)).trimmed();
    if (answer.isEmpty())
        co_return std::nullopt;
    co_return answer;
}

QCoro::Task<std::optional<TrafficTotals>> SingboxService::trafficTotals()
{
    const HttpReply r = co_await TunnelHttp::get(ControlApi::request("/connections", 4s));
    if (!r.answered() || r.status != 200)
        co_return std::nullopt;
    try {
        const Json body = Json::parse(r.body.toStdString());
        if (!body.is_object())
            co_return std::nullopt;
        auto total = [&body](const char *key) -> qint64 {
            const auto it = body.find(key);
            if (it == body.end() || it->is_null())
                return 0;
            if (it->is_number_integer())
                return it->get<qint64>();
            if (!it->is_number())
                throw std::runtime_error("not a number");
            return qint64(it->get<double>());
        };
        co_return TrafficTotals{total("downloadTotal"), total("uploadTotal")};
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
}
