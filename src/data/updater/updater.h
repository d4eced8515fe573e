#pragma once

#include "core/state_holder.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

class QoviScope;
class UpdateHttp;

// The downloadable components, in display order. Their keys name them in the manifest.
enum class Comp { core, geoip, geosite };

QString compKey(Comp comp);

// What went wrong with an update; callers decide by this, never by the text.
enum class UpdateFault {
    checkFailed,      // no usable answer about the latest release
    downloadFailed,
    checksumMismatch, // the file arrived but is not the one the release lists
    coreRefused,      // the new core does not accept the current configuration
    coreRunning,      // the core in use cannot be replaced
    coreUnstartable,  // the installed core file does not start; the detail says why
    rollbackFailed,
};

// The status of one component, an immutable record.
struct CompStatus {
    Comp comp = Comp::core;
    QString label;
    QString repo;
    std::optional<QString> installed;
    std::optional<QString> latest;
    std::optional<QString> assetUrl;
    std::optional<QString> assetName;
    // GitHub's own checksum of the chosen file ("sha256:..."), when the release lists one.
    std::optional<QString> assetDigest;
    bool checking = false;
    bool downloading = false;
    double progress = 0;
    std::optional<QString> error;
    std::optional<UpdateFault> errorKind; // set and cleared with the error
    // The core's own first line of complaint under the error, when it gave one.
    std::optional<QString> errorDetail;
    // A line that says what just happened, until the next check or download.
    std::optional<QString> notice;
    // The core only: the tag of the replaced core kept beside it for a rollback.
    std::optional<QString> previous;
    // The core only: the tag of a tried core waiting beside it until no core runs.
    std::optional<QString> pending;

    struct Changes {
        std::optional<QString> installed;
        std::optional<QString> latest;
        std::optional<QString> assetUrl;
        std::optional<QString> assetName;
        std::optional<QString> assetDigest;
        bool clearAssetDigest = false;
        std::optional<bool> checking;
        std::optional<bool> downloading;
        std::optional<double> progress;
        std::optional<QString> error;
        std::optional<UpdateFault> errorKind; // goes with the error
        std::optional<QString> errorDetail;
        bool clearError = false; // the kind and the detail too
        std::optional<QString> notice;
        bool clearNotice = false;
        std::optional<QString> previous;
        bool clearPrevious = false;
        std::optional<QString> pending;
        bool clearPending = false;
    };

    bool upToDate() const { return installed && latest && *installed == *latest; }
    // Up to date, or the latest release is the core waiting to go in: nothing to download.
    bool nothingToFetch() const { return upToDate() || (pending && latest && *pending == *latest); }
    CompStatus copyWith(const Changes &changes) const;

    bool operator==(const CompStatus &) const = default;
};

// The three statuses as they are before anything was read.
QList<CompStatus> initialCompStatuses();

// A release file as GitHub lists it.
struct ReleaseAsset {
    QString name;
    QString url;
    std::optional<QString> digest;
};

// The file of a release that installs `comp` on this system, or none. `platformTag` is the
// system part of core archive names ("windows-amd64", "linux-amd64"); `archiveSuffix` the
// preferred archive form (".zip", ".tar.gz").
std::optional<ReleaseAsset> chooseAsset(Comp comp, const QList<ReleaseAsset> &assets, const QString &platformTag,
                                        const QString &archiveSuffix);
// The same with this system's values.
std::optional<ReleaseAsset> chooseAsset(Comp comp, const QList<ReleaseAsset> &assets);
// Only ASCII letters, digits, ".", "-" and "_", not beginning with ".".
bool isPlainFileName(const QString &name);

// Keeps the sing-box core and its rule databases installed and current from GitHub releases.
class UpdaterController : public QObject {
    Q_OBJECT
public:
    explicit UpdaterController(QoviScope &scope);
    ~UpdaterController() override;

    StateHolder<QList<CompStatus>> &state() { return m_state; }

    // Each may be awaited or left running; none fails to its caller.
    QCoro::Task<> checkAll();
    QCoro::Task<> check(Comp comp);
    QCoro::Task<> download(Comp comp);
    // Swaps the installed core and the previous one kept beside it, manifest included.
    QCoro::Task<> rollback();
    // Puts a tried core waiting beside the installed one in its place, keeping the replaced one
    // as the previous; called while no core of ours runs (before a launch, after a stop, at
    // start). Waits a few seconds for a core just told to end; true when it swapped.
    QCoro::Task<bool> installPending();
    // The version the installed core reports, off the window's thread: a manifest tag that
    // disagrees is corrected, and a core that does not start says so on its row.
    QCoro::Task<> readCoreVersion();

    // "Новое ядро VERSION не принимает текущую конфигурацию — оставлено ядро OLD."
    static QString refusedText(const QString &version, const std::optional<QString> &old);
    static QString rolledBackText(const QString &tag);
    static QString rollbackFailedText();
    // Where the previous core is kept, beside the installed one.
    static QString previousExecutable();
    // Where a tried core waits for the installed one to stop.
    static QString pendingExecutable();
    // "Ядро VERSION будет установлено при следующем подключении."
    static QString pendingText(const QString &tag);

    // The current status of one component.
    CompStatus status(Comp comp) const { return _get(comp); }

private:
    QCoro::Task<> _downloadCore(CompStatus status);
    // The swap of installPending(); without `waitForCore` a running core leaves it for later.
    QCoro::Task<bool> _swapPending(bool waitForCore);
    void _forgetPending();

    void _loadInstalled();
    void _saveInstalled();
    void _patch(Comp comp, const std::function<CompStatus(const CompStatus &)> &change);
    CompStatus _get(Comp comp) const;
    QCoro::Task<> _downloadDatabase(CompStatus status);
    // Downloads the component's release file to `target`, showing the progress; the fault when it failed.
    QCoro::Task<std::optional<UpdateFault>> _fetchAsset(CompStatus status, QString target);
    // Ends a download or rollback with `kind`; its text is `message`, or the plain one of the kind.
    void _fail(Comp comp, UpdateFault kind, const std::optional<QString> &detail = std::nullopt,
               const std::optional<QString> &message = std::nullopt);
    // The tag the manifest remembers under `key`, or none.
    std::optional<QString> _remembered(const char *key) const;
    void _installed(Comp comp, const QString &tag);

    // Manifest keys of the installed core and of the previous one kept for a rollback.
    static constexpr const char *kCoreKey = "core";
    static constexpr const char *kPreviousKey = "core_previous";
    static constexpr const char *kPreviousShaKey = "core_previous_sha256";
    static constexpr const char *kPendingKey = "core_pending";
    static constexpr const char *kPendingShaKey = "core_pending_sha256";

    QPointer<QoviScope> m_scope;
    StateHolder<QList<CompStatus>> m_state;
    // Component key to installed release tag, mirroring the manifest (foreign members included).
    nlohmann::ordered_json m_installed = nlohmann::ordered_json::object();
    UpdateHttp *m_http;
    bool m_swapping = false;
};

StateHolder<QList<CompStatus>> &updaterProvider(QoviScope &scope);
