#pragma once

#include "support/lab_servers.h"

#include <QObject>
#include <QTemporaryDir>

#include <memory>

// One user's `qovi-cli connect` on the user host, with a real core installed in its own data
// folder. The test program must already sit on the user host (NetLab::enterUser).
class LabClient {
public:
    LabClient(NetLab &lab, const LabServers &servers, const RealCore &core);
    // A client a failed check left connected ends too, so the next one finds the ports free.
    ~LabClient();

    QString home() const { return m_home.path(); }
    QString dataRoot() const { return m_home.path() + QStringLiteral("/data/QOVI"); }
    QString corePath() const { return dataRoot() + QStringLiteral("/core/sing-box"); }
    QProcessEnvironment env() const { return m_env; }
    // A program and its arguments that `connect` runs qovi-cli through (its arguments follow).
    QStringList wrapper;

    // Starts `qovi-cli connect SOURCE ARGS... --no-routing` and waits for its first "connected"
    // line; false when it ended or did not get there in time (`why` says what it printed).
    bool connect(const QString &source, const QStringList &args = {});
    // The fields of the first "connected" line: status, time, exit address, rates.
    QStringList connectedLine() const;
    // The status lines printed from byte `from` of the output on.
    QList<QStringList> linesFrom(qsizetype from) const;
    qsizetype outputSize() const { return m_cli ? m_cli->out.size() : 0; }
    void pump(int ms);
    // Ctrl-C, as a user ends it: true when it ended cleanly within the bound.
    bool disconnect();
    // SIGKILL, as a crash or the task manager ends it: nothing of the client runs afterwards.
    void kill();
    // What the current qovi-cli wrote to standard error.
    QString errors() const { return m_cli ? QString::fromUtf8(m_cli->err) : QString(); }
    QString why() const;

    // A qovi-cli command run to its end in the same data folder.
    NetLab::Run cli(const QStringList &args, int ms = 60000);
    // Processes running this client's core file, and their ids.
    static int coresRunning(const QString &corePath) { return int(corePids(corePath).size()); }
    static QList<qint64> corePids(const QString &corePath);

private:
    NetLab &m_lab;
    QTemporaryDir m_home;
    QProcessEnvironment m_env;
    NetLab::Proc *m_cli = nullptr;
};

// What a real-traffic test program starts from: a network of its own, the servers on the newest
// real core, and the program itself moved onto the user host.
struct LabSetup {
    QTemporaryDir dir;
    std::unique_ptr<NetLab> lab;
    std::unique_ptr<LabServers> servers;
    // Empty when everything stands, else what failed.
    QString bringUp();
};

// The base of a real-traffic test program: its lab, brought up by initTestCase.
class LabTest : public QObject {
protected:
    LabSetup m_setup;
    NetLab *m_lab = nullptr;
    LabServers *m_servers = nullptr;
    // Empty when the lab stands.
    QString bringUpLab()
    {
        const QString failure = m_setup.bringUp();
        m_lab = m_setup.lab.get();
        m_servers = m_setup.servers.get();
        return failure;
    }
};

// GET through the user host's mixed inbound (or straight, with `proxy` false), by curl.
struct Fetched {
    int exitCode = -1;
    QByteArray body;
};
Fetched curlGet(NetLab &lab, const QString &url, bool proxy, int ms = 15000);
// The port accepts connections on 127.0.0.1 of the host the caller is on.
bool portAccepts(quint16 port);
