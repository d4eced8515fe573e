#include "data/tunnel/singbox_service.h"

#include "core/bounded_wait.h"
#include "core/endpoints.h"
#include "core/paths.h"
#include "core/qovi_scope.h"
#include "data/core_checksum.h"
#include "data/json_bounded.h"
#include "data/outbound_check.h"
#include "data/tunnel/control_api.h"
#include "data/tunnel/core_log.h"
#include "data/tunnel/tunnel_http.h"
#include "platform/child_tie.h"
#include "platform/program_runner.h"
#include "platform/tun_rights.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <QCoro/QCoroProcess>
#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>

#include <chrono>
#include <stdexcept>
#include <utility>

using namespace std::chrono_literals;
using Json = SingboxService::Json;

namespace {

constexpr int kReadyAttempts = 12;
constexpr auto kReadyPause = 1s;
// A core that ignores the terminate signal is killed after this.
constexpr int kKillAfterMs = 5000;
constexpr int kOldCoreWaitMs = 3000;
constexpr int kOldCorePollMs = 20;

const QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

std::string text(const QString &s) { return s.toStdString(); }

QString textOf(const Json &outbound, const char *key)
{
    const auto it = outbound.find(key);
    if (it == outbound.end() || it->is_null())
        return {};
    if (!it->is_string())
        throw std::runtime_error(std::string("outbound \"") + key + "\" is not text");
    return QString::fromStdString(it->get<std::string>());
}

bool isGroup(const QString &type) { return type == QLatin1String("selector") || type == QLatin1String("urltest"); }

void requireObjects(const Json &outbounds)
{
    for (const Json &o : outbounds) {
        if (!o.is_object())
            throw std::runtime_error("an outbound is not an object");
        textOf(o, "type");
        textOf(o, "tag");
    }
}

bool hasTag(const Json &outbounds, const QString &tag)
{
    for (const Json &o : outbounds)
        if (o.contains("tag") && textOf(o, "tag") == tag)
            return true;
    return false;
}

void setSelectorDefaults(Json &outbounds, const QString &tag)
{
    for (Json &o : outbounds)
        if (textOf(o, "type") == QLatin1String("selector"))
            o["default"] = text(tag);
}

Json mixedInbound()
{
    Json in = Json::object();
    in["type"] = "mixed";
    in["tag"] = "in";
    in["listen"] = "127.0.0.1";
    in["listen_port"] = kMixedPort;
    return in;
}

Json tunInbound()
{
    Json in = Json::object();
    in["type"] = "tun";
    in["tag"] = "tun-in";
    in["address"] = Json::array({"172.19.0.1/30", "fdfe:dcba:9876::1/126"});
    in["auto_route"] = true;
    in["strict_route"] = true;
    return in;
}

Json routeRules()
{
    Json sniff = Json::object();
    sniff["action"] = "sniff";
    Json dns = Json::object();
    dns["protocol"] = "dns";
    dns["action"] = "hijack-dns";
    Json priv = Json::object();
    priv["ip_is_private"] = true;
    priv["outbound"] = "direct";
    return Json::array({sniff, dns, priv});
}

TunnelHttp::Get subscriptionRequest(const QString &link)
{
    TunnelHttp::Get g;
    g.url = QUrl(link);
    g.headers.append(qMakePair(QByteArray("User-Agent"), QByteArray("sing-box")));
    g.connectTimeout = 20s;
    g.headTimeout = 30s;
    g.bodyTimeout = 30s;
    return g;
}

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

QStringList coreArguments(const QString &configPath)
{
    return {QStringLiteral("run"), QStringLiteral("-c"), configPath};
}

// The core file is a program of this system: executable, and its first bytes those of a program.
bool coreRunnable(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray head = file.read(4);
#ifdef Q_OS_WIN
    return head.startsWith("MZ");
#else
    if (!QFileInfo(path).isExecutable())
        return false;
#ifdef Q_OS_LINUX
    return head == QByteArray("\x7f" "ELF", 4);
#else
    return !head.isEmpty();
#endif
#endif
}

// Someone else listens on the port: our own cores have been waited for before this is asked.
bool portTakenByOther(quint16 port)
{
    QTcpServer probe;
    if (probe.listen(QHostAddress(QHostAddress::LocalHost), port)) {
        probe.close();
        return false;
    }
    return probe.serverError() == QAbstractSocket::AddressInUseError;
}

} // namespace

// ---- engine object --------------------------------------------------------------------------

