/*
 * Finds the latest GitHub release of a component, downloads the file that fits this system and
 * publishes how that goes as a list of CompStatus records. A check stores the release's tag,
 * address, file name and digest in the component's record; a download works from a copy of that
 * record and runs a check first when no address is known. The installed tags are read from the
 * manifest on construction, mirrored in m_installed and written back after an install. Coroutines
 * that touch the controller after a co_await first look at a QPointer to it, since it may have
 * been destroyed meanwhile.
 */
#include "data/updater/updater.h"

#include "core/endpoints.h"
#include "core/paths.h"
#include "core/qovi_scope.h"
#include "data/json_text.h"
#include "data/tunnel/tunnel_engine.h"
#include "data/updater/update_http.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <exception>
#include <utility>

namespace {

// The words of a fault that says no more than its kind; a refused core names its versions.
QString faultText(UpdateFault kind)
{
    // The switch has no default, so a compiler that warns of unhandled enumerators points here
    // when a kind is added. The last three kinds share the general text below, so a checksum
    // mismatch reads like a failed download and differs only in errorKind.
    switch (kind) {
    case UpdateFault::checkFailed: return QString::fromUtf8("Не удалось проверить");
    case UpdateFault::coreRunning: return QString::fromUtf8("Ядро запущено — отключитесь и обновите");
    case UpdateFault::rollbackFailed: return UpdaterController::rollbackFailedText();
    case UpdateFault::coreUnstartable: return TunnelException::unstartableText();
    case UpdateFault::downloadFailed:
    case UpdateFault::checksumMismatch:
    case UpdateFault::coreRefused: break;
    }
    return QString::fromUtf8("Ошибка загрузки");
}

// Drives the restoring of installed tags in _loadInstalled(); a component added to Comp but not
// here would lose its shown tag at the next start.
constexpr Comp kAllComps[] = {Comp::core, Comp::geoip, Comp::geosite};

// Sets the headers and the two time-outs that have no default. The stall limit, the deadlines and
// the size bounds keep the values from UpdateHttp::Options, for checks and file downloads alike.
UpdateHttp::Options githubOptions()
{
    UpdateHttp::Options o;
    // GitHub's API refuses requests that carry no User-Agent.
    o.headers.append(qMakePair(QByteArray("User-Agent"), QByteArray("QOVI-Client")));
    o.headers.append(qMakePair(QByteArray("Accept"), QByteArray("application/vnd.github+json")));
    o.connectTimeout = std::chrono::seconds(15);
    o.receiveTimeout = std::chrono::seconds(90);
    return o;
}

struct Release {
    QString tag;
    ReleaseAsset asset;
};

// The tag and the chosen file of a "latest release" answer; none when anything is missing,
// of the wrong type, or no file fits.
std::optional<Release> readRelease(Comp comp, const QByteArray &body)
{
    // With exceptions turned off, malformed text gives a discarded value instead of a throw, so a
    // bad answer ends as "no release" like the other defects tested below.
    const auto json = nlohmann::ordered_json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return std::nullopt;
    const auto tag = json.find("tag_name");
    const auto assets = json.find("assets");
    if (tag == json.end() || !tag->is_string() || assets == json.end() || !assets->is_array())
        return std::nullopt;
    QList<ReleaseAsset> list;
    for (const auto &item : *assets) {
        // One malformed entry rejects the whole release, even when a fitting file came before it
        // in the list.
        if (!item.is_object())
            return std::nullopt;
        const auto name = item.find("name");
        const auto url = item.find("browser_download_url");
        if (name == item.end() || !name->is_string() || url == item.end() || !url->is_string())
            return std::nullopt;
        ReleaseAsset a{QString::fromStdString(name->get<std::string>()), QString::fromStdString(url->get<std::string>()), {}};
        // Older releases list no digest (null); it is then simply not checked.
        const auto digest = item.find("digest");
        if (digest != item.end() && digest->is_string())
            a.digest = QString::fromStdString(digest->get<std::string>());
        list.append(a);
    }
    // The list is handed over in GitHub's order, which decides between files that fit equally
    // well.
    const auto chosen = chooseAsset(comp, list);
    if (!chosen)
        return std::nullopt;
    return Release{QString::fromStdString(tag->get<std::string>()), *chosen};
}

// None comes out in two cases: the release lists no digest, or it lists one of another kind. The
// download then runs without a comparison.
std::optional<QByteArray> expectedSha256(const CompStatus &status)
{
    return status.assetDigest ? sha256FromDigest(*status.assetDigest) : std::nullopt;
}

} // namespace

