#include "data/updater/updater.h"

#include "core/bounded_wait.h"
#include "core/live_connection.h"
#include "core/paths.h"
#include "core/qovi_scope.h"
#include "data/core_checksum.h"
#include "data/tunnel/tunnel_engine.h"
#include "data/updater/archive_unpack.h"
#include "data/updater/core_trial.h"
#include "platform/file_in_use.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QScopeGuard>

#include <exception>
#include <filesystem>
#include <system_error>

// Installing a downloaded core, and putting the previous one back, without a moment with no core.

namespace {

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

bool coreRunningAt(const QString &executable)
{
    return QFileInfo::exists(executable) && isRunningProgramImage(executable);
}

// A core just told to end lets go of its file within the engine's bound for killing it.
constexpr std::chrono::milliseconds kCoreEndWait{6000};
constexpr std::chrono::milliseconds kCoreEndPoll{50};

void makeExecutable(const QString &path)
{
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup
                                    | QFile::ReadOther | QFile::ExeOther);
}

} // namespace

QCoro::Task<> UpdaterController::_downloadCore(CompStatus status)
{
    QPointer<UpdaterController> self(this);
    const Comp comp = status.comp;
    QString coreDir;
    QString executable;
    QString pending;
    try {
        coreDir = QoviPaths::core();
        executable = QoviPaths::coreExecutable();
        pending = pendingExecutable();
    } catch (const std::exception &) {
        _fail(comp, UpdateFault::downloadFailed);
        co_return;
    }
    const QString archive = QDir(coreDir).filePath(status.assetName.value_or(QString()));
    const QString stage = QDir(coreDir).filePath(QStringLiteral("_sbx"));
    const QString fresh = executable + QStringLiteral(".new");
    const QString executableName = QFileInfo(executable).fileName().toLower();
    // Whatever happens, nothing of the attempt stays behind but the tried core.
    auto cleanUp = [archive, stage, fresh] {
        removeQuietly(archive);
        removeQuietly(stage);
        removeQuietly(fresh);
    };

    const std::optional<UpdateFault> fault = co_await _fetchAsset(status, archive);
    if (!self) {
        cleanUp();
        co_return;
    }
    if (fault) {
        _fail(comp, *fault);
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
        _fail(comp, UpdateFault::downloadFailed);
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
        _fail(comp, UpdateFault::downloadFailed, unbuilt);
        cleanUp();
        co_return;
    }
    const CoreTrial::Verdict verdict = co_await CoreTrial::run(found, trialConfig, stage);
    if (!self) {
        cleanUp();
        co_return;
    }
    if (!verdict.accepted) {
        _fail(comp, UpdateFault::coreRefused, verdict.firstError, refusedText(tag, _get(comp).installed));
        cleanUp();
        co_return;
    }

    removeQuietly(fresh);
    if (!QFile::copy(found, fresh)) {
        _fail(comp, UpdateFault::downloadFailed);
        cleanUp();
        co_return;
    }
    makeExecutable(fresh);
    const std::optional<QByteArray> checksum = CoreChecksum::ofFile(fresh);
    // Staged with its tag and checksum in the manifest: a swap that waits for the running core,
    // even past a restart of the client, installs exactly what was tried.
    if (!checksum || !replaceAtomically(fresh, pending)) {
        _fail(comp, UpdateFault::downloadFailed);
        cleanUp();
        co_return;
    }
    m_installed[kPendingKey] = tag.toStdString();
    m_installed[kPendingShaKey] = checksum->toStdString();
    _saveInstalled();
    cleanUp();
    _patch(comp, [&tag](const CompStatus &s) { return s.copyWith({.downloading = false, .progress = 1.0, .pending = tag}); });
    // While connected the core keeps running; the connect controller swaps at its next stop.
    const bool connected = m_scope && m_scope->read<LiveConnection>().status() != VpnStatus::disconnected;
    if (!connected)
        co_await _swapPending(false);
}

QCoro::Task<bool> UpdaterController::installPending()
{
    const bool swapped = co_await _swapPending(true);
    // Left running: a launch right after the swap need not wait for the core's answer.
    if (swapped)
        readCoreVersion();
    co_return swapped;
}

void UpdaterController::_forgetPending()
{
    m_installed.erase(kPendingKey);
    m_installed.erase(kPendingShaKey);
    _saveInstalled();
    _patch(Comp::core, [](const CompStatus &s) { return s.copyWith({.clearPending = true}); });
}

