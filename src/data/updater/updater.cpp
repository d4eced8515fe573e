#include "data/updater/updater.h"

#include "core/endpoints.h"
#include "core/paths.h"
#include "core/qovi_scope.h"
#include "data/core_checksum.h"
#include "data/json_text.h"
#include "data/updater/archive_unpack.h"
#include "data/updater/core_trial.h"
#include "data/updater/update_http.h"
#include "platform/file_in_use.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

namespace {

QString checkFailed() { return QString::fromUtf8("Не удалось проверить"); }
QString downloadFailed() { return QString::fromUtf8("Ошибка загрузки"); }
QString coreRunning() { return QString::fromUtf8("Ядро запущено — отключитесь и обновите"); }

constexpr Comp kAllComps[] = {Comp::core, Comp::geoip, Comp::geosite};

UpdateHttp::Options githubOptions()
{
    UpdateHttp::Options o;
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
    const auto json = nlohmann::ordered_json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return std::nullopt;
    const auto tag = json.find("tag_name");
    const auto assets = json.find("assets");
    if (tag == json.end() || !tag->is_string() || assets == json.end() || !assets->is_array())
        return std::nullopt;
    QList<ReleaseAsset> list;
    for (const auto &item : *assets) {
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
    const auto chosen = chooseAsset(comp, list);
    if (!chosen)
        return std::nullopt;
    return Release{QString::fromStdString(tag->get<std::string>()), *chosen};
}

std::optional<QByteArray> expectedSha256(const CompStatus &status)
{
    return status.assetDigest ? sha256FromDigest(*status.assetDigest) : std::nullopt;
}

std::filesystem::path fsPath(const QString &path)
{
#ifdef Q_OS_WIN
    return std::filesystem::path(QDir::toNativeSeparators(path).toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

// Puts `from` in the place of `to` in one step: at every moment `to` is either the old file or
// the new one, never missing.
bool replaceAtomically(const QString &from, const QString &to)
{
    std::error_code error;
    std::filesystem::rename(fsPath(from), fsPath(to), error);
    return !error;
}

void removeQuietly(const QString &path)
{
    if (QFileInfo(path).isDir())
        QDir(path).removeRecursively();
    else if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
        QFile::remove(path);
}

// A second name for `from` at `to`: a hard link where the file system has them, else a copy.
bool duplicateFile(const QString &from, const QString &to)
{
    removeQuietly(to);
    std::error_code error;
    std::filesystem::create_hard_link(fsPath(from), fsPath(to), error);
    if (!error)
        return true;
    removeQuietly(to);
    return std::filesystem::copy_file(fsPath(from), fsPath(to), error) && !error;
}

constexpr const char *kCoreKey = "core";
constexpr const char *kPreviousKey = "core_previous";
constexpr const char *kPreviousShaKey = "core_previous_sha256";

const QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// The trial configuration holds credentials: written whole and readable by the user alone.
bool writePrivate(const QString &path, const std::string &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(kOwnerOnly);
    return file.write(bytes.data(), qint64(bytes.size())) == qint64(bytes.size()) && file.commit();
}

void makeExecutable(const QString &path)
{
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                                    | QFile::ReadOther | QFile::ExeOther);
}

} // namespace

QString compKey(Comp comp)
{
    switch (comp) {
    case Comp::core: return QStringLiteral("core");
    case Comp::geoip: return QStringLiteral("geoip");
    case Comp::geosite: return QStringLiteral("geosite");
    }
    return {};
}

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
    if (c.error)
        n.error = c.error;
    if (c.errorDetail)
        n.errorDetail = c.errorDetail;
    if (c.clearError) {
        n.error.reset();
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
    return n;
}

QList<CompStatus> initialCompStatuses()
{
    QList<CompStatus> list;
    list.append(CompStatus{.comp = Comp::core, .label = QString::fromUtf8("Ядро sing-box"), .repo = QStringLiteral("SagerNet/sing-box")});
    list.append(CompStatus{.comp = Comp::geoip, .label = QString::fromUtf8("База GeoIP"), .repo = QStringLiteral("SagerNet/sing-geoip")});
    list.append(CompStatus{.comp = Comp::geosite, .label = QString::fromUtf8("База GeoSite"), .repo = QStringLiteral("SagerNet/sing-geosite")});
    return list;
}

bool isPlainFileName(const QString &name)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_-][A-Za-z0-9._-]*$"));
    return plain.match(name).hasMatch();
}

