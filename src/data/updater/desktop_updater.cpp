/*
 * Looks up the newest client version in a JSON document on the download site, fetches its setup
 * program and starts it, then ends the running client. check() publishes an offer in the shared
 * state and download() acts on that stored offer, so a check that found something must come first.
 * Progress and errors also reach the outside through that state, as copies with a few fields
 * changed. Both methods are coroutines that can outlive the updater, so they hold guarded pointers
 * and test them after waiting for the network.
 */
#include "data/updater/desktop_updater.h"

#include "core/bounded_wait.h"
#include "core/endpoints.h"
#include "core/qovi_scope.h"
#include "data/json_text.h"
#include "data/tunnel/singbox_service.h"
#include "data/updater/update_http.h"
#include "data/updater/updater.h"
#include "platform/program_runner.h"
#include "platform/system_actions.h"

#include <QCoreApplication>
#include <QDir>
#include <QHostAddress>
#include <QRegularExpression>


#include <nlohmann/json.hpp>

#include <array>

namespace {

QString checkFailed() { return QString::fromUtf8("Не удалось проверить обновление"); }
QString downloadFailed() { return QString::fromUtf8("Ошибка загрузки обновления"); }

// UpdateHttp turns receiveTimeout into its silenceTimeout, so the 120 seconds limit a quiet
// connection and not the whole transfer. Deadlines and size limits keep the defaults of Options.
UpdateHttp::Options desktopOptions()
{
    UpdateHttp::Options o;
    o.headers.append(qMakePair(QByteArray("User-Agent"), QByteArray("QOVI-Desktop")));
    o.connectTimeout = std::chrono::seconds(15);
    o.receiveTimeout = std::chrono::seconds(120);
    return o;
}

// Setup programs come over https only. Plain http is accepted for the loopback address alone,
// where nothing travels over a network; the local test servers live there.
bool isAllowedSetupSource(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    const QHostAddress host(url.host());
    return url.scheme() == QLatin1String("http") && !host.isNull() && host.isLoopback();
}

// The connection goes down before the process ends, bounded like the full quit: the system proxy
// is put back and the core stopped, so neither outlives the client.
QCoro::Task<> shutDownTunnel(QPointer<QoviScope> scope)
{
    // The bound holds for each of the two steps separately, so together they may take about eight
    // seconds.
    constexpr auto kBound = std::chrono::milliseconds(4000);
    // Tasks are named first: g++ 12 mishandles temporaries inside a co_await expression.
    if (scope && scope->created<TunnelEngine>()) {
        QCoro::Task<> stopping = tunnelEngineProvider(*scope).stop();
        co_await finishWithin(std::move(stopping), kBound);
    }
    // Tested again because the scope may have gone during the wait above. The proxy is cleared
    // even when no engine was ever created.
    if (scope) {
        QCoro::Task<> clearing = SingboxService::clearStaleProxy(scope->shared<ProgramRunner>());
        co_await finishWithin(std::move(clearing), kBound);
    }
}

// Turns "v1.10+57" into 1, 10, 0: the part from the plus sign on is dropped, non-digits are
// stripped from a piece, and a missing piece counts as 0. A piece with no digits, or too large for
// 64 bits, also becomes 0.
std::array<qint64, 3> versionNumbers(const QString &version)
{
    static const QRegularExpression nonDigits(QStringLiteral("[^0-9]"));
    const QString kept = version.section(QLatin1Char('+'), 0, 0);
    const QStringList pieces = kept.split(QLatin1Char('.'));
    std::array<qint64, 3> numbers{0, 0, 0};
    for (qsizetype i = 0; i < 3 && i < pieces.size(); ++i) {
        QString digits = pieces[i];
        digits.remove(nonDigits);
        bool ok = false;
        const qint64 n = digits.toLongLong(&ok);
        numbers[static_cast<size_t>(i)] = ok ? n : 0;
    }
    return numbers;
}

} // namespace

// Unset fields keep their old value. The clear flags are applied last and win over a value given
// in the same change, and an errorKind without an error is ignored.
DesktopUpdaterState DesktopUpdaterState::copyWith(const Changes &c) const
{
    DesktopUpdaterState n = *this;
    if (c.checking)
        n.checking = *c.checking;
    if (c.downloading)
        n.downloading = *c.downloading;
    if (c.progress)
        n.progress = *c.progress;
    if (c.currentVersion)
        n.currentVersion = *c.currentVersion;
    if (c.available)
        n.available = c.available;
    if (c.clearAvailable)
        n.available.reset();
    if (c.error) {
        n.error = c.error;
        n.errorKind = c.errorKind;
    }
    if (c.clearError) {
        n.error.reset();
        n.errorKind.reset();
    }
    return n;
}

// The HTTP helper is a QObject child of the updater, which therefore deletes it.
DesktopUpdater::DesktopUpdater(QoviScope &scope) : m_scope(&scope), m_http(new UpdateHttp(desktopOptions(), this)) {}

DesktopUpdater::~DesktopUpdater() = default;

QString DesktopUpdater::ownVersion()
{
    const QString recorded = QCoreApplication::applicationVersion();
    return recorded.isEmpty() ? QStringLiteral(QOVI_VERSION) : recorded;
}

// The first differing number decides, compared as a number: 1.10.0 is newer than 1.9.3 because 10
// exceeds 9. Versions that differ only after a plus sign are equal, hence not newer.
bool DesktopUpdater::isNewer(const QString &offered, const QString &current)
{
    const auto a = versionNumbers(offered);
    const auto b = versionNumbers(current);
    for (size_t i = 0; i < 3; ++i)
        if (a[i] != b[i])
            return a[i] > b[i];
    return false;
}