QCoro::Task<bool> UpdaterController::_swapPending(bool waitForCore)
{
    const Comp comp = Comp::core;
    const std::optional<QString> tag = _remembered(kPendingKey);
    if (!tag || m_swapping)
        co_return false;
    QPointer<UpdaterController> self(this);
    QString executable;
    QString pending;
    QString previous;
    try {
        executable = QoviPaths::coreExecutable();
        pending = pendingExecutable();
        previous = previousExecutable();
    } catch (const std::exception &) {
        co_return false;
    }
    const std::optional<QString> sha = _remembered(kPendingShaKey);
    if (!sha || !QFileInfo(pending).isFile()) {
        removeQuietly(pending);
        _forgetPending();
        co_return false;
    }
    m_swapping = true;
    const auto unmark = qScopeGuard([self] {
        if (self)
            self->m_swapping = false;
    });
    for (auto waited = std::chrono::milliseconds(0); waitForCore && waited < kCoreEndWait && coreRunningAt(executable);
         waited += kCoreEndPoll) {
        co_await pauseFor(kCoreEndPoll);
        if (!self)
            co_return false;
    }
    const std::optional<QByteArray> staged = co_await CoreChecksum::ofFileAway(pending);
    if (!self)
        co_return false;
    if (staged != sha->toLatin1()) {
        // Changed while it waited: it is no longer the core that was tried.
        removeQuietly(pending);
        _forgetPending();
        _fail(comp, UpdateFault::checksumMismatch);
        co_return false;
    }
    if (coreRunningAt(executable))
        co_return false;

    // The replaced core is kept when the updater installed it: its tag is known and the file is
    // still what the manifest says it is. One put there by hand is replaced without a copy.
    const QString keep = executable + QStringLiteral(".keep");
    std::optional<QString> keptTag = _remembered(kCoreKey);
    const std::optional<QByteArray> keptSha =
        keptTag && QFileInfo(executable).isFile() ? CoreChecksum::ofFile(executable) : std::nullopt;
    if (!keptSha || CoreChecksum::remembered() != keptSha)
        keptTag.reset();
    if (keptTag && !duplicateFile(executable, keep))
        keptTag.reset();
    bool placed = replaceAtomically(pending, executable);
#ifdef Q_OS_WIN
    // Windows tells of a running core only by refusing the rename: one just told to end gets
    // its moment to let go of the file.
    for (auto waited = std::chrono::milliseconds(0); !placed && waitForCore && waited < kCoreEndWait;
         waited += kCoreEndPoll) {
        co_await pauseFor(kCoreEndPoll);
        if (!self)
            co_return false;
        placed = replaceAtomically(pending, executable);
    }
#endif
    // Still refused: the tried core waits on for the next stop.
    if (!placed) {
        removeQuietly(keep);
        co_return false;
    }
    if (keptTag && !replaceAtomically(keep, previous))
        keptTag.reset();
    removeQuietly(keep);
    // Checked before every launch: a core changed behind the updater's back does not run.
    m_installed[compKey(comp).toStdString()] = tag->toStdString();
    m_installed[CoreChecksum::kManifestKey] = sha->toStdString();
    m_installed.erase(kPendingKey);
    m_installed.erase(kPendingShaKey);
    if (keptTag) {
        m_installed[kPreviousKey] = keptTag->toStdString();
        m_installed[kPreviousShaKey] = keptSha->toStdString();
        _patch(comp, [&keptTag](const CompStatus &s) { return s.copyWith({.previous = keptTag}); });
    }
    _patch(comp, [](const CompStatus &s) {
        return s.copyWith({.clearError = s.errorKind == UpdateFault::coreUnstartable, .clearPending = true});
    });
    _installed(comp, *tag);
    co_return true;
}

QCoro::Task<> UpdaterController::readCoreVersion()
{
    QPointer<UpdaterController> self(this);
    const Comp comp = Comp::core;
    QString executable;
    try {
        executable = QoviPaths::coreExecutable();
    } catch (const std::exception &) {
        co_return;
    }
    if (!QFileInfo(executable).isFile())
        co_return;
    const CoreVersion::Reading reading = co_await CoreVersion::installed(executable);
    if (!self)
        co_return;
    if (!reading.version) {
        // Not _fail(): a download under way goes on.
        _patch(comp, [&reading](const CompStatus &s) {
            return s.copyWith({.error = TunnelException::unstartableText(),
                               .errorKind = UpdateFault::coreUnstartable,
                               .errorDetail = reading.failure});
        });
        co_return;
    }
    if (_get(comp).errorKind == UpdateFault::coreUnstartable)
        _patch(comp, [](const CompStatus &s) { return s.copyWith({.clearError = true}); });
    // Release tags are the version with a "v" before it.
    const QString tag = QStringLiteral("v") + *reading.version;
    const std::optional<QString> remembered = _remembered(kCoreKey);
    if (remembered && (*remembered == tag || *remembered == *reading.version))
        co_return;
    // A core put there by hand is shown as it is; only the updater's own tag is written.
    if (remembered) {
        m_installed[kCoreKey] = tag.toStdString();
        _saveInstalled();
    }
    _patch(comp, [&tag](const CompStatus &s) { return s.copyWith({.installed = tag}); });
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
        _fail(comp, UpdateFault::rollbackFailed);
        co_return;
    }
    const std::optional<QString> previousTag = _remembered(kPreviousKey);
    const std::optional<QString> previousSha = _remembered(kPreviousShaKey);
    // The kept file must still be the one that was replaced.
    if (!previousTag || !previousSha || CoreChecksum::ofFile(previous) != previousSha->toLatin1()) {
        _fail(comp, UpdateFault::rollbackFailed);
        co_return;
    }
    if (QFileInfo::exists(executable) && isRunningProgramImage(executable)) {
        _fail(comp, UpdateFault::coreRunning);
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
        _fail(comp, QFileInfo::exists(executable) ? UpdateFault::coreRunning : UpdateFault::rollbackFailed);
#else
        _fail(comp, UpdateFault::rollbackFailed);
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