SingboxService::SingboxService(QoviScope &scope) : m_scope(&scope), m_saved(std::make_shared<SystemProxy::Saved>()) {}

SingboxService::~SingboxService()
{
    // The scope ends: a core still running must not outlive the client's process.
    if (m_process) {
        disconnect(m_process, nullptr, this, nullptr);
        m_process->kill();
        m_process->waitForFinished(2000);
    }
    // Cores already told to end get a moment to do so cleanly.
    for (const QPointer<QProcess> &p : std::as_const(m_ending)) {
        if (p && p->state() != QProcess::NotRunning && !p->waitForFinished(1000)) {
            p->kill();
            p->waitForFinished(1000);
        }
    }
}

std::shared_ptr<ProgramRunner> SingboxService::runner()
{
    // Looked up at each use, so a stand-in placed in the scope is always the one used.
    return m_scope ? m_scope->shared<ProgramRunner>() : nullptr;
}

QString SingboxService::coreExe()
{
    return QoviPaths::coreExecutable();
}

bool SingboxService::coreReady() { return QFileInfo(coreExe()).isFile(); }

QString SingboxService::runDir() { return QDir::toNativeSeparators(QDir(QoviPaths::sub(QStringLiteral("run"))).absolutePath()); }

// ---- system proxy ---------------------------------------------------------------------------

QCoro::Task<std::optional<SystemProxy::ProxyValues>> SingboxService::_readProxy()
{
    auto r = runner();
    if (!r)
        co_return std::nullopt;
    co_return co_await SystemProxy::readProxy(r);
}

QCoro::Task<> SingboxService::_applySystemProxy(bool on)
{
    auto r = runner();
    if (!r)
        co_return;
    co_await SystemProxy::apply(r, on, m_saved);
}

QCoro::Task<SystemProxy::Outcome> SingboxService::_setProxyFor(quint64 generation)
{
    auto r = runner();
    if (!r)
        co_return SystemProxy::Outcome::unavailable;
    QPointer<SingboxService> self(this);
    // Named first: g++ 12 mishandles temporaries inside a co_await expression.
    std::function<bool()> stillCurrent = [self, generation] { return self && self->m_generation == generation; };
    std::shared_ptr<SystemProxy::Saved> saved = m_saved;
    co_return co_await SystemProxy::setForConnection(std::move(r), std::move(saved), std::move(stillCurrent));
}

QCoro::Task<bool> SingboxService::_isElevated()
{
    auto r = runner();
    if (!r)
        co_return false;
    if (!r->windows())
        co_return m_scope && m_scope->read<TunRights>().allows(coreExe());
    co_return co_await SystemProxy::isElevated(r);
}

QCoro::Task<> SingboxService::clearStaleProxy(std::shared_ptr<ProgramRunner> runner)
{
    co_await SystemProxy::clearStale(std::move(runner));
}

// ---- configuration --------------------------------------------------------------------------

QString SingboxService::_withFmt(const QString &link)
{
    if (link.contains(QLatin1String("fmt=")))
        return link;
    return link + (link.contains(QLatin1Char('?')) ? QStringLiteral("&fmt=singbox") : QStringLiteral("?fmt=singbox"));
}

Json SingboxService::_localDns()
{
    Json server = Json::object();
    server["type"] = "local";
    server["tag"] = "dns-local";
    Json dns = Json::object();
    dns["servers"] = Json::array({server});
    dns["final"] = "dns-local";
    return dns;
}

Json SingboxService::_tunnelDns(const QString &finalTag, const Json &outbounds)
{
    // In TUN mode the system's own queries arrive through the hijack rule; answered by the local
    // resolver they would leave in clear beside the tunnel. A public resolver by address over
    // HTTPS, dialled through the outbound route.final names, needs no lookup of its own.
    Json dns = _localDns();
    Json remote = Json::object();
    remote["type"] = "https";
    remote["tag"] = "dns-remote";
    remote["server"] = "1.1.1.1";
    // An empty direct outbound refuses to be a detour; the server then dials straight out.
    bool emptyDirect = false;
    for (const Json &o : outbounds)
        if (o.is_object() && o.value("tag", std::string()) == text(finalTag))
            emptyDirect = o.value("type", std::string()) == "direct" && o.size() == 2;
    if (!emptyDirect)
        remote["detour"] = text(finalTag);
    dns["servers"].push_back(remote);
    dns["final"] = "dns-remote";
    return dns;
}