// These strings are stored in the manifest and also form the database file names ("geoip" gives
// "geoip.db"). Changing one would orphan the saved tags and stop chooseAsset() from finding the
// file.
QString compKey(Comp comp)
{
    switch (comp) {
    case Comp::core: return QStringLiteral("core");
    case Comp::geoip: return QStringLiteral("geoip");
    case Comp::geosite: return QStringLiteral("geosite");
    }
    return {};
}

// An empty optional in the changes means "leave as it is", so emptying a field needs its clear
// flag. The flags are applied after the matching values: when both are given, the field ends up
// empty.
CompStatus CompStatus::copyWith(const Changes &c) const
{
    CompStatus n = *this;
    if (c.installed)
        n.installed = c.installed;
    if (c.latest)
        n.latest = c.latest;
    if (c.assetUrl)
        n.assetUrl = c.assetUrl;
    if (c.assetName)
        n.assetName = c.assetName;
    if (c.assetDigest)
        n.assetDigest = c.assetDigest;
    if (c.clearAssetDigest)
        n.assetDigest.reset();
    if (c.checking)
        n.checking = *c.checking;
    if (c.downloading)
        n.downloading = *c.downloading;
    if (c.progress)
        n.progress = *c.progress;
    // The kind is copied even when it is empty, so an old kind cannot stay beside a new error. A
    // kind given without an error is ignored.
    if (c.error) {
        n.error = c.error;
        n.errorKind = c.errorKind;
    }
    if (c.errorDetail)
        n.errorDetail = c.errorDetail;
    if (c.clearError) {
        n.error.reset();
        n.errorKind.reset();
        n.errorDetail.reset();
    }
    if (c.notice)
        n.notice = c.notice;
    if (c.clearNotice)
        n.notice.reset();
    if (c.previous)
        n.previous = c.previous;
    if (c.clearPrevious)
        n.previous.reset();
    if (c.pending)
        n.pending = c.pending;
    if (c.clearPending)
        n.pending.reset();
    return n;
}

// _get() and _patch() find a component by its `comp` in this list, so each needs exactly one entry
// here. `repo` goes straight into the request path in check().
QList<CompStatus> initialCompStatuses()
{
    QList<CompStatus> list;
    list.append(CompStatus{.comp = Comp::core, .label = QString::fromUtf8("Ядро sing-box"), .repo = QStringLiteral("SagerNet/sing-box")});
    list.append(CompStatus{.comp = Comp::geoip, .label = QString::fromUtf8("База GeoIP"), .repo = QStringLiteral("SagerNet/sing-geoip")});
    list.append(CompStatus{.comp = Comp::geosite, .label = QString::fromUtf8("База GeoSite"), .repo = QStringLiteral("SagerNet/sing-geosite")});
    return list;
}

// The name becomes part of a local path, so it must not lead out of its folder: "../geoip.db"
// fails on the leading dot and on the slash.
bool isPlainFileName(const QString &name)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9._-]*$"));
    return plain.match(name).hasMatch();
}

std::optional<ReleaseAsset> chooseAsset(Comp comp, const QList<ReleaseAsset> &assets, const QString &platformTag,
                                        const QString &archiveSuffix)
{
    std::optional<ReleaseAsset> chosen;
    // Returns a copy of the first match in list order, or none.
    auto firstWhere = [&assets](auto pred) -> std::optional<ReleaseAsset> {
        for (const ReleaseAsset &a : assets)
            if (pred(a.name))
                return a;
        return std::nullopt;
    };
    // The three searches run from strict to loose. With "windows-amd64" and ".zip",
    // "x-windows-amd64.zip" wins at once, even if "x-windows-amd64-legacy.zip" is listed before
    // it. Failing that, "x-windows-amd64-v3.zip" or a .tar.gz fits the second search, and the
    // legacy file is left for the third.
    if (comp == Comp::core) {
        auto archive = [](const QString &n) { return n.endsWith(QLatin1String(".zip")) || n.endsWith(QLatin1String(".tar.gz")); };
        auto legacy = [](const QString &n) { return n.contains(QLatin1String("legacy")); };
        // The plain build in this system's archive form; a legacy build only when nothing else fits.
        chosen = firstWhere([&](const QString &n) { return n.endsWith(platformTag + archiveSuffix) && !legacy(n); });
        if (!chosen)
            chosen = firstWhere([&](const QString &n) { return n.contains(platformTag) && archive(n) && !legacy(n); });
        if (!chosen)
            chosen = firstWhere([&](const QString &n) { return n.contains(platformTag) && archive(n); });
    } else {
        // The whole name must match, so neighbours such as "geoip.db.sha256sum" or "geoip-cn.db"
        // are not taken.
        const QString wanted = compKey(comp) + QStringLiteral(".db");
        chosen = firstWhere([&](const QString &n) { return n == wanted; });
    }
    // A chosen file with an unacceptable name ends the search with none; no second candidate is
    // tried.
    if (!chosen || !isPlainFileName(chosen->name))
        return std::nullopt;
    return chosen;
}

