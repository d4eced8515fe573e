#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// Two network namespaces joined by one cable, made for one test program and gone with it: a
// "remote" host (servers, the web) and a "user" host (the client). Their addresses are from the
// documentation ranges, which the core does not count as private, and nothing routes beyond the
// pair, so no packet leaves the machine. Needs root, as CI has.
class NetLab {
public:
    static constexpr const char *kRemote = "203.0.113.1";
    static constexpr const char *kRemoteAlt = "203.0.113.11"; // a second exit of the remote host
    static constexpr const char *kUser = "203.0.113.2";
    static constexpr const char *kRemote6 = "2001:db8:113::1";
    static constexpr const char *kUser6 = "2001:db8:113::2";

    NetLab();
    ~NetLab();
    NetLab(const NetLab &) = delete;
    NetLab &operator=(const NetLab &) = delete;

    // Empty when the lab stands, else what failed.
    QString error() const { return m_error; }
    QString remote() const { return m_prefix + QStringLiteral("-remote"); }
    QString user() const { return m_prefix + QStringLiteral("-user"); }

    // A process of one host, read into `out` and `err` as it writes; ended with the lab.
    struct Proc {
        QProcess process;
        QByteArray out;
        QByteArray err;
        bool waitFor(const QByteArray &text, int ms, bool inErr = false);
    };
    // Empty `ns`: the namespace the caller is in.
    Proc *start(const QString &ns, const QString &program, const QStringList &args,
                const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());
    struct Run {
        bool finished = false;
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
    };
    Run run(const QString &ns, const QString &program, const QStringList &args, int ms = 30000,
            const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment());
    // Ends one process started by the lab (SIGTERM, then SIGKILL after `ms`).
    static bool end(Proc *proc, int ms = 5000);

    // Moves this process's main thread, and every child and thread it makes from now on, onto
    // the user host, so that a test's own client and sockets sit where a user's would.
    bool enterUser();

private:
    bool sh(const QStringList &args);

    QString m_prefix;
    QString m_error;
    int m_homeNs = -1;
    std::vector<std::unique_ptr<Proc>> m_procs;
};