Json SingboxService::_clashApi()
{
    Json api = Json::object();
    api["external_controller"] = text(QStringLiteral("127.0.0.1:%1").arg(kControlPort));
    api["secret"] = text(ControlApi::newSecret());
    Json experimental = Json::object();
    experimental["clash_api"] = api;
    return experimental;
}

QString SingboxService::_finalTag(const Json &outbounds)
{
    if (!outbounds.is_array() || outbounds.empty())
        throw std::runtime_error("the outbound list is empty");
    auto tagOf = [](const Json &o) {
        if (!o.contains("tag") || !o["tag"].is_string())
            throw std::runtime_error("the final outbound has no tag");
        return textOf(o, "tag");
    };
    for (const Json &o : outbounds)
        if (isGroup(textOf(o, "type")))
            return tagOf(o);
    for (const Json &o : outbounds)
        if (textOf(o, "type") != QLatin1String("direct"))
            return tagOf(o);
    return tagOf(outbounds.front());
}

Json SingboxService::_normalize(Json document)
{
    if (!document.is_object() || !document.contains("outbounds") || !document["outbounds"].is_array())
        throw std::runtime_error("the subscription has no outbound list");
    const Json &served = document["outbounds"];
    requireObjects(served);

    QStringList dropped;
    Json kept = Json::array();
    for (const Json &o : served) {
        const QString type = textOf(o, "type");
        if (type == QLatin1String("dns") || type == QLatin1String("block")) {
            if (o.contains("tag"))
                dropped << textOf(o, "tag");
            continue;
        }
        kept.push_back(o);
    }
    for (Json &o : kept) {
        if (!isGroup(textOf(o, "type")) || !o.contains("outbounds") || !o["outbounds"].is_array())
            continue;
        Json members = Json::array();
        for (const Json &m : o["outbounds"])
            if (!(m.is_string() && dropped.contains(QString::fromStdString(m.get<std::string>()))))
                members.push_back(m);
        o["outbounds"] = members;
    }
    document["outbounds"] = kept;
    return document;
}

QCoro::Task<Json> SingboxService::_fetchAndNormalize(QString link)
{
    const TunnelHttp::Result r = co_await TunnelHttp::get(subscriptionRequest(_withFmt(link)));
    if (!r.answered)
        throw std::runtime_error("subscription request failed: " + r.error.toStdString());
    if (!r.ok())
        throw std::runtime_error("subscription request answered with status " + std::to_string(r.status));
    // parse() throws on text that is not JSON; the failure goes to the caller. A document nested
    // deeper than import accepts fails as the import would.
    Json document;
    try {
        document = parseBoundedJson(r.body.toStdString());
    } catch (const JsonTooDeep &) {
        throw TunnelException::downloadFailed();
    }
    co_return _normalize(std::move(document));
}

Json SingboxService::_externalOutbounds(const QString &text)
{
    Json list;
    try {
        list = parseBoundedJson(text.toStdString());
    } catch (const JsonTooDeep &) {
        throw TunnelException::downloadFailed();
    }
    if (!list.is_array())
        throw std::runtime_error("the external outbounds are not a list");
    requireObjects(list);
    return list;
}

void SingboxService::_applySelection(Json &outbounds, const QStringList &nodeTags, const std::optional<QString> &selectedTag)
{
    if (selectedTag && hasTag(outbounds, *selectedTag)) {
        setSelectorDefaults(outbounds, *selectedTag);
        return;
    }
    if (nodeTags.isEmpty())
        return;
    QStringList kept;
    for (const QString &t : nodeTags)
        if (hasTag(outbounds, t))
            kept << t;
    if (kept.isEmpty())
        return;
    for (Json &o : outbounds) {
        if (textOf(o, "type") != QLatin1String("urltest"))
            continue;
        Json members = Json::array();
        for (const QString &t : kept)
            members.push_back(text(t));
        o["outbounds"] = members;
        setSelectorDefaults(outbounds, textOf(o, "tag"));
        return;
    }
    setSelectorDefaults(outbounds, kept.first());
}

