/*
 * Checks where the client puts its data: which base folder wins, how folders are created and what
 * is said when that fails. Most tests hand rootFor a made-up environment and a program folder
 * inside one temporary directory, so the user's real folders stay out of it. That directory is
 * shared by all tests, and init() empties it before each of them. The last test sets the process's
 * own environment instead, because root() and the functions built on it take no arguments.
 */
#include "core/paths.h"
#include "support/broken_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The lambda owns a copy of the map, so it stays valid after the caller's temporary is gone. A
// name not in the map gives a null string, as an unset variable would.
QoviPaths::EnvLookup envOf(QMap<QString, QString> vars)
{
    return [vars](const char *name) { return vars.value(QString::fromLatin1(name)); };
}

void touch(const QString &path)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
}

} // namespace

// Lets the enum travel through the test's data column and QFETCH; the macro has to stand outside
// any namespace.
Q_DECLARE_METATYPE(BrokenFolder::Kind)

class TestPaths : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_tmp;
    QString exeDir() const { return m_tmp.filePath(QStringLiteral("app")); }
    QString dataHome() const { return m_tmp.filePath(QStringLiteral("data")); }

private slots:
    void init()
    {
        // This deletes the temporary directory itself too; the mkpath below brings it back
        // together with the program folder. A portable.flag left by one test would otherwise
        // change the next.
        QDir(m_tmp.path()).removeRecursively();
        QVERIFY(QDir().mkpath(exeDir()));
    }

    void perUserFolderIsCreatedPrivate()
    {
        const QString root = QoviPaths::rootFor(exeDir(), envOf({{QStringLiteral("XDG_DATA_HOME"), dataHome()}}));
        QCOMPARE(root, QDir::toNativeSeparators(dataHome() + QStringLiteral("/QOVI")));
        QVERIFY(QFileInfo(root).isDir());
#ifndef Q_OS_WIN
        // Folders made by the client are the user's alone, parents included.
        for (const QString &dir : {root, dataHome()})
            QCOMPARE(QFileInfo(dir).permissions()
                         & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
                            | QFile::WriteOther | QFile::ExeOther),
                     QFile::Permissions());
#endif
    }

    void homeIsTheFallbackBase()
    {
        const QString home = m_tmp.filePath(QStringLiteral("home"));
        QDir().mkpath(home);
        // XDG_DATA_HOME is not in this map, so the base is built from HOME as .local/share.
        QCOMPARE(QoviPaths::rootFor(exeDir(), envOf({{QStringLiteral("HOME"), home}})),
                 QDir::toNativeSeparators(home + QStringLiteral("/.local/share/QOVI")));
    }

    void portableFlagWinsOverTheUserFolder()
    {
        touch(exeDir() + QStringLiteral("/portable.flag"));
        const QString root = QoviPaths::rootFor(exeDir(), envOf({{QStringLiteral("XDG_DATA_HOME"), dataHome()}}));
        QCOMPARE(root, QDir::toNativeSeparators(exeDir() + QStringLiteral("/qovi-data")));
        QVERIFY(QFileInfo(root).isDir());
        // The losing base must not be created as a side effect of choosing.
        QVERIFY(!QFileInfo::exists(dataHome()));
    }

    void uncreatablePortableFolderFallsBack()
    {
        touch(exeDir() + QStringLiteral("/portable.flag"));
        touch(exeDir() + QStringLiteral("/qovi-data")); // a file in the way: the folder cannot be made
        const QString root = QoviPaths::rootFor(exeDir(), envOf({{QStringLiteral("XDG_DATA_HOME"), dataHome()}}));
        QCOMPARE(root, QDir::toNativeSeparators(dataHome() + QStringLiteral("/QOVI")));
    }

    // A folder that cannot be made says why in the system's words, for what the user is told.
    void uncreatableFolderSaysWhy_data()
    {
        QTest::addColumn<BrokenFolder::Kind>("fault");
        QTest::newRow("a file in the way") << BrokenFolder::Kind::fileInPlace;
        QTest::newRow("read-only parent") << BrokenFolder::Kind::readOnly;
    }
    void uncreatableFolderSaysWhy()
    {
        QFETCH(BrokenFolder::Kind, fault);
        // The fault sits at this folder, and both calls below ask for something beneath it.
        const QString base = m_tmp.filePath(QStringLiteral("blocked"));
        BrokenFolder broken(base, fault);
        QVERIFY2(broken.ready(), qPrintable(broken.failure()));
        QString reason;
        // The path lies two levels below the fault, yet the reason must still be the system's own
        // for the broken folder.
        QVERIFY(!QoviPaths::makePrivatePath(base + QStringLiteral("/QOVI/run"), &reason));
        QCOMPARE(reason, broken.reason());
        // rootFor has no reason parameter and throws instead; its message must end in a colon and
        // the same words. Without an exception QFAIL ends the test.
        try {
            QoviPaths::rootFor(exeDir(), envOf({{QStringLiteral("XDG_DATA_HOME"), base}}));
            QFAIL("no exception");
        } catch (const std::runtime_error &e) {
            QVERIFY2(QString::fromUtf8(e.what()).endsWith(QStringLiteral(": ") + broken.reason()), e.what());
        }
    }

    void subFoldersAndManifestFollowTheEnvironment()
    {
        qputenv("XDG_DATA_HOME", dataHome().toLocal8Bit());
        const QString root = QDir::toNativeSeparators(dataHome() + QStringLiteral("/QOVI"));
        QCOMPARE(QoviPaths::root(), root);
        QCOMPARE(QoviPaths::core(), QDir::toNativeSeparators(root + QStringLiteral("/core")));
        QCOMPARE(QoviPaths::geo(), QDir::toNativeSeparators(root + QStringLiteral("/geo")));
        // sub() creates the folder it names, unlike installedManifest() below, which gives a path
        // and leaves the file unmade.
        QVERIFY(QFileInfo(QoviPaths::sub(QStringLiteral("run"))).isDir());
        const QString manifest = QoviPaths::installedManifest();
        QCOMPARE(manifest, QDir::toNativeSeparators(root + QStringLiteral("/installed.json")));
        QVERIFY(!QFileInfo::exists(manifest));

        // Nothing is cached: a new base is used at the next call.
        const QString other = m_tmp.filePath(QStringLiteral("other"));
        qputenv("XDG_DATA_HOME", other.toLocal8Bit());
        QCOMPARE(QoviPaths::root(), QDir::toNativeSeparators(other + QStringLiteral("/QOVI")));
        // The variable belongs to the whole process and would outlast this test.
        qunsetenv("XDG_DATA_HOME");
    }
};

QTEST_GUILESS_MAIN(TestPaths)
#include "test_paths.moc"
