/*
 * Gives a tunnel test its own data folder and turns what it runs into plain values to compare.
 * While a TunnelFixture lives, XDG_DATA_HOME points into its temporary folder, so it has to exist
 * before the code under test looks that variable up. failureOf() waits for a coroutine and returns
 * its exception as text, and runCoreDirectly() does the like for a process, returning its exit and
 * output.
 */
#include "tunnel_fixture.h"

#include "await_within.h"

#include "data/tunnel/tunnel_engine.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QtTest>

// The old value is read in the initializer list, before the body overwrites the variable for the
// whole process.
TunnelFixture::TunnelFixture() : m_oldXdg(qgetenv("XDG_DATA_HOME"))
{
    qputenv("XDG_DATA_HOME", m_dir.path().toUtf8());
}

TunnelFixture::~TunnelFixture() { qputenv("XDG_DATA_HOME", m_oldXdg); }

QString TunnelFixture::root() const { return m_dir.path() + QStringLiteral("/QOVI"); }
QString TunnelFixture::runDir() const { return root() + QStringLiteral("/run"); }
#ifdef Q_OS_WIN
static const QString kExe = QStringLiteral(".exe");
#else
static const QString kExe;
#endif

QString TunnelFixture::corePath() const { return root() + QStringLiteral("/core/sing-box") + kExe; }

QString TunnelFixture::toolPath(const QString &name)
{
    return qEnvironmentVariable("QOVI_TOOLS_DIR") + QLatin1Char('/') + name + kExe;
}

bool TunnelFixture::installCore() const
{
    QDir().mkpath(root() + QStringLiteral("/core"));
    // QFile::copy refuses to overwrite, so a core left by an earlier call is removed first.
    QFile::remove(corePath());
    return QFile::copy(toolPath(QStringLiteral("fake_singbox")), corePath());
}

QString failureOf(QCoro::Task<> task, std::optional<TunnelFault> *fault, int seconds, std::source_location where)
{
    QString failure;
    std::optional<TunnelFault> kind;
    // The lambda captures nothing: its parameters are kept in the coroutine frame, so a suspended
    // wait does not depend on the closure.
    awaitWithin([](QCoro::Task<> t, QString *f, std::optional<TunnelFault> *k) -> QCoro::Task<> {
        try {
            co_await t;
        } catch (const TunnelException &e) {
            *f = e.message();
            *k = e.fault();
        } catch (const std::exception &e) {
            *f = QStringLiteral("other: ") + QString::fromUtf8(e.what());
        }
    }(std::move(task), &failure, &kind), seconds, "the awaited step", where);
    if (fault)
        *fault = kind;
    return failure;
}

CoreRun runCoreDirectly(const QString &configPath, int ms, const QByteArray &mode)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("FAKE_SINGBOX_MODE"), QString::fromUtf8(mode));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(TunnelFixture::toolPath(QStringLiteral("fake_singbox")),
            QStringList{QStringLiteral("run"), QStringLiteral("-c"), configPath});
    CoreRun r;
    r.finished = p.waitForFinished(ms);
    // The flag keeps the first wait's answer, so a core stopped here still counts as unfinished,
    // with its output collected.
    if (!r.finished) {
        p.terminate();
        p.waitForFinished(3000);
    }
    r.exitCode = p.exitCode();
    r.output = QString::fromUtf8(p.readAll());
    return r;
}