Json SingboxService::_frame(Json outbounds, const QString &finalTag, bool tun)
{
    Json doc = Json::object();
    Json log = Json::object();
    log["level"] = "warn";
    doc["log"] = log;
    doc["dns"] = tun ? _tunnelDns(finalTag, outbounds) : _localDns();
    doc["experimental"] = _clashApi();
    Json inbounds = Json::array();
    if (tun)
        inbounds.push_back(tunInbound());
    inbounds.push_back(mixedInbound());
    doc["inbounds"] = inbounds;
    doc["outbounds"] = std::move(outbounds);

    Json resolver = Json::object();
    resolver["server"] = "dns-local";
    Json route = Json::object();
    route["rules"] = routeRules();
    route["final"] = text(finalTag);
    route["auto_detect_interface"] = true;
    route["default_domain_resolver"] = resolver;
    doc["route"] = route;
    return doc;
}

QCoro::Task<Json> SingboxService::_buildDocument(QString subUrl, std::optional<QString> extOutboundsJson,
                                                 QStringList nodeTags, std::optional<QString> selectedTag, bool tun)
{
    Json outbounds;
    if (extOutboundsJson && !extOutboundsJson->isEmpty())
        outbounds = _externalOutbounds(*extOutboundsJson);
    else
        outbounds = (co_await _fetchAndNormalize(subUrl))["outbounds"];
    // One server the core would refuse stops it for all; such servers are left out here too,
    // for lists imported before these checks and for the service's own list.
    for (const DroppedOutbound &dropped : OutboundCheck::checkList(outbounds, {QStringLiteral("dns-local")}))
        qWarning("%s", qUtf8Printable(OutboundCheck::droppedLine(dropped)));
    // The final tag is taken before the selection changes any group.
    const QString finalTag = _finalTag(outbounds);
    _applySelection(outbounds, nodeTags, selectedTag);
    co_return _frame(std::move(outbounds), finalTag, tun);
}

QString SingboxService::_writeConfig(const Json &document)
{
    const std::string bytes = document.dump();
    const QString path = QDir(runDir()).absoluteFilePath(QStringLiteral("config.json"));
    // Written whole or not at all, and readable by the user alone: it holds credentials.
    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write " + path.toStdString() + ": " + file.errorString().toStdString());
    file.setPermissions(kOwnerOnly);
    if (file.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()) || !file.commit())
        throw std::runtime_error("cannot write " + path.toStdString() + ": " + file.errorString().toStdString());
    QFile::setPermissions(path, kOwnerOnly);
    return QDir::toNativeSeparators(path);
}

QCoro::Task<QString> SingboxService::buildConfig(QString subUrl, std::optional<QString> extOutboundsJson,
                                                 QStringList nodeTags, std::optional<QString> selectedTag, bool tun)
{
    co_return co_await _buildConfig(std::move(subUrl), std::move(extOutboundsJson), std::move(nodeTags),
                                    std::move(selectedTag), tun);
}

QCoro::Task<SingboxService::Json> SingboxService::buildDocument(QString subUrl, std::optional<QString> extOutboundsJson,
                                                                QStringList nodeTags,
                                                                std::optional<QString> selectedTag, bool tun)
{
    co_return co_await _buildDocument(std::move(subUrl), std::move(extOutboundsJson), std::move(nodeTags),
                                      std::move(selectedTag), tun);
}

QCoro::Task<QString> SingboxService::_buildConfig(QString subUrl, std::optional<QString> extOutboundsJson,
                                                  QStringList nodeTags, std::optional<QString> selectedTag, bool tun)
{
    const Json doc = co_await _buildDocument(std::move(subUrl), std::move(extOutboundsJson), std::move(nodeTags),
                                             std::move(selectedTag), tun);
    co_return _writeConfig(doc);
}

// ---- the core process -----------------------------------------------------------------------

QProcess *SingboxService::_launch(const QString &configPath)
{
    auto *process = new QProcess(this);
    process->setProgram(coreExe());
    process->setArguments(coreArguments(configPath));
    process->setWorkingDirectory(runDir());
    process->setStandardInputFile(QProcess::nullDevice());
#ifdef Q_OS_WIN
    process->setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *args) {
        args->flags |= 0x08000000; // CREATE_NO_WINDOW
    });
#endif
    m_coreExited = false;
    m_launchError.clear();
    connect(process, &QProcess::finished, this, [this, process] { _onCoreFinished(process); });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart && process == m_process) {
            m_launchError = process->errorString();
            _onCoreFinished(process);
        }
    });
    ChildTie::prepare(*process);
    m_process = process;
    process->start(QIODevice::ReadOnly);
    ChildTie::adopt(*process);
    return process;
}

