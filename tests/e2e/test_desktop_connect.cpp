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
        TunnelFixture fx;
        QVERIFY(fx.installCore());
        LocalHttpServer echo;
        echo.route(QStringLiteral("/ip"), LocalHttpServer::Response::text("203.0.113.9\n"));
        QTemporaryDir bin, state;
        QVERIFY(QFile::link(TunnelFixture::toolPath(QStringLiteral("fake_desktop_settings")),
                            bin.filePath(QStringLiteral("gsettings"))));
        const QString user = QStringLiteral("org.gnome.system.proxy mode\t'manual'\n"
                                            "org.gnome.system.proxy.http host\t'corp.example'\n"
                                            "org.gnome.system.proxy.http port\t3128\n");
        QFile settings(state.filePath(QStringLiteral("settings")));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write(user.toUtf8());
        settings.close();

        QProcess cli;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PATH"), bin.path());
        env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), desktop);
        env.insert(QStringLiteral("FAKE_DESKTOP_DIR"), state.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), fx.root() + QStringLiteral("-config"));
        env.insert(QStringLiteral("QOVI_IPECHO_URL"), echo.base() + QStringLiteral("/ip"));
        env.insert(QStringLiteral("QOVI_CHECK_URL"), echo.base() + QStringLiteral("/204"));
        cli.setProcessEnvironment(env);
        QByteArray out, err;
        QObject::connect(&cli, &QProcess::readyReadStandardOutput, &cli, [&] { out += cli.readAllStandardOutput(); });
        QObject::connect(&cli, &QProcess::readyReadStandardError, &cli, [&] { err += cli.readAllStandardError(); });
        cli.start(qEnvironmentVariable("QOVI_BIN_DIR") + QStringLiteral("/qovi-cli"),
                  {QStringLiteral("connect"), kLinks});
        QTRY_VERIFY_WITH_TIMEOUT(out.contains("connected\t00:00:02\t203.0.113.9\t"), 20000);

        const QString during = readText(state.filePath(QStringLiteral("settings")));
        QCOMPARE(during.contains(QStringLiteral("org.gnome.system.proxy.http host\t'127.0.0.1'")), !note);
        QCOMPARE(during.contains(QStringLiteral("org.gnome.system.proxy mode\t'manual'")), true);

        ::kill(pid_t(cli.processId()), SIGINT);
        QDeadlineTimer deadline(15000);
        while (cli.state() != QProcess::NotRunning && !deadline.hasExpired())
            QTest::qWait(20);
        QCOMPARE(cli.state(), QProcess::NotRunning);
        out += cli.readAllStandardOutput();
        err += cli.readAllStandardError();
        QCOMPARE(cli.exitCode(), 0);
        QVERIFY2(out.trimmed().split('\n').last().startsWith("disconnected\t"), out.constData());
        QCOMPARE(QString::fromUtf8(err).count(kNote), note ? 1 : 0);

        // The user's own values are back, whole.
        const QString after = readText(state.filePath(QStringLiteral("settings")));
        for (const QString &line : user.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            QVERIFY2(after.contains(line), qPrintable(after));
        QVERIFY2(!after.contains(QStringLiteral("127.0.0.1")), qPrintable(after));
        if (note)
            QVERIFY(readText(state.filePath(QStringLiteral("log"))).isEmpty());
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
        TunnelFixture fx;
        QVERIFY(fx.installCore());
        LocalHttpServer echo;
        echo.route(QStringLiteral("/ip"), LocalHttpServer::Response::text("203.0.113.9\n"));
        QTemporaryDir bin, state;
        QVERIFY(QFile::link(TunnelFixture::toolPath(QStringLiteral("fake_desktop_settings")),
                            bin.filePath(QStringLiteral("gsettings"))));
        const QString user = QStringLiteral("org.gnome.system.proxy mode\t'manual'\n"
                                            "org.gnome.system.proxy.http host\t'corp.example'\n"
                                            "org.gnome.system.proxy.http port\t3128\n");
        QFile settings(state.filePath(QStringLiteral("settings")));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write(user.toUtf8());
        settings.close();

        QProcess cli;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PATH"), bin.path());
        env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("GNOME"));
        env.insert(QStringLiteral("FAKE_DESKTOP_DIR"), state.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), fx.root() + QStringLiteral("-config"));
        env.insert(QStringLiteral("QOVI_IPECHO_URL"), echo.base() + QStringLiteral("/ip"));
        env.insert(QStringLiteral("FAKE_SINGBOX_MODE"), QStringLiteral("exit-after=1"));
        cli.setProcessEnvironment(env);
        QByteArray out, err;
        QObject::connect(&cli, &QProcess::readyReadStandardOutput, &cli, [&] { out += cli.readAllStandardOutput(); });
        QObject::connect(&cli, &QProcess::readyReadStandardError, &cli, [&] { err += cli.readAllStandardError(); });
        cli.start(qEnvironmentVariable("QOVI_BIN_DIR") + QStringLiteral("/qovi-cli"),
                  {QStringLiteral("connect"), kLinks, QStringLiteral("--kill-switch"), QStringLiteral("on")});
        QTRY_VERIFY_WITH_TIMEOUT(out.contains("\nblocked\t"), 30000);
        QCOMPARE(QString::fromUtf8(err).count(ConnectController::blockedGaveUpText()), 1);
        // The time of the connection went on across the restarts that came up.
        int longest = 0;
        for (const QByteArray &line : out.split('\n'))
            if (line.startsWith("connected\t"))
                longest = qMax(longest, QTime::fromString(QString::fromLatin1(line.split('\t').value(1)), QStringLiteral("hh:mm:ss")).msecsSinceStartOfDay());
        QVERIFY2(longest >= 4000, out.constData());

        // Still running and still holding, seconds later.
        const qsizetype seen = out.count("blocked\t");
        QTest::qWait(2500);
        QCOMPARE(cli.state(), QProcess::Running);
        QVERIFY2(out.count("blocked\t") >= seen + 2, out.constData());
        QVERIFY(readText(state.filePath(QStringLiteral("settings"))).contains(QStringLiteral("org.gnome.system.proxy.http host\t'127.0.0.1'")));

        ::kill(pid_t(cli.processId()), SIGINT);
        QDeadlineTimer deadline(15000);
        while (cli.state() != QProcess::NotRunning && !deadline.hasExpired())
            QTest::qWait(20);
        QCOMPARE(cli.state(), QProcess::NotRunning);
        QCOMPARE(cli.exitCode(), 0);
        const QString after = readText(state.filePath(QStringLiteral("settings")));
        for (const QString &line : user.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
            QVERIFY2(after.contains(line), qPrintable(after));
#endif
    }
};

QTEST_GUILESS_MAIN(TestDesktopConnect)
#include "test_desktop_connect.moc"
