// `qovi-cli connect` on a Linux desktop: with a stand-in `gsettings` the proxy is set while
// connected and the user's values are back after Ctrl-C; without a known desktop the connection
// comes up and says once what to set by hand. Binds the core's fixed ports: QOVI_USES_FIXED_PORTS.
#include "features/connect/connect_controller.h"
#include "support/local_http_server.h"
#include "support/tunnel_fixture.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTime>
#include <QtTest>

#include <csignal>

namespace {

const QString kLinks = QStringLiteral("vless://11111111-2222-3333-4444-555555555555@127.0.0.1:443?security=none#one");
const QString kNote =
    QString::fromUtf8("Системный прокси не настроен — укажите 127.0.0.1:23080 в настройках приложений.");

QString readText(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// `qovi-cli connect` with a user whose desktop keeps a corporate proxy in a stand-in `gsettings`.
struct DesktopUser {
    TunnelFixture fx;
    LocalHttpServer echo;
    QTemporaryDir bin, state;
    QProcess cli;
    QByteArray out, err;
    const QString user = QStringLiteral("org.gnome.system.proxy mode\t'manual'\n"
                                        "org.gnome.system.proxy.http host\t'corp.example'\n"
                                        "org.gnome.system.proxy.http port\t3128\n");

    bool start(const QString &desktop, const QStringList &options, const QString &coreMode = QString())
    {
        if (!fx.installCore() ||
            !QFile::link(TunnelFixture::toolPath(QStringLiteral("fake_desktop_settings")), bin.filePath(QStringLiteral("gsettings"))))
            return false;
        echo.route(QStringLiteral("/ip"), LocalHttpServer::Response::text("203.0.113.9\n"));
        QFile settings(state.filePath(QStringLiteral("settings")));
        if (!settings.open(QIODevice::WriteOnly) || settings.write(user.toUtf8()) < 0)
            return false;
        settings.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PATH"), bin.path());
        env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), desktop);
        env.insert(QStringLiteral("FAKE_DESKTOP_DIR"), state.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), fx.root() + QStringLiteral("-config"));
        env.insert(QStringLiteral("QOVI_IPECHO_URL"), echo.base() + QStringLiteral("/ip"));
        env.insert(QStringLiteral("QOVI_CHECK_URL"), echo.base() + QStringLiteral("/204"));
        env.insert(QStringLiteral("FAKE_SINGBOX_MODE"), coreMode);
        cli.setProcessEnvironment(env);
        QObject::connect(&cli, &QProcess::readyReadStandardOutput, &cli, [this] { out += cli.readAllStandardOutput(); });
        QObject::connect(&cli, &QProcess::readyReadStandardError, &cli, [this] { err += cli.readAllStandardError(); });
        cli.start(qEnvironmentVariable("QOVI_BIN_DIR") + QStringLiteral("/qovi-cli"),
                  QStringList{QStringLiteral("connect"), kLinks} + options);
        return cli.waitForStarted(10000);
    }
    QString settings() const { return readText(state.filePath(QStringLiteral("settings"))); }
    // Ctrl-C, and the end within the bound.
    bool interrupt()
    {
        ::kill(pid_t(cli.processId()), SIGINT);
        QDeadlineTimer deadline(15000);
        while (cli.state() != QProcess::NotRunning && !deadline.hasExpired())
            QTest::qWait(20);
        out += cli.readAllStandardOutput();
        err += cli.readAllStandardError();
        return cli.state() == QProcess::NotRunning;
    }
    // Every line of the user's own values is there again.
    bool restored() const
    {
        const QString after = settings();
        for (const QString &line : user.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            if (!after.contains(line))
                return false;
        return true;
    }
};

} // namespace

class TestDesktopConnect : public QObject {
    Q_OBJECT
private slots:
    void connectThenInterrupt_data()
    {
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<bool>("note");
        QTest::newRow("GNOME") << "GNOME" << false;
        QTest::newRow("no desktop") << "" << true;
    }
    void connectThenInterrupt()
    {
#ifdef Q_OS_WIN
        QSKIP("Linux desktops");
#else
        QFETCH(QString, desktop);
        QFETCH(bool, note);
        DesktopUser d;
        QVERIFY(d.start(desktop, {}));
        QTRY_VERIFY_WITH_TIMEOUT(d.out.contains("connected\t00:00:02\t203.0.113.9\t"), 20000);

        const QString during = d.settings();
        QCOMPARE(during.contains(QStringLiteral("org.gnome.system.proxy.http host\t'127.0.0.1'")), !note);
        QCOMPARE(during.contains(QStringLiteral("org.gnome.system.proxy mode\t'manual'")), true);

        QVERIFY(d.interrupt());
        QCOMPARE(d.cli.exitCode(), 0);
        QVERIFY2(d.out.trimmed().split('\n').last().startsWith("disconnected\t"), d.out.constData());
        QCOMPARE(QString::fromUtf8(d.err).count(kNote), note ? 1 : 0);

        // The user's own values are back, whole.
        QVERIFY2(d.restored(), qPrintable(d.settings()));
        QVERIFY2(!d.settings().contains(QStringLiteral("127.0.0.1")), qPrintable(d.settings()));
        if (note)
            QVERIFY(readText(d.state.filePath(QStringLiteral("log"))).isEmpty());
#endif
    }

    // A core that keeps dying with the Kill Switch on: three restarts for the connection, each
    // continuing its time; then the traffic stays held on the dead port, said each second, until
    // Ctrl-C gives the user's proxy back.
    void killSwitchHoldsUntilInterrupted()
    {
#ifdef Q_OS_WIN
        QSKIP("Linux desktops");
#else
        DesktopUser d;
        QVERIFY(d.start(QStringLiteral("GNOME"), {QStringLiteral("--kill-switch"), QStringLiteral("on")},
                        QStringLiteral("exit-after=1")));
        QTRY_VERIFY_WITH_TIMEOUT(d.out.contains("\nblocked\t"), 30000);
        QCOMPARE(QString::fromUtf8(d.err).count(ConnectController::blockedGaveUpText()), 1);
        // The time of the connection went on across the restarts that came up.
        int longest = 0;
        for (const QByteArray &line : d.out.split('\n'))
            if (line.startsWith("connected\t"))
                longest = qMax(longest, QTime::fromString(QString::fromLatin1(line.split('\t').value(1)), QStringLiteral("hh:mm:ss"))
                                            .msecsSinceStartOfDay());
        QVERIFY2(longest >= 4000, d.out.constData());

        // Still running and still holding, seconds later.
        const qsizetype seen = d.out.count("blocked\t");
        QTest::qWait(2500);
        QCOMPARE(d.cli.state(), QProcess::Running);
        QVERIFY2(d.out.count("blocked\t") >= seen + 2, d.out.constData());
        QVERIFY(d.settings().contains(QStringLiteral("org.gnome.system.proxy.http host\t'127.0.0.1'")));

        QVERIFY(d.interrupt());
        QCOMPARE(d.cli.exitCode(), 0);
        QVERIFY2(d.restored(), qPrintable(d.settings()));
#endif
    }
};

QTEST_GUILESS_MAIN(TestDesktopConnect)
#include "test_desktop_connect.moc"