void SingboxService::_onCoreFinished(QProcess *process)
{
    if (process != m_process)
        return;
    // Not told to end: the core died or refused to run. Its log stays on disk.
    m_process = nullptr;
    m_coreExited = true;
    disconnect(process, nullptr, this, nullptr);
    process->deleteLater();
    if (!m_running)
        return; // a start still waiting notices it by itself
    m_running = false;
    if (killSwitch() && m_proxyApplied) {
        // The proxy stays on the dead port: proxied programs get no connection at all.
        ++m_generation;
        emit coreExited();
        return;
    }
    QPointer<SingboxService> self(this);
    [](QPointer<SingboxService> engine) -> QCoro::Task<> {
        co_await engine->stop();
        if (engine)
            emit engine->coreExited();
    }(self);
}

void SingboxService::_release(QProcess *process)
{
    disconnect(process, nullptr, this, nullptr);
    if (process->state() == QProcess::NotRunning) {
        process->deleteLater();
        return;
    }
    connect(process, &QProcess::finished, process, &QObject::deleteLater);
    m_ending.removeIf([](const QPointer<QProcess> &p) { return !p; });
    m_ending.append(process);
#ifdef Q_OS_WIN
    // Windows has no terminate signal for a console program; it ends at once.
    process->kill();
#else
    process->terminate();
    QTimer::singleShot(kKillAfterMs, process, [process] { process->kill(); });
#endif
}

void SingboxService::_attachLog(QProcess *process)
{
    auto *file = new QFile(QDir(runDir()).absoluteFilePath(QStringLiteral("singbox.log")), process);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate, kOwnerOnly)) {
        delete file;
        // The core runs without a log; its output is still read, and dropped, so it never piles
        // up in memory for the whole session.
        auto drop = [process] {
            process->readAllStandardOutput();
            process->readAllStandardError();
        };
        connect(process, &QProcess::readyReadStandardOutput, process, drop);
        connect(process, &QProcess::readyReadStandardError, process, drop);
        drop();
        return;
    }
    file->setPermissions(kOwnerOnly);
    // Each stream keeps its own decoder and cleaner: a piece of one may end inside a character or
    // a colour sequence that the next piece of the same stream completes.
    struct Stream {
        QStringDecoder decoder{QStringDecoder::Utf8};
        CoreLogText text;
    };
    auto out = std::make_shared<Stream>();
    auto err = std::make_shared<Stream>();
    auto copy = [file](Stream &stream, const QByteArray &bytes) {
        if (bytes.isEmpty())
            return;
        file->write(stream.text.clean(stream.decoder.decode(bytes)).toUtf8());
        file->flush();
    };
    connect(process, &QProcess::readyReadStandardOutput, file,
            [process, out, copy] { copy(*out, process->readAllStandardOutput()); });
    connect(process, &QProcess::readyReadStandardError, file,
            [process, err, copy] { copy(*err, process->readAllStandardError()); });
    copy(*out, process->readAllStandardOutput());
    copy(*err, process->readAllStandardError());
}