std::optional<ReleaseAsset> chooseAsset(Comp comp, const QList<ReleaseAsset> &assets, const QString &platformTag,
                                        const QString &archiveSuffix)
{
    std::optional<ReleaseAsset> chosen;
    auto firstWhere = [&assets](auto pred) -> std::optional<ReleaseAsset> {
        for (const ReleaseAsset &a : assets)
            if (pred(a.name))
                return a;
        return std::nullopt;
    };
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
        const QString wanted = compKey(comp) + QStringLiteral(".db");
        chosen = firstWhere([&](const QString &n) { return n == wanted; });
    }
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

QString UpdaterController::refusedText(const QString &version, const std::optional<QString> &old)
{
    return QString::fromUtf8("Новое ядро %1 не принимает текущую конфигурацию — оставлено ядро %2.")
        .arg(version, old && !old->isEmpty() ? *old : QString::fromUtf8("—"));
}

QString UpdaterController::rolledBackText(const QString &tag) { return QString::fromUtf8("Возвращено ядро %1.").arg(tag); }

QString UpdaterController::rollbackFailedText() { return QString::fromUtf8("Не удалось вернуть предыдущую версию"); }

QString UpdaterController::previousExecutable() { return QoviPaths::coreExecutable() + QStringLiteral(".previous"); }

UpdaterController::UpdaterController(QoviScope &scope)
    : m_scope(&scope), m_state(initialCompStatuses()), m_http(new UpdateHttp(githubOptions(), this))
{
    _loadInstalled();
}

UpdaterController::~UpdaterController() = default;

void UpdaterController::_patch(Comp comp, const std::function<CompStatus(const CompStatus &)> &change)
{
    QList<CompStatus> next = m_state.value();
    for (CompStatus &s : next)
        if (s.comp == comp)
            s = change(s);
    m_state.publish(std::move(next));
}

CompStatus UpdaterController::_get(Comp comp) const
{
    for (const CompStatus &s : m_state.value())
        if (s.comp == comp)
            return s;
    return {};
}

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
    // Offered only while the file is there and its checksum is known.
    const std::optional<QString> previous = _remembered(kPreviousKey);
    bool kept = false;
    try {
        kept = previous && _remembered(kPreviousShaKey) && QFileInfo(previousExecutable()).isFile();
    } catch (const std::exception &) {
        kept = false;
    }
    if (kept)
        _patch(Comp::core, [&previous](const CompStatus &s) { return s.copyWith({.previous = previous}); });
}

std::optional<QString> UpdaterController::_remembered(const char *key) const
{
    const auto entry = m_installed.find(key);
    if (entry == m_installed.end() || !entry->is_string() || entry->get<std::string>().empty())
        return std::nullopt;
    return QString::fromStdString(entry->get<std::string>());
}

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
    co_await core;
    co_await geoip;
    co_await geosite;
}

QCoro::Task<> UpdaterController::check(Comp comp)
{
    QPointer<UpdaterController> self(this);
    _patch(comp, [](const CompStatus &s) { return s.copyWith({.checking = true, .clearError = true, .clearNotice = true}); });
    const QString base = m_scope ? m_scope->read<Endpoints>().githubApi : Endpoints::defaults().githubApi;
    QUrl url(base + QStringLiteral("/repos/") + _get(comp).repo + QStringLiteral("/releases/latest"));

    const std::optional<QByteArray> body = co_await m_http->get(std::move(url));
    if (!self)
        co_return;
    const std::optional<Release> release = body ? readRelease(comp, *body) : std::nullopt;
    if (!release) {
        _patch(comp, [](const CompStatus &s) { return s.copyWith({.checking = false, .error = checkFailed()}); });
        co_return;
    }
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
    if (!_get(comp).assetUrl) {
        co_await check(comp);
        if (!self || !_get(comp).assetUrl)
            co_return;
    }
    _patch(comp, [](const CompStatus &s) {
        return s.copyWith({.downloading = true, .progress = 0.0, .clearError = true, .clearNotice = true});
    });
    const CompStatus status = _get(comp);
    if (comp == Comp::core)
        co_await _downloadCore(status);
    else
        co_await _downloadDatabase(status);
}

