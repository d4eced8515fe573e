#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// Two network namespaces joined by one cable, made for one test program and gone with it: a
// "remote" host (servers, the web) and a "user" host (the client). The user reaches the remote
// host's addresses through its default route, as a machine reaches the internet, not as a
// neighbour on its own network (which the core's TUN routing would leave alone). All addresses are
// from the documentation ranges, which the core does not count as private, and the remote host
// forwards nothing, so no packet leaves the machine. Needs root, as CI has.
class NetLab {
public:
    static constexpr const char *kRemote = "203.0.113.1";
    static constexpr const char *kRemoteAlt = "203.0.113.11"; // a second exit of the remote host
    static constexpr const char *kRemote6 = "2001:db8:113::1";
    // The cable: the user host's own address, what a request that did not go through the tunnel
    // is seen coming from, and the remote end, its gateway.
    static constexpr const char *kUser = "198.51.100.2";
    static constexpr const char *kGateway = "198.51.100.1";
    static constexpr const char *kUser6 = "2001:db8:100::2";
    static constexpr const char *kGateway6 = "2001:db8:100::1";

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
