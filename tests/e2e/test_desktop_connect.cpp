// `qovi-cli connect` on a Linux desktop: on GNOME the proxy is set in the desktop's own settings
// while connected and the user's values are back after Ctrl-C; without a known desktop the
// connection comes up and says once what to set by hand. Binds the core's fixed ports: QOVI_USES_FIXED_PORTS;
// Linux desktops only: QOVI_LINUX_ONLY.
#include "features/connect/connect_controller.h"
#include "support/local_http_server.h"
#include "support/tunnel_fixture.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTime>
#include <QtTest>

#include <csignal>

namespace {

const QString kLinks = QStringLiteral("vless://11111111-2222-3333-4444-555555555555@127.0.0.1:443?security=none#one");
const QString kNote =
    QString::fromUtf8("Укажите в приложениях прокси 127.0.0.1:23080 (HTTP и SOCKS5).");

QString readText(const QString &path)
{
    // A missing file reads as empty text, the same as an empty one. The log check at the end of
    // the test relies on this.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// `qovi-cli connect` with a user whose desktop keeps a corporate proxy: in GNOME's own settings
// (the real gsettings with dconf, on a session bus of the test's own), or in a stand-in
// `gsettings` that logs what it is asked.
struct DesktopUser {
    TunnelFixture fx;
    LocalHttpServer echo;
    QTemporaryDir bin, state;
    QProcess bus, cli;
    QByteArray out, err;
    bool real = false;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The user's values, as `gsettings list-recursively` names them (schema, key, value).
    const QList<QStringList> user = {
        {QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode"), QStringLiteral("'manual'")},
        {QStringLiteral("org.gnome.system.proxy"), QStringLiteral("ignore-hosts"), QStringLiteral("['localhost', '*.corp.example']")},
        {QStringLiteral("org.gnome.system.proxy.http"), QStringLiteral("host"), QStringLiteral("'corp.example'")},
        {QStringLiteral("org.gnome.system.proxy.http"), QStringLiteral("port"), QStringLiteral("3128")},
        {QStringLiteral("org.gnome.system.proxy.https"), QStringLiteral("host"), QStringLiteral("'corp.example'")},
        {QStringLiteral("org.gnome.system.proxy.https"), QStringLiteral("port"), QStringLiteral("3129")},
    };

    ~DesktopUser()
    {
        if (cli.state() != QProcess::NotRunning) {
            cli.kill();
            cli.waitForFinished(3000);
        }
        bus.terminate();
        bus.waitForFinished(3000);
    }
    QString gsettings(const QStringList &args)
    {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("gsettings"), args);
        p.waitForFinished(10000);
        return QString::fromUtf8(p.readAllStandardOutput());
    }
    bool start(const QString &desktop, const QStringList &options, const QString &coreMode = QString())
    {
        if (!fx.installCore())
            return false;
        echo.route(QStringLiteral("/ip"), LocalHttpServer::Response::text("203.0.113.9\n"));
        env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), desktop);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), fx.root() + QStringLiteral("-config"));
        if (real) {
            QDir().mkpath(state.filePath(QStringLiteral("run")));
            QFile::setPermissions(state.filePath(QStringLiteral("run")), QFileDevice::Permissions(0x7000));
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), state.filePath(QStringLiteral("run")));
            env.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("dconf"));
            bus.setProcessEnvironment(env);
            bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                      QStringLiteral("--print-address=1")});
            if (!bus.waitForReadyRead(10000))
                return false;
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(bus.readLine()).trimmed());
            for (const QStringList &v : user)
                gsettings({QStringLiteral("set"), v[0], v[1], v[2]});
        } else {
            if (!QFile::link(TunnelFixture::toolPath(QStringLiteral("fake_desktop_settings")), bin.filePath(QStringLiteral("gsettings"))))
                return false;
            QFile settings(state.filePath(QStringLiteral("settings")));
            if (!settings.open(QIODevice::WriteOnly))
                return false;
            for (const QStringList &v : user)
                settings.write((v[0] + QLatin1Char(' ') + v[1] + QLatin1Char('\t') + v[2] + QLatin1Char('\n')).toUtf8());
            settings.close();
            env.insert(QStringLiteral("PATH"), bin.path());
            env.insert(QStringLiteral("FAKE_DESKTOP_DIR"), state.path());
        }
        QProcessEnvironment cliEnv = env;
        cliEnv.insert(QStringLiteral("QOVI_IPECHO_URL"), echo.base() + QStringLiteral("/ip"));
        cliEnv.insert(QStringLiteral("QOVI_CHECK_URL"), echo.base() + QStringLiteral("/204"));
        cliEnv.insert(QStringLiteral("FAKE_SINGBOX_MODE"), coreMode);
        cli.setProcessEnvironment(cliEnv);
        QObject::connect(&cli, &QProcess::readyReadStandardOutput, &cli, [this] { out += cli.readAllStandardOutput(); });
        QObject::connect(&cli, &QProcess::readyReadStandardError, &cli, [this] { err += cli.readAllStandardError(); });
        cli.start(qEnvironmentVariable("QOVI_BIN_DIR") + QStringLiteral("/qovi-cli"),
                  QStringList{QStringLiteral("connect"), kLinks} + options);
        return cli.waitForStarted(10000);
    }
    // The desktop's proxy values now, one "SCHEMA KEY<TAB>VALUE" a line.
    QString settings()
    {
        if (!real)
            return readText(state.filePath(QStringLiteral("settings")));
        QString lines;
        for (const QString &schema : {QStringLiteral("org.gnome.system.proxy"), QStringLiteral("org.gnome.system.proxy.http"),
                                      QStringLiteral("org.gnome.system.proxy.https"), QStringLiteral("org.gnome.system.proxy.socks")})
            for (const QString &line : gsettings({QStringLiteral("list-keys"), schema}).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
                lines += schema + QLatin1Char(' ') + line + QLatin1Char('\t') +
                         gsettings({QStringLiteral("get"), schema, line}).trimmed() + QLatin1Char('\n');
        return lines;
    }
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
    // Every one of the user's own values is there again.
    bool restored()
    {
        const QString after = settings();
        for (const QStringList &v : user)
            if (!after.contains(v[0] + QLatin1Char(' ') + v[1] + QLatin1Char('\t') + v[2] + QLatin1Char('\n')))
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
        QTest::addColumn<bool>("real");
        QTest::newRow("GNOME, its own settings") << "GNOME" << false << true;
        QTest::newRow("no desktop") << "" << true << false;
    }
    void connectThenInterrupt()
    {
        QFETCH(QString, desktop);
        QFETCH(bool, note);
        QFETCH(bool, real);
        DesktopUser d;
        d.real = real;
        QVERIFY(d.start(desktop, {}));
        QTRY_VERIFY_WITH_TIMEOUT(d.out.contains("connected\t00:00:02\t203.0.113.9\t"), 20000);

        // The client's port for every kind of traffic, or nothing changed at all.
        const QString during = d.settings();
        for (const char *kind : {"http", "https", "socks"}) {
            const QString schema = QStringLiteral("org.gnome.system.proxy.") + QLatin1String(kind);
            QCOMPARE(during.contains(schema + QStringLiteral(" host\t'127.0.0.1'\n")), !note);
            QCOMPARE(during.contains(schema + QStringLiteral(" port\t23080\n")), !note);
        }
        QVERIFY(during.contains(QStringLiteral("org.gnome.system.proxy mode\t'manual'\n")));

        QVERIFY(d.interrupt());
        QCOMPARE(d.cli.exitCode(), 0);
        QVERIFY2(d.out.trimmed().split('\n').last().startsWith("disconnected\t"), d.out.constData());
        QCOMPARE(QString::fromUtf8(d.err).count(kNote), note ? 1 : 0);

        // The user's own values are back, whole.
        QVERIFY2(d.restored(), qPrintable(d.settings()));
        QVERIFY2(!d.settings().contains(QStringLiteral("127.0.0.1")), qPrintable(d.settings()));
        if (note)
            QVERIFY(readText(d.state.filePath(QStringLiteral("log"))).isEmpty());
    }

    // A core that keeps dying with the Kill Switch on: three restarts for the connection, each
    // continuing its time; then the traffic stays held on the dead port, said each second, until
    // Ctrl-C gives the user's proxy back.
    void killSwitchHoldsUntilInterrupted()
    {
        DesktopUser d;
        d.real = true;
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
        QVERIFY(d.settings().contains(QStringLiteral("org.gnome.system.proxy.http host\t'127.0.0.1'\n")));

        QVERIFY(d.interrupt());
        QCOMPARE(d.cli.exitCode(), 0);
        QVERIFY2(d.restored(), qPrintable(d.settings()));
    }
};

QTEST_GUILESS_MAIN(TestDesktopConnect)
#include "test_desktop_connect.moc"
