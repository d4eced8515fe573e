#pragma once

#include "platform/desktop_proxy.h"

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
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

// The user's own Internet Settings values; none where a value was not there at all.
struct RegistryValues {
    std::optional<QString> server; // ProxyServer
    std::optional<QString> bypass; // ProxyOverride: the hosts reached without the proxy
    std::optional<QString> enable; // ProxyEnable, a decimal number
    bool operator==(const RegistryValues &) const = default;
};

// The user's own values, remembered while the client's proxy is set. Before anything is written
// they also go to keptPath(), so that a run killed meanwhile leaves them to the next start.
struct Saved {
    std::optional<RegistryValues> savedRegistry;
    // A Linux desktop's own values, in its mechanism's key order.
    std::optional<QStringList> savedDesktopValues;
};

// The file in the data folder that holds the user's values while the client's proxy is set:
// readable by the user alone, replaced whole, removed once the values are back.
QString keptPath();

// How a set or undo ended. `unavailable`: the system has no proxy mechanism the client knows,
// so nothing was written.
enum class Outcome { applied, failed, unavailable };

// Set, undo and clear sequences of the whole process run one at a time, in the order they were
// asked for, so two of them never interleave on the remembered values.
// Where the proxy is set here: the registry on Windows, else the desktop's own settings.
ProxyMechanism mechanism(const ProgramRunner &runner);
// Shown while connected when no mechanism is known.
QString notSetNote();

// None when the server value is missing or a program fails.
QCoro::Task<std::optional<ProxyValues>> readProxy(std::shared_ptr<ProgramRunner> runner);
// Sets or undoes the client's proxy; the first failing step ends it and leaves what was written.
QCoro::Task<Outcome> apply(std::shared_ptr<ProgramRunner> runner, bool on, std::shared_ptr<Saved> saved);
// Sets the client's proxy for a connection. A failing step undoes what was written; when `keep`
// answers false once everything is written (the connection was overtaken meanwhile), the change is
// undone too, before any other sequence runs. Either way the answer is what the set itself gave.
QCoro::Task<Outcome> setForConnection(std::shared_ptr<ProgramRunner> runner, std::shared_ptr<Saved> saved,
                                      std::function<bool()> keep);
// A proxy left by a run that did not end cleanly: the user's values kept by that run come back,
// or, when none were kept, a proxy that still names the client's address is switched off.
QCoro::Task<> clearStale(std::shared_ptr<ProgramRunner> runner);
// Runs with a high or system integrity level.
QCoro::Task<bool> isElevated(std::shared_ptr<ProgramRunner> runner);

} // namespace SystemProxy