void UpdaterController::_fail(Comp comp, const QString &message, const std::optional<QString> &detail)
{
    _patch(comp, [&](const CompStatus &s) {
        CompStatus n = s.copyWith({.downloading = false, .error = message});
        n.errorDetail = detail && !detail->isEmpty() ? detail : std::nullopt;
        return n;
    });
}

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
        target = QDir(QoviPaths::geo()).filePath(status.assetName.value_or(QString()));
    } catch (const std::exception &) {
        _fail(comp, downloadFailed());
        co_return;
    }
    const bool ok = co_await _fetchAsset(status, target);
    if (!self)
        co_return;
    if (!ok) {
        _fail(comp, downloadFailed());
        co_return;
    }
    _installed(comp, status.latest.value_or(QString()));
}

QCoro::Task<bool> UpdaterController::_fetchAsset(CompStatus status, QString target)
{
    QPointer<UpdaterController> self(this);
    auto progress = [self, comp = status.comp](qint64 received, qint64 total) {
        if (self && total > 0)
            self->_patch(comp, [share = double(received) / double(total)](const CompStatus &s) {
                return s.copyWith({.progress = share});
            });
    };
    // Arguments are named first: g++ 12 mishandles temporaries inside a co_await expression.
    QUrl source(status.assetUrl.value_or(QString()));
    std::optional<QByteArray> expected = expectedSha256(status);
    co_return co_await m_http->download(std::move(source), std::move(target), std::move(expected), progress);
}

QCoro::Task<> UpdaterController::_downloadCore(CompStatus status)
{
    QPointer<UpdaterController> self(this);
    const Comp comp = status.comp;
    QString coreDir;
    QString executable;
    QString previous;
    try {
        coreDir = QoviPaths::core();
        executable = QoviPaths::coreExecutable();
        previous = previousExecutable();
    } catch (const std::exception &) {
        _fail(comp, downloadFailed());
        co_return;
    }
    const QString archive = QDir(coreDir).filePath(status.assetName.value_or(QString()));
    const QString stage = QDir(coreDir).filePath(QStringLiteral("_sbx"));
    const QString fresh = executable + QStringLiteral(".new");
    const QString keep = executable + QStringLiteral(".keep");
    const QString executableName = QFileInfo(executable).fileName().toLower();
    // Whatever happens, nothing of the attempt stays behind.
    auto cleanUp = [archive, stage, fresh, keep] {
        removeQuietly(archive);
        removeQuietly(stage);
        removeQuietly(fresh);
        removeQuietly(keep);
    };

    const bool fetched = co_await _fetchAsset(status, archive);
    if (!self) {
        cleanUp();
        co_return;
    }
    if (!fetched) {
        _fail(comp, downloadFailed());
        cleanUp();
        co_return;
    }

    removeQuietly(stage);
    QString found;
    if (QoviPaths::makePrivatePath(stage) && unpackArchive(archive, stage)) {
        QDirIterator it(stage, QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (QFileInfo(path).fileName().toLower() == executableName) {
                found = path;
                break;
            }
        }
    }
    if (found.isEmpty()) {
        _fail(comp, downloadFailed());
        cleanUp();
        co_return;
    }
    makeExecutable(found);

    // Tried before anything is replaced: on the configuration a connect would write now.
    const QString tag = status.latest.value_or(QString());
    const QString trialConfig = QDir(stage).filePath(QStringLiteral("check.json"));
    std::optional<QString> unbuilt;
    if (!m_scope) {
        unbuilt = QString();
    } else {
        try {
            const nlohmann::ordered_json document = co_await m_scope->read<CoreTrialConfig>().document();
            if (!writePrivate(trialConfig, document.dump()))
                unbuilt = QString();
        } catch (const std::exception &e) {
            unbuilt = QString::fromUtf8(e.what());
        }
    }
    if (!self) {
        cleanUp();
        co_return;
    }
    if (unbuilt) {
        _fail(comp, downloadFailed(), unbuilt);
        cleanUp();
        co_return;
    }
    const CoreTrial::Verdict verdict = co_await CoreTrial::run(found, trialConfig, stage);
    if (!self) {
        cleanUp();
        co_return;
    }
    if (!verdict.accepted) {
        _fail(comp, refusedText(tag, _get(comp).installed), verdict.firstError);
        cleanUp();
        co_return;
    }

    removeQuietly(fresh);
    if (!QFile::copy(found, fresh)) {
        _fail(comp, downloadFailed());
        cleanUp();
        co_return;
    }
    makeExecutable(fresh);

    if (QFileInfo::exists(executable) && isRunningProgramImage(executable)) {
        _fail(comp, coreRunning());
        cleanUp();
        co_return;
    }
    const std::optional<QByteArray> checksum = CoreChecksum::ofFile(fresh);
    if (!checksum) {
        _fail(comp, downloadFailed());
        cleanUp();
        co_return;
    }

    // The replaced core is kept when the updater installed it: its tag is known and the file is
    // still what the manifest says it is. One put there by hand is replaced without a copy.
    std::optional<QString> keptTag = _remembered(kCoreKey);
    const std::optional<QByteArray> keptSha =
        keptTag && QFileInfo(executable).isFile() ? CoreChecksum::ofFile(executable) : std::nullopt;
    if (!keptSha || CoreChecksum::remembered() != keptSha)
        keptTag.reset();
    if (keptTag && !duplicateFile(executable, keep))
        keptTag.reset();

    if (!replaceAtomically(fresh, executable)) {
#ifdef Q_OS_WIN
        // Windows refuses to replace the image of a running program.
        _fail(comp, QFileInfo::exists(executable) ? coreRunning() : downloadFailed());
#else
        _fail(comp, downloadFailed());
#endif
        cleanUp();
        co_return;
    }
    if (keptTag && !replaceAtomically(keep, previous))
        keptTag.reset();
    // Checked before every launch: a core changed behind the updater's back does not run.
    m_installed[compKey(comp).toStdString()] = tag.toStdString();
    m_installed[CoreChecksum::kManifestKey] = checksum->toStdString();
    if (keptTag) {
        m_installed[kPreviousKey] = keptTag->toStdString();
        m_installed[kPreviousShaKey] = keptSha->toStdString();
        _patch(comp, [&keptTag](const CompStatus &s) { return s.copyWith({.previous = keptTag}); });
    }
    _installed(comp, tag);
    cleanUp();
}