namespace {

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

QCoro::Task<> SingboxService::_teardown(bool keepProxy)
{
    m_readyIp.reset();
    // The core first, before any await: whatever runs meanwhile never sees it as its own.
    if (QProcess *p = m_process) {
        m_process = nullptr;
        _release(p);
    }
    if (m_proxyApplied && !keepProxy) {
        // Cleared first: a second stop meanwhile must not undo the user's restored values.
        m_proxyApplied = false;
        m_proxyOutcome = ProxyOutcome::untouched;
        co_await _applySystemProxy(false);
    }
}

QCoro::Task<> SingboxService::start(QString subUrl, std::optional<QString> extOutboundsJson, QStringList nodeTags,
                                    std::optional<QString> selectedTag, bool routing, bool tun)
{
    if (!coreReady())
        throw TunnelException::coreMissing();
    QPointer<SingboxService> self(this);
    const bool coreIntact = co_await CoreChecksum::verify(coreExe());
    if (!self)
        throw TunnelException::notReady();
    if (!coreIntact)
        throw TunnelException::coreChanged();
    if (tun) {
        const bool elevated = co_await _isElevated();
        if (!self)
            throw TunnelException::notReady();
        if (!elevated)
            throw _rightsMissing();
    }
    // From here this start owns the engine; anything newer takes it over.
    const quint64 generation = ++m_generation;
    auto superseded = [&self, generation] { return !self || self->m_generation != generation; };
    m_running = false;
    const bool wantProxy = !tun && routing;
    // A proxy kept blocking by the Kill Switch stays in place when this start wants one too.
    co_await _teardown(wantProxy);
    if (superseded())
        throw TunnelException::notReady();
    // The new core binds the same ports: give the one just told to end a moment to let go.
    auto gone = [](const QPointer<QProcess> &p) { return !p || p->state() == QProcess::NotRunning; };
    m_ending.removeIf(gone);
    for (int waited = 0; waited < kOldCoreWaitMs && !m_ending.isEmpty(); waited += kOldCorePollMs) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(kOldCorePollMs));
        if (superseded())
            throw TunnelException::notReady();
        m_ending.removeIf(gone);
    }

    const Json document = co_await _buildDocument(std::move(subUrl), std::move(extOutboundsJson), std::move(nodeTags),
                                                  std::move(selectedTag), tun);
    // An overtaken start never writes over the newer start's configuration.
    if (superseded())
        throw TunnelException::notReady();
    // Said before the launch: the core would only die with a line in its log.
    if (!coreRunnable(coreExe()))
        throw TunnelException::coreDamaged();
    for (const int port : {kMixedPort, kControlPort})
        if (portTakenByOther(quint16(port)))
            throw TunnelException::portTaken(port);
    const QString configPath = _writeConfig(document);
    ControlApi::remember(QString::fromStdString(document["experimental"]["clash_api"]["secret"].get<std::string>()));

    QProcess *process = _launch(configPath);
    _attachLog(process);
    const bool ready = co_await _waitReady();
    // The newer start or stop has already ended this core.
    if (superseded())
        throw TunnelException::notReady();
    if (!ready) {
        const bool died = m_coreExited;
        const QString launchError = m_launchError;
        // Only this start's own core; a proxy kept by the Kill Switch stays for the caller.
        if (m_process == process) {
            m_process = nullptr;
            _release(process);
        }
        if (!launchError.isEmpty())
            throw TunnelException::coreDamaged();
        if (died)
            throw TunnelException::coreExited();
        throw TunnelException::notReady();
    }

    if (!wantProxy) {
        m_proxyOutcome = ProxyOutcome::untouched;
    } else if (!m_proxyApplied) {
        const SystemProxy::Outcome outcome = co_await _setProxyFor(generation);
        // Overtaken: the set has already been undone in its own turn.
        if (superseded())
            throw TunnelException::notReady();
        if (outcome == SystemProxy::Outcome::failed) {
            // What was written is undone; the core goes too.
            if (m_process == process) {
                m_process = nullptr;
                _release(process);
            }
            throw TunnelException::proxyFailed();
        }
        m_proxyApplied = outcome == SystemProxy::Outcome::applied;
        m_proxyOutcome = m_proxyApplied ? ProxyOutcome::applied : ProxyOutcome::unavailable;
    }
    if (!m_process)
        throw TunnelException::coreExited();
    m_running = true;
}

QCoro::Task<> SingboxService::stop()
{
    ++m_generation;
    m_running = false;
    QPointer<SingboxService> self(this);
    co_await _teardown(false);
    if (self && !m_proxyApplied)
        m_proxyOutcome = ProxyOutcome::untouched;
}

// ---- questions while running ----------------------------------------------------------------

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
    const TunnelHttp::Result r = co_await TunnelHttp::get(exitIpRequest(url));
    if (!r.answered || r.status != 200)
        co_return std::nullopt;
    QStringDecoder decode(QStringDecoder::Utf8);
    const QString answer = QString(decode(r.body)).trimmed();
    if (answer.isEmpty())
        co_return std::nullopt;
    co_return answer;
}

QCoro::Task<std::optional<TrafficTotals>> SingboxService::trafficTotals()
{
    const TunnelHttp::Result r = co_await TunnelHttp::get(ControlApi::request("/connections", 4s));
    if (!r.answered || r.status != 200)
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

std::optional<QString> SingboxService::proxyNote() const
{
    if (m_proxyOutcome == ProxyOutcome::unavailable)
        return SystemProxy::notSetNote();
    return std::nullopt;
}

TunnelException SingboxService::_rightsMissing()
{
    const auto r = runner();
    return r && !r->windows() ? TunnelException::tunRightsMissing() : TunnelException::notElevated();
}

// ---- the interface --------------------------------------------------------------------------

std::unique_ptr<TunnelEngine> TunnelEngine::create(QoviScope &scope) { return std::make_unique<SingboxService>(scope); }

TunnelEngine &tunnelEngineProvider(QoviScope &scope) { return scope.read<TunnelEngine>(); }