std::optional<ReleaseAsset> chooseAsset(Comp comp, const QList<ReleaseAsset> &assets)
{
#ifdef Q_OS_WIN
    return chooseAsset(comp, assets, QStringLiteral("windows-amd64"), QStringLiteral(".zip"));
#else
    return chooseAsset(comp, assets, QStringLiteral("linux-amd64"), QStringLiteral(".tar.gz"));
#endif
}

// Both places are filled by one arg() call, so a "%2" inside the version text would not be
// replaced in turn. A missing or empty old tag shows as a dash.
QString UpdaterController::refusedText(const QString &version, const std::optional<QString> &old)
{
    return QString::fromUtf8("Новое ядро %1 не принимает текущую конфигурацию — оставлено ядро %2.")
        .arg(version, old && !old->isEmpty() ? *old : QString::fromUtf8("—"));
}

QString UpdaterController::rolledBackText(const QString &tag) { return QString::fromUtf8("Возвращено ядро %1.").arg(tag); }

QString UpdaterController::rollbackFailedText() { return QString::fromUtf8("Не удалось вернуть предыдущую версию"); }

QString UpdaterController::previousExecutable() { return QoviPaths::coreExecutable() + QStringLiteral(".previous"); }

QString UpdaterController::pendingExecutable() { return QoviPaths::coreExecutable() + QStringLiteral(".pending"); }

QString UpdaterController::pendingText(const QString &tag)
{
    return QString::fromUtf8("Ядро %1 будет установлено при следующем подключении.").arg(tag);
}

// The manifest is read in the body because _loadInstalled() patches m_state and fills m_installed,
// which must both exist by then. The QObject parent owns m_http.
UpdaterController::UpdaterController(QoviScope &scope)
    : m_scope(&scope), m_state(initialCompStatuses()), m_http(new UpdateHttp(githubOptions(), this))
{
    _loadInstalled();
}

UpdaterController::~UpdaterController() = default;

// Changes a copy of the list and publishes it whole. `change` gets the record as it is now, so a
// check and a download running side by side keep each other's fields. It runs before _patch()
// returns, which is why callers may capture locals by reference.
void UpdaterController::_patch(Comp comp, const std::function<CompStatus(const CompStatus &)> &change)
{
    QList<CompStatus> next = m_state.value();
    for (CompStatus &s : next)
        if (s.comp == comp)
            s = change(s);
    m_state.publish(std::move(next));
}

// The result is a snapshot that does not follow later patches; an unlisted component gives a
// default record.
CompStatus UpdaterController::_get(Comp comp) const
{
    for (const CompStatus &s : m_state.value())
        if (s.comp == comp)
            return s;
    return {};
}

