#include "data/tunnel/singbox_service.h"

#include "core/bounded_wait.h"
#include "core/endpoints.h"
#include "core/paths.h"
#include "core/qovi_scope.h"
#include "data/core_checksum.h"
#include "data/tunnel/control_api.h"
#include "data/tunnel/core_version.h"
#include "platform/program_runner.h"
#include "platform/tun_rights.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpServer>


#include <chrono>
#include <utility>

using namespace std::chrono_literals;
using Json = SingboxService::Json;

namespace {

// Polled every 20 ms, this gives a previous core up to 150 rounds to exit; after that the new
// start goes on regardless.
constexpr int kOldCoreWaitMs = 3000;
constexpr int kOldCorePollMs = 20;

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
        // waitForFinished can deliver the finished signal from inside the call. Disconnecting
        // first keeps _onCoreFinished from running on an engine that is being destroyed.
        disconnect(m_process, nullptr, this, nullptr);
        m_process->kill();
        m_process->waitForFinished(2000);
    }
    // Cores already told to end get a moment to do so cleanly.
    for (const QPointer<QProcess> &p : std::as_const(m_ending)) {
        // Each of these gets up to one second to end by itself and, after a kill, one more to be
        // collected, so several stubborn cores add up.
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

QCoro::Task<> SingboxService::_applySystemProxy(bool on)
{
    auto r = runner();
    if (!r)
        co_return;
    co_await SystemProxy::apply(r, on, m_saved);
}

// The runner and the saved values are handed over as owned pointers, and the callback looks at the
// QPointer before any member, so the proxy work can finish even if the engine is destroyed
// meanwhile. The callback turns false as soon as a newer start or stop raises the generation.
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
    // Outside Windows the question is not whether this process is elevated but whether the core
    // executable has the right to open a TUN interface.
    if (!r->windows())
        co_return m_scope && m_scope->read<TunRights>().allows(coreExe());
    co_return co_await SystemProxy::isElevated(r);
}

QCoro::Task<> SingboxService::clearStaleProxy(std::shared_ptr<ProgramRunner> runner)
{
    co_await SystemProxy::clearStale(std::move(runner));
}

QCoro::Task<> SingboxService::_teardown(bool keepProxy, bool keepFirewall)
{
    m_readyIp.reset();
    // The core first, before any await: whatever runs meanwhile never sees it as its own.
    if (QProcess *p = m_process) {
        m_process = nullptr;
        _release(p);
    }
    QPointer<SingboxService> self(this);
    if (m_proxyApplied && !keepProxy) {
        // Cleared first: a second stop meanwhile must not undo the user's restored values.
        m_proxyApplied = false;
        m_proxyOutcome = ProxyOutcome::untouched;
        co_await _applySystemProxy(false);
    }
    if (self && !keepFirewall)
        co_await _lowerFirewall();
}

QCoro::Task<> SingboxService::start(QString subUrl, std::optional<QString> extOutboundsJson, QStringList nodeTags,
                                    std::optional<QString> selectedTag, bool routing, bool tun)
{
    if (!coreReady())
        throw TunnelException::coreMissing();
    QPointer<SingboxService> self(this);
    // A stop during the checks below overtakes this start as well.
    const quint64 stopsBefore = m_stops;
    auto stopped = [&self, stopsBefore] { return !self || self->m_stops != stopsBefore; };
    const bool coreIntact = co_await CoreChecksum::verify(coreExe());
    if (stopped())
        throw TunnelException::notReady();
    if (!coreIntact)
        throw TunnelException::coreChanged();
    if (tun) {
        const bool elevated = co_await _isElevated();
        if (stopped())
            throw TunnelException::notReady();
        if (!elevated)
            throw _rightsMissing();
    }
    // From here this start owns the engine; anything newer takes it over.
    const quint64 generation = ++m_generation;
    auto superseded = [&self, generation] { return !self || self->m_generation != generation; };
    m_running = false;
    const bool wantProxy = !tun && routing;
    // A TUN session under the Kill Switch runs behind its firewall, which a restart keeps.
    const bool fence = tun && killSwitch();
    // A proxy kept blocking by the Kill Switch stays in place when this start wants one too.
    co_await _teardown(wantProxy, fence);
    if (superseded())
        throw TunnelException::notReady();
    // The new core binds the same ports: give the one just told to end a moment to let go.
    auto gone = [](const QPointer<QProcess> &p) { return !p || p->state() == QProcess::NotRunning; };
    m_ending.removeIf(gone);
    for (int waited = 0; waited < kOldCoreWaitMs && !m_ending.isEmpty(); waited += kOldCorePollMs) {
        co_await pauseFor(std::chrono::milliseconds(kOldCorePollMs));
        if (superseded())
            throw TunnelException::notReady();
        m_ending.removeIf(gone);
    }

    Json document;
    if (fence)
        document = co_await _fencedDocument(std::move(subUrl), std::move(extOutboundsJson), std::move(nodeTags),
                                            std::move(selectedTag));
    else
        document = co_await buildDocument(std::move(subUrl), std::move(extOutboundsJson), std::move(nodeTags),
                                          std::move(selectedTag), tun, excludedApps());
    // An overtaken start never writes over the newer start's configuration.
    if (superseded())
        throw TunnelException::notReady();
    // Said before the launch: the core would only die with a line in its log.
    if (!coreRunnable(coreExe()))
        throw TunnelException::coreDamaged();
    for (const int port : {kMixedPort, kControlPort})
        if (portTakenByOther(quint16(port)))
            throw TunnelException::portTaken(port);
    const QString configPath = CoreConfig::write(document, runDir());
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
        if (died && tun) {
            if (const std::optional<QString> reason = _tunFailure())
                throw TunnelException::tunFailed(*reason);
        }
        if (died || !launchError.isEmpty()) {
            // A core that does not even say its version does not start at all, whatever it was given.
            const CoreVersion::Reading reading = co_await CoreVersion::installed(coreExe());
            if (!reading.version)
                throw TunnelException::coreUnstartable(reading.failure);
        }
        if (!launchError.isEmpty())
            throw TunnelException::coreDamaged();
        if (died)
            throw TunnelException::coreExited();
        throw TunnelException::notReady();
    }

    if (fence) {
        const std::optional<QString> refused = co_await _raiseFirewall();
        if (superseded())
            throw TunnelException::notReady();
        if (refused) {
            if (m_process == process) {
                m_process = nullptr;
                _release(process);
            }
            throw TunnelException::firewallFailed(*refused);
        }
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
    ++m_stops;
    m_running = false;
    QPointer<SingboxService> self(this);
    co_await _teardown(false);
    if (self && !m_proxyApplied)
        m_proxyOutcome = ProxyOutcome::untouched;
}

std::optional<QString> SingboxService::proxyNote() const
{
    // Only an unavailable proxy gives a note; a failed one has already ended start with an
    // exception.
    if (m_proxyOutcome == ProxyOutcome::unavailable)
        return SystemProxy::notSetNote();
    return std::nullopt;
}

TunnelException SingboxService::_rightsMissing()
{
    // Chooses the message that fits the platform, matching the two checks in _isElevated. Without
    // a runner it falls back to the elevation message.
    const auto r = runner();
    return r && !r->windows() ? TunnelException::tunRightsMissing() : TunnelException::notElevated();
}

// ---- the interface --------------------------------------------------------------------------

std::unique_ptr<TunnelEngine> TunnelEngine::create(QoviScope &scope) { return std::make_unique<SingboxService>(scope); }

TunnelEngine &tunnelEngineProvider(QoviScope &scope) { return scope.read<TunnelEngine>(); }