QCoro::Task<> DesktopUpdater::check(bool silent)
{
    QPointer<DesktopUpdater> self(this);
    m_state.publish(m_state.value().copyWith({.checking = true, .clearError = true}));
    const QString own = ownVersion();
    const QString site = m_scope ? m_scope->read<Endpoints>().downloadSite : Endpoints::defaults().downloadSite;

    QUrl address(site + QStringLiteral("/dl/desktop.json"));
    const HttpReply reply = co_await m_http->get(std::move(address));
    if (!self)
        co_return;
    std::optional<nlohmann::json> document;
    if (reply.ok()) {
        const QByteArray &body = reply.body;
        // An empty answer counts as a document without members, not as a failed check.
        if (body.trimmed().isEmpty())
            document = nlohmann::json::object();
        else {
            // With exceptions switched off, bad JSON comes back as a discarded value. Arrays and
            // plain values are turned down too, since the member lookups below need an object.
            auto parsed = nlohmann::json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
            if (!parsed.is_discarded() && parsed.is_object())
                document = std::move(parsed);
        }
    }
    if (!document) {
        // A silent check ends without an error message. An offer found earlier stays in place
        // either way, because nothing here touches available.
        DesktopUpdaterState::Changes failed{.checking = false};
        if (!silent) {
            failed.error = checkFailed();
            failed.errorKind = UpdateFault::checkFailed;
        }
        m_state.publish(m_state.value().copyWith(failed));
        co_return;
    }
    DesktopUpdate offer{memberStringOrJsonText(*document, "version"), memberStringOrJsonText(*document, "setupUrl"),
                        std::nullopt};
    // A JSON null is treated like a missing member and leaves the checksum unset.
    if (document->contains("sha256") && !document->at("sha256").is_null())
        offer.sha256 = memberStringOrJsonText(*document, "sha256");
    const bool counts = !offer.setupUrl.isEmpty() && isNewer(offer.version, own);
    DesktopUpdaterState::Changes result{.checking = false, .currentVersion = own};
    // A successful check that finds nothing newer also withdraws an offer published before.
    if (counts)
        result.available = offer;
    else
        result.clearAvailable = true;
    m_state.publish(m_state.value().copyWith(result));
}

QCoro::Task<> DesktopUpdater::download()
{
    QPointer<DesktopUpdater> self(this);
    // A separate guarded copy, because the shutdown at the end needs the scope even if this
    // updater is destroyed by then.
    QPointer<QoviScope> scope = m_scope;
    const std::optional<DesktopUpdate> offer = m_state.value().available;
    if (!offer || !scope)
        co_return;
    SystemActions &actions = scope->read<SystemActions>();
    // Elsewhere than Windows there is no setup program to run: the download site takes over.
    if (!actions.runsSetupPrograms()) {
        actions.openUrl(QUrl(scope->read<Endpoints>().downloadSite));
        co_return;
    }
    m_state.publish(m_state.value().copyWith({.downloading = true, .progress = 0.0, .clearError = true}));
    // Captures this unguarded, so after a co_await it may be called only once self has been
    // tested.
    auto fail = [this](UpdateFault kind) {
        m_state.publish(m_state.value().copyWith({.downloading = false, .error = downloadFailed(), .errorKind = kind}));
    };

    // The version becomes part of a file name, so an empty one or one with a path separator is
    // rejected before the target is built.
    static const QRegularExpression safeVersion(QStringLiteral("^[A-Za-z0-9._+-]+$"));
    const QUrl source(offer->setupUrl);
    if (!safeVersion.match(offer->version).hasMatch() || !isAllowedSetupSource(source)) {
        fail(UpdateFault::downloadFailed);
        co_return;
    }
    const QString target = QDir(actions.setupFolder()).filePath(QStringLiteral("QOVI-Setup-") + offer->version + QStringLiteral(".exe"));
    // Trimmed because the whole hex text is compared with the computed hash, and a stray space
    // would count as a mismatch.
    std::optional<QByteArray> expected;
    if (offer->sha256)
        expected = offer->sha256->trimmed().toLatin1().toLower();
    // Runs during the transfer, hence its own guard. Without a known total the fraction is left
    // alone, which also avoids dividing by zero; 30 of 120 bytes gives 0.25.
    auto progress = [self](qint64 received, qint64 total) {
        if (self && total > 0)
            self->m_state.publish(self->m_state.value().copyWith({.progress = double(received) / double(total)}));
    };
    // The target file is put in place only after the transfer and the comparison with any expected
    // checksum succeed, so a failed attempt leaves no partial program there.
    const HttpReply fetched = co_await m_http->download(source, target, std::move(expected), progress);
    if (!self || !scope)
        co_return;
    if (!fetched.ok()) {
        fail(fetched.failure == HttpReply::Failure::mismatch ? UpdateFault::checksumMismatch
                                                             : UpdateFault::downloadFailed);
        co_return;
    }
    // The actions are read from the scope afresh, as the earlier reference dates from before the
    // wait.
    if (!scope->read<SystemActions>().startDetached(target)) {
        fail(UpdateFault::downloadFailed);
        co_return;
    }
    // Last use of this object's members: it may be destroyed during the waits below, which rely on
    // the guarded scope alone.
    m_state.publish(m_state.value().copyWith({.downloading = false, .progress = 1.0}));
    co_await pauseFor(std::chrono::milliseconds(500));
    co_await shutDownTunnel(scope);
    if (scope)
        scope->read<SystemActions>().endProcess(0);
}

StateHolder<DesktopUpdaterState> &desktopUpdaterProvider(QoviScope &scope) { return scope.read<DesktopUpdater>().state(); }
