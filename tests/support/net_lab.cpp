/*
 * Builds a small network from two Linux network namespaces joined by a virtual cable, and runs
 * programs inside them through the ip tool. The constructor stops at the first step that fails and
 * leaves its message in m_error, so look there before starting programs. Those begun with start
 * are kept in m_procs until the lab is destroyed, and signals gather their output, so it grows
 * only while events or the waits here run. enterUser moves the calling thread itself into the
 * user's side, and the destructor moves it back.
 */
#include "net_lab.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

namespace {

const QString kIp = QStringLiteral("ip");

// Namespaces of earlier runs that died before cleaning up: their process is gone.
void removeOrphans()
{
    static const QRegularExpression own(QStringLiteral("^qv(\\d+)-(remote|user)$"));
    for (const QString &name : QDir(QStringLiteral("/run/netns")).entryList(QDir::Files | QDir::System)) {
        // The process number is in the name: for qv1234-user, signal 0 asks whether process 1234
        // exists without sending it anything. If it does, that run is still going and its
        // namespace stays.
        const auto m = own.match(name);
        if (!m.hasMatch() || ::kill(pid_t(m.captured(1).toInt()), 0) == 0)
            continue;
        QProcess::execute(kIp, {QStringLiteral("netns"), QStringLiteral("del"), name});
        QDir(QStringLiteral("/etc/netns/") + name).removeRecursively();
    }
}

void pump(int ms) { QCoreApplication::processEvents(QEventLoop::AllEvents, ms); }

} // namespace

// Looks through all output gathered so far, so text printed before the call counts too. It waits
// in short slices to let events run, and ends early once the program is gone with nothing left to
// read.
bool NetLab::Proc::waitFor(const QByteArray &text, int ms, bool inErr)
{
    QDeadlineTimer deadline(ms);
    const QByteArray &seen = inErr ? err : out;
    while (!seen.contains(text) && !deadline.hasExpired()) {
        if (process.state() == QProcess::NotRunning && !process.bytesAvailable())
            break;
        process.waitForReadyRead(20);
        pump(5);
    }
    return seen.contains(text);
}

