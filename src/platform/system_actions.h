#pragma once

#include <QString>
#include <QUrl>

#include <memory>

class QoviScope;

// Actions that reach beyond the client's own process: starting a setup program, ending the
// process, opening the browser. Tests place a recording stand-in so nothing starts or quits.
class SystemActions {
public:
    virtual ~SystemActions() = default;

    // Whether the client's own update is a setup program run here (Windows) rather than a page
    // opened in the browser.
    virtual bool runsSetupPrograms() const;
    // Folder that receives a downloaded setup program.
    virtual QString setupFolder() const;
    // Starts `program` without arguments, detached so that it outlives the client.
    virtual bool startDetached(const QString &program);
    // Ends the own process at once, without the orderly quit.
    virtual void endProcess(int exitCode);
    // Opens an http(s) address in the external browser.
    virtual bool openUrl(const QUrl &url);

    static std::unique_ptr<SystemActions> create(QoviScope &);
};
