#pragma once

#include "core/state_holder.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

class QoviScope;
class UpdateHttp;
enum class UpdateFault;

// A newer client version on offer.
struct DesktopUpdate {
    QString version;
    QString setupUrl;
    // Checksum of the setup program from the update document, when it carries one.
    std::optional<QString> sha256;

    bool operator==(const DesktopUpdate &) const = default;
};

struct DesktopUpdaterState {
    bool checking = false;
    bool downloading = false;
    double progress = 0;
    QString currentVersion;
    std::optional<DesktopUpdate> available;
    std::optional<QString> error;
    std::optional<UpdateFault> errorKind; // set and cleared with the error

    struct Changes {
        std::optional<bool> checking;
        std::optional<bool> downloading;
        std::optional<double> progress;
        std::optional<QString> currentVersion;
        std::optional<DesktopUpdate> available;
        std::optional<QString> error;
        std::optional<UpdateFault> errorKind; // goes with the error
        bool clearAvailable = false;
        bool clearError = false;
    };
    DesktopUpdaterState copyWith(const Changes &changes) const;

    bool operator==(const DesktopUpdaterState &) const = default;
};

// Keeps the client itself current from the download site's update document.
class DesktopUpdater : public QObject {
    Q_OBJECT
public:
    explicit DesktopUpdater(QoviScope &scope);
    ~DesktopUpdater() override;

    StateHolder<DesktopUpdaterState> &state() { return m_state; }

    // Neither fails to its caller; both may be awaited or left running.
    QCoro::Task<> check(bool silent = false);
    QCoro::Task<> download();

    static bool isNewer(const QString &offered, const QString &current);
    // The client's own version as recorded in the application.
    static QString ownVersion();

private:
    QPointer<QoviScope> m_scope;
    StateHolder<DesktopUpdaterState> m_state;
    UpdateHttp *m_http;
};

StateHolder<DesktopUpdaterState> &desktopUpdaterProvider(QoviScope &scope);
