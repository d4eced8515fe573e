#pragma once

#include "core/state_holder.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

class QoviScope;

// State of the mobile edition's updater. On the desktop it never reports an update.
struct AppUpdateState {
    bool checking = false;
    std::optional<QString> availableVersion;

    bool operator==(const AppUpdateState &) const = default;
};

// The mobile edition's updater. Here its check does nothing; it can only open the mobile
// package's download address in the browser.
class AppUpdater : public QObject {
    Q_OBJECT
public:
    explicit AppUpdater(QoviScope &scope);

    StateHolder<AppUpdateState> &state() { return m_state; }

    QCoro::Task<> check();
    void openInBrowser();
    // The mobile version document's address with its file swapped for the package.
    QString packageUrl() const;

private:
    QPointer<QoviScope> m_scope;
    StateHolder<AppUpdateState> m_state;
};

StateHolder<AppUpdateState> &appUpdaterProvider(QoviScope &scope);