QCoro::Task<> UpdaterController::rollback()
{
    const Comp comp = Comp::core;
    if (_get(comp).downloading)
        co_return;
    _patch(comp, [](const CompStatus &s) { return s.copyWith({.clearError = true, .clearNotice = true}); });
    QString executable;
    QString previous;
    try {
        executable = QoviPaths::coreExecutable();
        previous = previousExecutable();
    } catch (const std::exception &) {
        _fail(comp, rollbackFailedText());
        co_return;
    }
    const std::optional<QString> previousTag = _remembered(kPreviousKey);
    const std::optional<QString> previousSha = _remembered(kPreviousShaKey);
    // The kept file must still be the one that was replaced.
    if (!previousTag || !previousSha || CoreChecksum::ofFile(previous) != previousSha->toLatin1()) {
        _fail(comp, rollbackFailedText());
        co_return;
    }
    if (QFileInfo::exists(executable) && isRunningProgramImage(executable)) {
        _fail(comp, coreRunning());
        co_return;
    }
    // The current core becomes the kept one when it is what the manifest says it is.
    const std::optional<QString> currentTag = _remembered(kCoreKey);
    const std::optional<QByteArray> currentSha = CoreChecksum::ofFile(executable);
    const std::optional<QByteArray> remembered = CoreChecksum::remembered();
    const QString keep = executable + QStringLiteral(".keep");
    bool kept = currentTag && currentSha && remembered == currentSha && duplicateFile(executable, keep);
    if (!replaceAtomically(previous, executable)) {
        removeQuietly(keep);
#ifdef Q_OS_WIN
        _fail(comp, QFileInfo::exists(executable) ? coreRunning() : rollbackFailedText());
#else
        _fail(comp, rollbackFailedText());
#endif
        co_return;
    }
    kept = kept && replaceAtomically(keep, previous);
    removeQuietly(keep);
    m_installed[kCoreKey] = previousTag->toStdString();
    m_installed[CoreChecksum::kManifestKey] = previousSha->toStdString();
    if (kept) {
        m_installed[kPreviousKey] = currentTag->toStdString();
        m_installed[kPreviousShaKey] = currentSha->toStdString();
    } else {
        m_installed.erase(kPreviousKey);
        m_installed.erase(kPreviousShaKey);
    }
    _saveInstalled();
    _patch(comp, [&](const CompStatus &s) {
        CompStatus n = s.copyWith({.installed = previousTag, .notice = rolledBackText(*previousTag)});
        n.previous = kept ? currentTag : std::nullopt;
        return n;
    });
}

StateHolder<QList<CompStatus>> &updaterProvider(QoviScope &scope) { return scope.read<UpdaterController>().state(); }
