#pragma once

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class ProgramRunner;

// Where the current user's proxy setting lives on this machine.
enum class ProxyMechanism {
    none,            // no mechanism the client knows: applications are set by hand
    windowsRegistry, // Internet Settings, through `reg`
    gnome,           // `org.gnome.system.proxy`, through `gsettings`
    kde6,            // `kioslaverc`, through `kwriteconfig6`/`kreadconfig6` and KIO's reparse notice
    kde5,            // the same through `kwriteconfig5`/`kreadconfig5`
};

// The proxy settings of Linux desktops. Every program runs through a ProgramRunner; each
// operation stops at the first step that fails and says so, like the registry steps.
namespace DesktopProxy {

// Chosen from the desktop names of `currentDesktop` (XDG_CURRENT_DESKTOP, colon-separated) and
// the programs the runner can start.
ProxyMechanism choose(const ProgramRunner &runner, const QString &currentDesktop);
// The same for this process's own XDG_CURRENT_DESKTOP.
ProxyMechanism choose(const ProgramRunner &runner);

// The programs of a desktop mechanism, for messages and tests.
QString writeProgram(ProxyMechanism mechanism);
QString readProgram(ProxyMechanism mechanism);

struct SetOutcome {
    bool ok = false;
    // The user's own values, read before anything was written; none when reading failed or the
    // desktop already named the client (a killed run left it there).
    std::optional<QStringList> userValues;
};

// The values the client writes, in the mechanism's key order (the order of userValues).
QStringList ownValues(ProxyMechanism mechanism);

// Runs once the current values are read and before anything is written, with the user's values
// (none when the desktop already names the client); false stops the set there.
using BeforeWriting = std::function<bool(const std::optional<QStringList> &userValues)>;

// Points the desktop at 127.0.0.1:23080, keeping the user's list of hosts without a proxy.
QCoro::Task<SetOutcome> set(std::shared_ptr<ProgramRunner> runner, ProxyMechanism mechanism,
                            BeforeWriting beforeWriting = {});
// Writes the user's values back, or only switches the proxy off when none were remembered.
QCoro::Task<bool> restore(std::shared_ptr<ProgramRunner> runner, ProxyMechanism mechanism,
                          std::optional<QStringList> userValues);

enum class StaleOutcome {
    failed,      // a program failed; nothing is known
    untouched,   // the values are not the client's: they stay
    switchedOff, // they named the client and nothing was kept: the proxy is off
    restored,    // `kept` is back
};
// A proxy left by a run that did not end cleanly. With `kept` (the user's values, written down
// before that run's set), the values come back when the desktop names the client or holds a set
// cut off halfway over them; without it a proxy that names the client is switched off.
QCoro::Task<StaleOutcome> clearStale(std::shared_ptr<ProgramRunner> runner, ProxyMechanism mechanism,
                                     std::optional<QStringList> kept = std::nullopt);

} // namespace DesktopProxy
