#pragma once

#include "platform/desktop_proxy.h"

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class ProgramRunner;

// The current user's Windows Internet Settings proxy, read and written with `reg` and refreshed
// through WinINet from PowerShell. Every program runs through a ProgramRunner; the operations
// hold shared references, so they finish safely even when their engine is gone.
namespace SystemProxy {

extern const QString keyPath;
extern const QString ownServer;
extern const QString refreshScript;

struct ProxyValues {
    QString server;
    QString enable; // "0" or "1"
    bool operator==(const ProxyValues &) const = default;
};

// The user's own values, remembered while the client's proxy is set.
struct Saved {
    std::optional<QString> savedProxyServer;
    std::optional<QString> savedProxyEnable;
    // A Linux desktop's own values, in its mechanism's key order.
    std::optional<QStringList> savedDesktopValues;
};

// Where the proxy is set here: the registry on Windows, else the desktop's own settings.
ProxyMechanism mechanism(const ProgramRunner &runner);
// Shown while connected when no mechanism is known.
QString notSetNote();

// None when the server value is missing or a program fails.
QCoro::Task<std::optional<ProxyValues>> readProxy(std::shared_ptr<ProgramRunner> runner);
// Sets or undoes the client's proxy; the first failing step ends it silently.
QCoro::Task<> apply(std::shared_ptr<ProgramRunner> runner, bool on, std::shared_ptr<Saved> saved);
// Switches off a proxy that still names the client's address.
QCoro::Task<> clearStale(std::shared_ptr<ProgramRunner> runner);
// Runs with a high or system integrity level.
QCoro::Task<bool> isElevated(std::shared_ptr<ProgramRunner> runner);

} // namespace SystemProxy