// A manifest that is absent, unreadable or not a JSON object leaves m_installed empty and the
// statuses as they were, with no error shown.
void UpdaterController::_loadInstalled()
{
    try {
        QFile file(QoviPaths::installedManifest());
        if (!file.exists() || !file.open(QIODevice::ReadOnly))
            return;
        const QByteArray text = file.readAll();
        const auto json = nlohmann::ordered_json::parse(text.constData(), text.constData() + text.size(), nullptr, false);
        if (json.is_discarded() || !json.is_object())
            return;
        // Values are turned into strings here, so the get<std::string>() calls further down,
        // outside this try, cannot meet another type. Foreign keys are kept and written back by
        // _saveInstalled(). Filling a separate map leaves m_installed untouched if something
        // throws midway.
        nlohmann::ordered_json map = nlohmann::ordered_json::object();
        for (const auto &[key, value] : json.items())
            map[key] = stringOrJsonText(value).toStdString();
        m_installed = std::move(map);
    } catch (const std::exception &) {
        return;
    }
    for (Comp comp : kAllComps) {
        const auto entry = m_installed.find(compKey(comp).toStdString());
        if (entry != m_installed.end())
            _patch(comp, [tag = QString::fromStdString(entry->get<std::string>())](const CompStatus &s) {
                return s.copyWith({.installed = tag});
            });
    }
    // The kept core is offered, and a tried one left waiting by an earlier run goes in, only
    // while the file is there and its checksum is known.
    auto besideCore = [this](const char *key, const char *shaKey, QString (*file)()) -> std::optional<QString> {
        const std::optional<QString> tag = _remembered(key);
        // The path function is called inside the try, not by the caller, so that a throw from it
        // counts as "no file".
        try {
            if (tag && _remembered(shaKey) && QFileInfo(file()).isFile())
                return tag;
        } catch (const std::exception &) {
            // No core folder: nothing beside the core.
        }
        return std::nullopt;
    };
    const std::optional<QString> previous = besideCore(kPreviousKey, kPreviousShaKey, &previousExecutable);
    const std::optional<QString> pending = besideCore(kPendingKey, kPendingShaKey, &pendingExecutable);
    // Assigned directly because copyWith() would take an empty value as "no change".
    _patch(Comp::core, [&](const CompStatus &s) {
        CompStatus n = s;
        n.previous = previous;
        n.pending = pending;
        return n;
    });
}

// An empty string counts as no entry.
std::optional<QString> UpdaterController::_remembered(const char *key) const
{
    const auto entry = m_installed.find(key);
    if (entry == m_installed.end() || !entry->is_string() || entry->get<std::string>().empty())
        return std::nullopt;
    return QString::fromStdString(entry->get<std::string>());
}

// QSaveFile writes to a temporary file and replaces the manifest on commit(), so an interrupted or
// failed write leaves the old one whole. The new tag still holds in memory for this run.
void UpdaterController::_saveInstalled()
{
    try {
        QSaveFile file(QoviPaths::installedManifest());
        if (!file.open(QIODevice::WriteOnly))
            return;
        const std::string text = m_installed.dump();
        file.write(text.data(), static_cast<qint64>(text.size()));
        file.commit();
    } catch (const std::exception &) {
        // An unwritable manifest only costs the installed tags at the next start.
    }
}

QCoro::Task<> UpdaterController::checkAll()
{
    // Tasks start at once, so the three requests run side by side.
    QCoro::Task<> core = check(Comp::core);
    QCoro::Task<> geoip = check(Comp::geoip);
    QCoro::Task<> geosite = check(Comp::geosite);
    // The order of waiting does not matter: a failed check is noted on its own row and does not
    // hold back the others. No member is used after the first co_await, so no QPointer is needed.
    co_await core;
    co_await geoip;
    co_await geosite;
}

QCoro::Task<> UpdaterController::check(Comp comp)
{
    QPointer<UpdaterController> self(this);
    // A core that does not start stays said: a check learns nothing new about the file.
    _patch(comp, [](const CompStatus &s) {
        return s.copyWith(
            {.checking = true, .clearError = s.errorKind != UpdateFault::coreUnstartable, .clearNotice = true});
    });
    // Without a scope the default address serves. For GeoIP the path becomes
    // "/repos/SagerNet/sing-geoip/releases/latest".
    const QString base = m_scope ? m_scope->read<Endpoints>().githubApi : Endpoints::defaults().githubApi;
    QUrl url(base + QStringLiteral("/repos/") + _get(comp).repo + QStringLiteral("/releases/latest"));

    const HttpReply reply = co_await m_http->get(std::move(url));
    if (!self)
        co_return;
    const std::optional<Release> release = reply.ok() ? readRelease(comp, reply.body) : std::nullopt;
    // A failed request and an unusable answer end the same way. The tag and address from an
    // earlier check stay in the record, so a download can still use them.
    if (!release) {
        _patch(comp, [](const CompStatus &s) {
            return s.copyWith({.checking = false,
                               .error = faultText(UpdateFault::checkFailed),
                               .errorKind = UpdateFault::checkFailed});
        });
        co_return;
    }
    // The digest must be cleared explicitly when the release lists none. Otherwise the previous
    // release's digest would stay and the new file would fail as a mismatch.
    _patch(comp, [&release](const CompStatus &s) {
        return s.copyWith({.latest = release->tag,
                           .assetUrl = release->asset.url,
                           .assetName = release->asset.name,
                           .assetDigest = release->asset.digest,
                           .clearAssetDigest = !release->asset.digest,
                           .checking = false});
    });
}

