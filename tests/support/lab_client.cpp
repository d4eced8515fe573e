/*
 * Drives one qovi-cli process from its start to its end and reads its state from the tab-separated
 * lines it prints. connect() starts it and pumps until a "connected" line turns up, disconnect()
 * and kill() end it, and why() gathers the output and the core's log for a failure message. The
 * waits go through pump(), which takes in the client's output and keeps this program's own events
 * running. LabSetup and the free functions supply the network and the probes around it.
 */
#include "lab_client.h"

#include "core/endpoints.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTcpSocket>

#include <csignal>

// m_home is declared before m_env, so the temporary folder exists by the time the environment is
// built from its path.
LabClient::LabClient(NetLab &lab, const LabServers &servers, const RealCore &core)
    : m_lab(lab), m_env(servers.clientEnv(m_home.path()))
{
    QDir().mkpath(dataRoot() + QStringLiteral("/core"));
    QFile::copy(core.path, corePath());
}

LabClient::~LabClient()
{
    // The clean way comes first, and NetLab::end follows only if that fails. The core is a process
    // of its own, so its end is awaited separately.
    if (m_cli && m_cli->process.state() != QProcess::NotRunning && !disconnect())
        NetLab::end(m_cli, 3000);
    QDeadlineTimer deadline(5000);
    while (coresRunning(corePath()) > 0 && !deadline.hasExpired())
        pump(50);
}

bool LabClient::connect(const QString &source, const QStringList &args)
{
    QStringList command = wrapper;
    command << qEnvironmentVariable("QOVI_BIN_DIR") + QStringLiteral("/qovi-cli") << QStringLiteral("connect") << source
            << QStringLiteral("--no-routing") << args;
    m_cli = m_lab.start(QString(), command.takeFirst(), command, m_env);
    // The client ending early stops the wait as well, so a failed start does not use up the 40
    // seconds.
    QDeadlineTimer deadline(40000);
    while (connectedLine().isEmpty() && !deadline.hasExpired() && m_cli->process.state() != QProcess::NotRunning)
        pump(20);
    return !connectedLine().isEmpty();
}

QList<QStringList> LabClient::linesFrom(qsizetype from) const
{
    QList<QStringList> lines;
    if (!m_cli)
        return lines;
    // `from` is a byte offset, such as an outputSize() noted earlier, which limits the result to
    // what was printed since. Skipping empty pieces drops the one after the last newline.
    for (const QByteArray &line : m_cli->out.mid(from).split('\n'))
        if (!line.isEmpty())
            lines.append(QString::fromUtf8(line).split(QLatin1Char('\t')));
    return lines;
}

QStringList LabClient::connectedLine() const
{
    for (const QStringList &fields : linesFrom(0))
        if (fields.value(0) == QLatin1String("connected"))
            return fields;
    return {};
}

void LabClient::pump(int ms)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        if (m_cli)
            m_cli->process.waitForReadyRead(20);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

bool LabClient::disconnect()
{
    // QProcess gives 0 as the id of a process that is not running, and a signal to 0 would reach
    // the whole process group, this test program included.
    if (!m_cli || m_cli->process.state() == QProcess::NotRunning)
        return false;
    ::kill(pid_t(m_cli->process.processId()), SIGINT);
    QDeadlineTimer deadline(15000);
    while (m_cli->process.state() != QProcess::NotRunning && !deadline.hasExpired())
        pump(20);
    // Takes what QProcess still holds after the exit, so that the last line is there to be
    // checked.
    m_cli->out += m_cli->process.readAllStandardOutput();
    const QList<QStringList> lines = linesFrom(0);
    return m_cli->process.state() == QProcess::NotRunning && m_cli->process.exitCode() == 0 && !lines.isEmpty() &&
           lines.last().value(0) == QLatin1String("disconnected");
}

void LabClient::kill()
{
    if (!m_cli || m_cli->process.state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(m_cli->process.processId()), SIGKILL);
    m_cli->process.waitForFinished(5000);
}

QString LabClient::why() const
{
    if (!m_cli)
        return QStringLiteral("not started");
    QFile log(dataRoot() + QStringLiteral("/run/singbox.log"));
    const QByteArray coreLog = log.open(QIODevice::ReadOnly) ? log.readAll().right(2000) : QByteArray("(no log)");
    const QString state = m_cli->process.state() == QProcess::NotRunning
                              ? QStringLiteral("ended with %1").arg(m_cli->process.exitCode())
                              : QStringLiteral("running");
    return QStringLiteral("qovi-cli %1\nstdout: %2\nstderr: %3\ncore log: %4")
        .arg(state, QString::fromUtf8(m_cli->out.right(1500)), QString::fromUtf8(m_cli->err), QString::fromUtf8(coreLog));
}

NetLab::Run LabClient::cli(const QStringList &args, int ms)
{
    return m_lab.run(QString(), qEnvironmentVariable("QOVI_BIN_DIR") + QStringLiteral("/qovi-cli"), args, ms, m_env);
}

QList<qint64> LabClient::corePids(const QString &corePath)
{
    // The exe link in /proc holds the resolved path, so the core's path is resolved too. A missing
    // file gives an empty target, and the check for an empty exe keeps processes with unreadable
    // links from matching it.
    const QString target = QFileInfo(corePath).canonicalFilePath();
    QList<qint64> pids;
    for (const QString &pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
        if (!exe.isEmpty() && exe == target)
            pids << pid.toLongLong();
    }
    return pids;
}

// The order matters: the servers are started through the lab, and the program moves onto the user
// host only once they run.
QString LabSetup::bringUp()
{
    lab = std::make_unique<NetLab>();
    if (!lab->error().isEmpty())
        return lab->error();
    servers = std::make_unique<LabServers>(*lab, RealCores::newest(), dir.path());
    if (!servers->error().isEmpty())
        return servers->error();
    return lab->enterUser() ? QString() : QStringLiteral("cannot move onto the user host");
}

Fetched curlGet(NetLab &lab, const QString &url, bool proxy, int ms)
{
    // Whole seconds, so `ms` should be at least 1000: anything less becomes 0, which curl takes as
    // no limit. The runner waits 5 seconds longer, so that curl reports its own timeout first.
    QStringList args = {QStringLiteral("-sS"), QStringLiteral("--max-time"), QString::number(ms / 1000)};
    if (proxy)
        args << QStringLiteral("-x") << QStringLiteral("http://127.0.0.1:%1").arg(kMixedPort);
    else
        args << QStringLiteral("--noproxy") << QStringLiteral("*");
    const NetLab::Run r = lab.run(QString(), QStringLiteral("curl"), args << url, ms + 5000);
    return {r.exitCode, r.out};
}

bool portAccepts(quint16 port)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    const bool open = s.waitForConnected(1000);
    s.abort();
    return open;
}