NetLab::NetLab() : m_prefix(QStringLiteral("qv%1").arg(QCoreApplication::applicationPid()))
{
    removeOrphans();
    // Kept so the destructor can come back here after enterUser; close-on-exec keeps it out of the
    // programs started later.
    m_homeNs = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    const QString r = remote(), u = user();
    const QString vr = m_prefix + QLatin1Char('r'), vu = m_prefix + QLatin1Char('u');
    // Names are looked up at the lab's resolvers, never the machine's: the user host at its
    // network's resolver on the gateway, the remote host at its own.
    for (const auto &[ns, resolver] : {std::pair{r, kRemote}, std::pair{u, kGateway}}) {
        // ip netns exec lays the files of this folder over /etc for the program it runs, so they
        // must exist before that. enterUser switches only the network, so the test's own process
        // keeps its usual resolv.conf.
        QDir().mkpath(QStringLiteral("/etc/netns/") + ns);
        QFile resolv(QStringLiteral("/etc/netns/%1/resolv.conf").arg(ns));
        if (resolv.open(QIODevice::WriteOnly))
            resolv.write("nameserver " + QByteArray(resolver) + "\n");
    }
    const bool made =
        sh({QStringLiteral("netns"), QStringLiteral("add"), r}) && sh({QStringLiteral("netns"), QStringLiteral("add"), u}) &&
        sh({QStringLiteral("link"), QStringLiteral("add"), vr, QStringLiteral("netns"), r, QStringLiteral("type"),
            QStringLiteral("veth"), QStringLiteral("peer"), QStringLiteral("name"), vu, QStringLiteral("netns"), u});
    if (!made)
        return;
    auto in = [](const QString &ns, QStringList args) { return QStringList{QStringLiteral("-n"), ns} + args; };
    // Order matters: the default routes come last, because the kernel accepts a gateway only when
    // it can be reached over an interface that is up. nodad skips the duplicate address check,
    // which would hold back the IPv6 addresses at first.
    const QStringList steps[] = {
        in(r, {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")}),
        in(u, {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"), QStringLiteral("up")}),
        // The remote host's own addresses, on its loopback; the cable has addresses of its own.
        in(r, {QStringLiteral("addr"), QStringLiteral("add"), QString::fromLatin1(kRemote) + QStringLiteral("/32"),
               QStringLiteral("dev"), QStringLiteral("lo")}),
        in(r, {QStringLiteral("addr"), QStringLiteral("add"), QString::fromLatin1(kRemoteAlt) + QStringLiteral("/32"),
               QStringLiteral("dev"), QStringLiteral("lo")}),
        in(r, {QStringLiteral("addr"), QStringLiteral("add"), QString::fromLatin1(kRemote6) + QStringLiteral("/128"),
               QStringLiteral("dev"), QStringLiteral("lo")}),
        in(r, {QStringLiteral("addr"), QStringLiteral("add"), QString::fromLatin1(kGateway) + QStringLiteral("/30"),
               QStringLiteral("dev"), vr}),
        in(u, {QStringLiteral("addr"), QStringLiteral("add"), QString::fromLatin1(kUser) + QStringLiteral("/30"),
               QStringLiteral("dev"), vu}),
        in(r, {QStringLiteral("addr"), QStringLiteral("add"), QString::fromLatin1(kGateway6) + QStringLiteral("/64"),
               QStringLiteral("dev"), vr, QStringLiteral("nodad")}),
        in(u, {QStringLiteral("addr"), QStringLiteral("add"), QString::fromLatin1(kUser6) + QStringLiteral("/64"),
               QStringLiteral("dev"), vu, QStringLiteral("nodad")}),
        in(r, {QStringLiteral("link"), QStringLiteral("set"), vr, QStringLiteral("up")}),
        in(u, {QStringLiteral("link"), QStringLiteral("set"), vu, QStringLiteral("up")}),
        // A user's machine has a default route; the remote host forwards nothing, so it ends there.
        in(u, {QStringLiteral("route"), QStringLiteral("add"), QStringLiteral("default"), QStringLiteral("via"),
               QString::fromLatin1(kGateway)}),
        in(u, {QStringLiteral("-6"), QStringLiteral("route"), QStringLiteral("add"), QStringLiteral("default"),
               QStringLiteral("via"), QString::fromLatin1(kGateway6)}),
    };
    for (const QStringList &step : steps)
        if (!sh(step))
            return;
}

NetLab::~NetLab()
{
    // Programs end first and then this thread leaves, because a namespace lives on while something
    // runs in it, even after its name is deleted.
    for (auto &p : m_procs)
        end(p.get(), 3000);
    m_procs.clear();
    if (m_homeNs >= 0) {
        ::setns(m_homeNs, CLONE_NEWNET);
        ::close(m_homeNs);
    }
    // Also runs after a failed construction; deleting a name that was not made just fails, and the
    // result is ignored.
    for (const QString &ns : {remote(), user()}) {
        QProcess::execute(kIp, {QStringLiteral("netns"), QStringLiteral("del"), ns});
        QDir(QStringLiteral("/etc/netns/") + ns).removeRecursively();
    }
}

bool NetLab::sh(const QStringList &args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(kIp, args);
    if (!p.waitForFinished(10000) || p.exitCode() != 0) {
        m_error = QStringLiteral("ip %1: %2").arg(args.join(QLatin1Char(' ')), QString::fromUtf8(p.readAll()).trimmed());
        return false;
    }
    return true;
}

NetLab::Proc *NetLab::start(const QString &ns, const QString &program, const QStringList &args,
                            const QProcessEnvironment &env)
{
    auto proc = std::make_unique<Proc>();
    // The lambdas keep this raw pointer. It stays valid when m_procs takes over the unique_ptr,
    // since the Proc itself doesn't move.
    Proc *p = proc.get();
    QObject::connect(&p->process, &QProcess::readyReadStandardOutput, &p->process,
                     [p] { p->out += p->process.readAllStandardOutput(); });
    QObject::connect(&p->process, &QProcess::readyReadStandardError, &p->process,
                     [p] { p->err += p->process.readAllStandardError(); });
    p->process.setProcessEnvironment(env);
    // `ip netns exec` replaces itself with the program, so the handle is the program's own.
    if (ns.isEmpty())
        p->process.start(program, args);
    else
        p->process.start(kIp, QStringList{QStringLiteral("netns"), QStringLiteral("exec"), ns, program} + args);
    p->process.waitForStarted(10000);
    m_procs.push_back(std::move(proc));
    return p;
}

// Unlike start, this blocks without running events, so a server living in this thread can't answer
// the program meanwhile.
NetLab::Run NetLab::run(const QString &ns, const QString &program, const QStringList &args, int ms,
                        const QProcessEnvironment &env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    if (ns.isEmpty())
        p.start(program, args);
    else
        p.start(kIp, QStringList{QStringLiteral("netns"), QStringLiteral("exec"), ns, program} + args);
    Run r;
    r.finished = p.waitForFinished(ms);
    if (!r.finished) {
        p.kill();
        p.waitForFinished(3000);
    }
    // A program ended by a signal, such as the kill above, has no meaningful exit code, hence -1.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// True if the program was already gone or left within ms of being asked, false if it came to a
// kill. Events run during the wait, so its last output is still gathered.
bool NetLab::end(Proc *proc, int ms)
{
    QProcess &p = proc->process;
    if (p.state() == QProcess::NotRunning)
        return true;
    p.terminate();
    QDeadlineTimer deadline(ms);
    while (p.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        p.waitForFinished(20);
        pump(5);
    }
    if (p.state() == QProcess::NotRunning)
        return true;
    p.kill();
    p.waitForFinished(3000);
    return false;
}

bool NetLab::enterUser()
{
    const QString path = QStringLiteral("/run/netns/") + user();
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Only the calling thread moves, and threads it starts later begin there; threads already
    // running and sockets already open stay where they were. The thread now holds the namespace,
    // so the descriptor can be closed.
    const bool ok = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    return ok;
}