QCoro::Task<> UpdaterController::download(Comp comp)
{
    QPointer<UpdaterController> self(this);
    // If the check brings no address either, the download ends here and the row keeps the error
    // that the check set.
    if (!_get(comp).assetUrl) {
        co_await check(comp);
        if (!self || !_get(comp).assetUrl)
            co_return;
    }
    _patch(comp, [](const CompStatus &s) {
        return s.copyWith({.downloading = true, .progress = 0.0, .clearError = true, .clearNotice = true});
    });
    // The copy fixes address, digest and tag for the whole download. A check that finishes
    // meanwhile may change the row, but not which tag is recorded as installed.
    const CompStatus status = _get(comp);
    if (comp == Comp::core)
        co_await _downloadCore(status);
    else
        co_await _downloadDatabase(status);
}

void UpdaterController::_fail(Comp comp, UpdateFault kind, const std::optional<QString> &detail,
                              const std::optional<QString> &message)
{
    _patch(comp, [&](const CompStatus &s) {
        CompStatus n =
            s.copyWith({.downloading = false, .error = message.value_or(faultText(kind)), .errorKind = kind});
        // Set outside copyWith(), which would keep the detail of an earlier error when none is
        // given now.
        n.errorDetail = detail && !detail->isEmpty() ? detail : std::nullopt;
        return n;
    });
}

// To be called once the file is in place, since it records the tag as installed, in the manifest
// first and then on the row.
void UpdaterController::_installed(Comp comp, const QString &tag)
{
    m_installed[compKey(comp).toStdString()] = tag.toStdString();
    _saveInstalled();
    _patch(comp, [&tag](const CompStatus &s) { return s.copyWith({.installed = tag, .downloading = false, .progress = 1.0}); });
}

QCoro::Task<> UpdaterController::_downloadDatabase(CompStatus status)
{
    QPointer<UpdaterController> self(this);
    const Comp comp = status.comp;
    QString target;
    try {
        // The name passed isPlainFileName() in chooseAsset(), so the target lies directly in the
        // database folder. A throw while finding that folder is reported as a failed download.
        target = QDir(QoviPaths::geo()).filePath(status.assetName.value_or(QString()));
    } catch (const std::exception &) {
        _fail(comp, UpdateFault::downloadFailed);
        co_return;
    }
    const std::optional<UpdateFault> fault = co_await _fetchAsset(status, target);
    if (!self)
        co_return;
    // On failure the old file is still in place, so the manifest and the installed tag stay as
    // they are and remain true.
    if (fault) {
        _fail(comp, *fault);
        co_return;
    }
    _installed(comp, status.latest.value_or(QString()));
}

QCoro::Task<std::optional<UpdateFault>> UpdaterController::_fetchAsset(CompStatus status, QString target)
{
    QPointer<UpdaterController> self(this);
    // Holds a QPointer because progress may be reported after the controller is gone. Reports
    // without a positive total are skipped, which also avoids dividing by zero; 5,000,000 of
    // 20,000,000 bytes gives 0.25.
    auto progress = [self, comp = status.comp](qint64 received, qint64 total) {
        if (self && total > 0)
            self->_patch(comp, [share = double(received) / double(total)](const CompStatus &s) {
                return s.copyWith({.progress = share});
            });
    };
    // Arguments are named first: g++ 12 mishandles temporaries inside a co_await expression.
    QUrl source(status.assetUrl.value_or(QString()));
    std::optional<QByteArray> expected = expectedSha256(status);
    const HttpReply reply =
        co_await m_http->download(std::move(source), std::move(target), std::move(expected), progress);
    if (reply.ok())
        co_return std::nullopt;
    // Only a mismatch keeps its own kind; time-outs, refused addresses and bad statuses count as a
    // failed download.
    co_return reply.failure == HttpReply::Failure::mismatch ? UpdateFault::checksumMismatch
                                                            : UpdateFault::downloadFailed;
}

// The reference points into the controller, so it must not be used after the controller is
// destroyed.
StateHolder<QList<CompStatus>> &updaterProvider(QoviScope &scope) { return scope.read<UpdaterController>().state(); }
