// Reads the processes of this system through /proc: QOVI_LINUX_ONLY.
// The running programs the picker offers: each executable once, sorted by name, the skipped ones
// and those whose file is gone left out.
#include "platform/running_apps.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

class TestRunningApps : public QObject {
    Q_OBJECT

    std::vector<std::unique_ptr<QProcess>> m_running;

    // The argument keeps a copy of sleep alive for 60 seconds, long enough to be listed. The
    // process is stored even if it failed to start, so m_running owns it either way.
    bool run(const QString &program)
    {
        auto p = std::make_unique<QProcess>();
        p->start(program, {QStringLiteral("60")});
        const bool started = p->waitForStarted(5000);
        m_running.push_back(std::move(p));
        return started;
    }

    static int count(const QList<RunningApp> &apps, const QString &path)
    {
        int n = 0;
        for (const RunningApp &a : apps)
            n += a.path == path ? 1 : 0;
        return n;
    }

private slots:
    // Qt Test calls this after each test function, also after a failed one. Waiting after kill
    // lets each process end before its QProcess is destroyed.
    void cleanup()
    {
        for (const auto &p : m_running) {
            p->kill();
            p->waitForFinished(5000);
        }
        m_running.clear();
    }

    void eachProgramOnceSortedBySkippedAndGoneLeftOut()
    {
        QTemporaryDir dir;
        const QString twice = dir.filePath(QStringLiteral("zz-sleeper"));
        const QString once = dir.filePath(QStringLiteral("AA sleeper"));
        const QString skipped = dir.filePath(QStringLiteral("skipped-sleeper"));
        const QString gone = dir.filePath(QStringLiteral("gone-sleeper"));
        // Copies give four separate executables; links to one file would all lead back to the same
        // program.
        for (const QString &path : {twice, once, skipped, gone})
            QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), path));
        // `twice` is started two times, so two processes share one path and must come back as a
        // single entry.
        for (const QString &path : {twice, twice, once, skipped, gone})
            QVERIFY(run(path));
        // The file goes only after its program has started. Linux lets the process run on, so it
        // is still there to be found but its file is not.
        QVERIFY(QFile::remove(gone));

        const QList<RunningApp> apps = runningApps({skipped});
        QCOMPARE(count(apps, twice), 1);
        QCOMPARE(count(apps, once), 1);
        QCOMPARE(count(apps, skipped), 0);
        QCOMPARE(count(apps, gone), 0);
        QVERIFY(apps.contains(RunningApp{QStringLiteral("AA sleeper"), once}));
        // Other programs of the system are listed too, so only neighbours are compared. Equal
        // names may stand in either order.
        for (qsizetype i = 1; i < apps.size(); ++i)
            QVERIFY2(apps[i - 1].name.compare(apps[i].name, Qt::CaseInsensitive) <= 0, qPrintable(apps[i].name));
    }
};

QTEST_GUILESS_MAIN(TestRunningApps)
#include "test_running_apps.moc"
