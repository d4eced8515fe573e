#include "core/boot_values.h"
#include "core/preference_store.h"
#include "platform/single_instance.h"
#include "support/broken_folder.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

Q_DECLARE_METATYPE(BrokenFolder::Kind)

class TestStartup : public QObject {
    Q_OBJECT
private slots:
    void launchLink_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("link"); // empty: none

        QTest::newRow("no arguments") << QStringList() << QString();
        QTest::newRow("first of two links")
            << QStringList{QStringLiteral("--minimized"), QStringLiteral("dadirara://import/abc"),
                           QStringLiteral("https://sub.example/s/x")}
            << QStringLiteral("dadirara://import/abc");
        // The link comes back exactly as given, spaces and %20 included. The argument " x" before
        // it has no accepted prefix and is passed over.
        QTest::newRow("http kept unchanged") << QStringList{QStringLiteral(" x"), QStringLiteral("http://a b%20c ")}
                                             << QStringLiteral("http://a b%20c ");
        QTest::newRow("upper-case prefix") << QStringList{QStringLiteral("HTTPS://sub.example/s/x")} << QString();
        QTest::newRow("scheme without slashes") << QStringList{QStringLiteral("dadirara:abc")} << QString();
        QTest::newRow("other scheme") << QStringList{QStringLiteral("vless://id@host:443")} << QString();
        QTest::newRow("leading space") << QStringList{QStringLiteral(" https://x")} << QString();
    }
    void launchLink()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, link);
        const auto found = scanLaunchLink(args);
        // Presence is compared first, so found is dereferenced only when it holds a link.
        QCOMPARE(found.has_value(), !link.isEmpty());
        if (found)
            QCOMPARE(*found, link);
    }

    void restore_data()
    {
        QTest::addColumn<QString>("subUrl");   // empty: key absent
        QTest::addColumn<QString>("settings"); // empty: key absent
        QTest::addColumn<bool>("settingsAsList");
        QTest::addColumn<bool>("restoresSettings");

        QTest::newRow("both") << "https://sub.qovi.app/s/tok" << R"({"tunMode":true})" << false << true;
        QTest::newRow("corrupt settings keep the link") << "https://sub.qovi.app/s/tok" << "{oops" << false << false;
        QTest::newRow("settings of the wrong type keep the link") << "tok" << "a" << true << false;
        QTest::newRow("nothing stored") << "" << "" << false << false;
    }
    void restore()
    {
        QFETCH(QString, subUrl);
        QFETCH(QString, settings);
        QFETCH(bool, settingsAsList);
        QFETCH(bool, restoresSettings);
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("prefs.ini"));
        {
            // The inner block ends the life of QSettings, which writes its pending changes to disk
            // before PreferenceStore opens the same path.
            QSettings raw(file, QSettings::IniFormat);
            if (!subUrl.isEmpty())
                raw.setValue(QStringLiteral("qovi_sub_url"), subUrl);
            // Two elements are needed, since an INI list with a single element reads back as a
            // plain string and would not be of the wrong type.
            if (settingsAsList)
                raw.setValue(QStringLiteral("qovi_settings"), QStringList{settings, settings});
            else if (!settings.isEmpty())
                raw.setValue(QStringLiteral("qovi_settings"), settings);
        }
        BootValues boot;
        restorePreferences(*PreferenceStore::atFile(file), boot);
        // value_or folds an absent link into the empty string that the rows use for it. A bad
        // settings value must leave the link in place, as with tok and the list.
        QCOMPARE(boot.bootSubUrl.value_or(QString()), subUrl);
        QCOMPARE(boot.bootSettings.has_value(), restoresSettings);
        if (restoresSettings)
            QVERIFY(boot.bootSettings->tunMode);
    }

    void unreadableStoreGivesNothing()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("prefs.ini"));
        QVERIFY(QDir().mkdir(file)); // a folder where the file should be
        BootValues boot;
        restorePreferences(*PreferenceStore::atFile(file), boot);
        QVERIFY(!boot.bootSubUrl && !boot.bootSettings);
    }

    // A data folder that takes no lock file: the start says why and still admits one client,
    // through the lock in the runtime folder; with that folder refusing too, it starts
    // unguarded, having said so.
    void lockFile_data()
    {
        QTest::addColumn<std::optional<BrokenFolder::Kind>>("fault");
        QTest::addColumn<bool>("runtimeReadOnly");
        QTest::addColumn<bool>("guarded");
        using K = BrokenFolder::Kind;
        QTest::newRow("writable") << std::optional<K>() << false << true;
        QTest::newRow("a file where the data folder goes") << std::optional<K>(K::fileInPlace) << false << true;
        QTest::newRow("read-only data folder") << std::optional<K>(K::readOnly) << false << true;
        QTest::newRow("full disk") << std::optional<K>(K::full) << false << true;
        QTest::newRow("read-only runtime folder only") << std::optional<K>() << true << true;
        QTest::newRow("both folders read-only") << std::optional<K>(K::readOnly) << true << false;
    }
    void lockFile()
    {
        QFETCH(std::optional<BrokenFolder::Kind>, fault);
        QFETCH(bool, runtimeReadOnly);
        QFETCH(bool, guarded);
        QTemporaryDir dir;
        const QString root = dir.filePath(QStringLiteral("QOVI"));
        const QString runtime = dir.filePath(QStringLiteral("runtime"));
        QVERIFY(QDir().mkdir(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
        std::optional<BrokenFolder> data, other;
        if (fault)
            data.emplace(root, *fault);
        else
            QVERIFY(QDir().mkdir(root));
        if (runtimeReadOnly)
            other.emplace(runtime, BrokenFolder::Kind::readOnly);
        QVERIFY(!data || data->ready());
        QVERIFY(!other || other->ready());

        {
            SingleInstance first(root);
            QVERIFY(first.tryLock());
            QCOMPARE(first.lockProblem(),
                     data ? QString::fromUtf8("Не удалось создать файл блокировки: ") + data->reason() : QString());
            QCOMPARE(first.guarded(), guarded);
            SingleInstance second(root);
            QCOMPARE(second.tryLock(), !guarded);
        }
        SingleInstance later(root);
        QVERIFY(later.tryLock());
        qputenv("XDG_RUNTIME_DIR", oldRuntime);
        if (oldRuntime.isEmpty())
            qunsetenv("XDG_RUNTIME_DIR");
    }
};

QTEST_GUILESS_MAIN(TestStartup)
#include "test_startup.moc"
