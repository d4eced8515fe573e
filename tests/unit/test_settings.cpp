#include "core/boot_values.h"
#include "core/preference_store.h"
#include "core/qovi_scope.h"
#include "features/settings/settings_controller.h"
#include "support/broken_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using Json = nlohmann::ordered_json;

Q_DECLARE_METATYPE(BrokenFolder::Kind)

class TestSettings : public QObject {
    Q_OBJECT
private slots:
    void encodesCompactWithKeysInOrder()
    {
        QoviSettings s;
        s.excludedApps = {QStringLiteral("telegram.exe"), QStringLiteral("Игры.exe")};
        // The comparison is on text, so key order, the lack of spaces and the unescaped Cyrillic
        // letters are all part of the stored format.
        QCOMPARE(s.encode(), QStringLiteral("{\"killSwitch\":true,\"autoConnect\":false,\"tunMode\":false,"
                                            "\"systemProxy\":false,\"closeToTray\":true,\"routing\":true,"
                                            "\"excludedApps\":[\"telegram.exe\",\"Игры.exe\"]}"));
        QCOMPARE(QoviSettings::tryDecode(s.encode()), std::optional<QoviSettings>(s));
    }

    void decodes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("decodes");
        QTest::addColumn<QString>("expected"); // encoding of the result when it decodes

        const QString defaults = QoviSettings{}.encode();
        QTest::newRow("empty object") << "{}" << true << defaults;
        // A null counts as an absent key for the bool and for the list alike.
        QTest::newRow("nulls keep defaults") << R"({"killSwitch":null,"excludedApps":null})" << true << defaults;
        QTest::newRow("extra keys ignored") << R"({"theme":"dark","routing":false})" << true
                                            << QoviSettings{}.copyWith({.routing = false}).encode();
        // Editing the default encoding proves that one key changes and the other six stay.
        QTest::newRow("systemProxy taken") << R"({"systemProxy":true})" << true
                                           << QString(defaults).replace(QStringLiteral("\"systemProxy\":false"),
                                                                        QStringLiteral("\"systemProxy\":true"));
        // List items are converted leniently, 5 becoming "5", while the bool keys below accept
        // real booleans only.
        QTest::newRow("non-text apps become text") << R"({"excludedApps":["a.exe",5]})" << true
                                                   << QoviSettings{}.copyWith({.excludedApps = QStringList{
                                                          QStringLiteral("a.exe"), QStringLiteral("5")}}).encode();
        // One wrong type refuses the whole record: the valid autoConnect beside it is not kept.
        QTest::newRow("string in a bool key") << R"({"autoConnect":true,"tunMode":"yes"})" << false << QString();
        QTest::newRow("number in a bool key") << R"({"routing":1})" << false << QString();
        QTest::newRow("apps not a list") << R"({"excludedApps":"a.exe"})" << false << QString();
        QTest::newRow("array") << "[1,2]" << false << QString();
        QTest::newRow("not json") << "{killSwitch:true" << false << QString();
        QTest::newRow("empty text") << "" << false << QString();
    }
    void decodes()
    {
        QFETCH(QString, text);
        QFETCH(bool, decodes);
        QFETCH(QString, expected);
        const auto decoded = QoviSettings::tryDecode(text);
        QCOMPARE(decoded.has_value(), decodes);
        // Refused rows carry a null expected text, so it is compared only when there is a record.
        if (decoded)
            QCOMPARE(decoded->encode(), expected);
        QVERIFY(!QoviSettings::tryDecode(std::nullopt));
    }

    void copyWithKeepsUnnamedFields()
    {
        // Both fields start away from their defaults, so a copy that reset unnamed fields would
        // show up here.
        QoviSettings s = *QoviSettings::tryDecode(QStringLiteral(R"({"systemProxy":true,"excludedApps":["x"]})"));
        const QoviSettings t = s.copyWith({.tunMode = true, .closeToTray = false});
        QVERIFY(t.tunMode && !t.closeToTray && t.systemProxy && t.killSwitch && t.routing);
        QCOMPARE(t.excludedApps, QStringList(QStringLiteral("x")));
        QVERIFY(!s.tunMode); // the original is untouched
    }

    void controllerStartsFromBootValues()
    {
        QoviScope scope;
        scope.place<PreferenceStore>(PreferenceStore::inMemory());
        // Set before the first read of the provider. The store was given no settings text, so a
        // true autoConnect can only come from here.
        scope.read<BootValues>().bootSettings = QoviSettings{}.copyWith({.autoConnect = true});
        QVERIFY(settingsProvider(scope).value().autoConnect);

        QoviScope fresh;
        fresh.place<PreferenceStore>(PreferenceStore::inMemory());
        QCOMPARE(settingsProvider(fresh).value(), QoviSettings{});
    }

    // The stored text of a corrupt store stays until a setter runs; then it holds the whole
    // record, systemProxy carried along, extra keys dropped.
    void settersPublishThenStore()
    {
        // Declared before the scope, so the folder is removed after the store inside the scope is
        // gone.
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("prefs.ini"));
        const QString stored = QStringLiteral(R"({"systemProxy":true,"routing":false,"extra":1})");
        {
            // The inner block matters: QSettings writes its file on destruction, which must happen
            // before the store opens it.
            QSettings raw(file, QSettings::IniFormat);
            raw.setValue(QStringLiteral("qovi_settings"), stored);
        }
        QoviScope scope;
        scope.place<PreferenceStore>(PreferenceStore::atFile(file));
        restorePreferences(scope.read<PreferenceStore>(), scope.read<BootValues>());
        SettingsController &controller = scope.read<SettingsController>();
        // Restoring and creating the controller rewrite nothing: the extra key is still there.
        QCOMPARE(scope.read<PreferenceStore>().readText(QStringLiteral("qovi_settings")), stored);

        QList<bool> seenTun;
        QObject reader;
        controller.state().watchField(&reader, [](const QoviSettings &s) { return s.tunMode; },
                                      [&seenTun](bool v) { seenTun << v; });
        controller.setTun(true);
        controller.setTun(false);
        controller.setTun(true);
        controller.setKill(false);
        controller.setAuto(true);
        controller.setCloseToTray(false);
        controller.setRouting(true);
        // Three setTun calls give three entries; the starting false and the other four setters add
        // none.
        QCOMPARE(seenTun, QList<bool>({true, false, true}));

        const QString expected = QStringLiteral("{\"killSwitch\":false,\"autoConnect\":true,\"tunMode\":true,"
                                                "\"systemProxy\":true,\"closeToTray\":false,\"routing\":true,"
                                                "\"excludedApps\":[]}");
        // A second store on the same file shows the text is on disk while the first store is still
        // alive.
        QCOMPARE(PreferenceStore::atFile(file)->readText(QStringLiteral("qovi_settings")), expected);
        QCOMPARE(controller.current().encode(), expected);
    }

    // Programs past the tunnel: added by their resolved path, once, in order; removed by the path
    // as stored, also when the file is gone; each change stored at once in the old format.
    void excludedApps()
    {
        QTemporaryDir dir;
        const QString bank = dir.filePath(QString::fromUtf8("Банк клиент/bank"));
        const QString game = dir.filePath(QStringLiteral("game"));
        const QString link = dir.filePath(QStringLiteral("game-link"));
        QVERIFY(QDir().mkpath(QFileInfo(bank).absolutePath()));
        for (const QString &path : {bank, game}) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        QVERIFY(QFile::link(game, link));
        const QString file = dir.filePath(QStringLiteral("prefs.ini"));
        QoviScope scope;
        scope.place<PreferenceStore>(PreferenceStore::atFile(file));
        SettingsController &controller = scope.read<SettingsController>();

        enum Op { add, remove, removeGone };
        struct Step {
            const char *what;
            Op op;
            QString path;
            bool added;
            QStringList after;
        };
        const Step steps[] = {
            {"add a path with a space", add, bank, true, {bank}},
            {"add a link: its target", add, link, true, {bank, game}},
            {"add again", add, game, false, {bank, game}},
            {"add a file that is not there", add, dir.filePath(QStringLiteral("missing")), false, {bank, game}},
            {"remove", remove, bank, false, {game}},
            {"remove what is not listed", remove, bank, false, {game}},
            {"remove a program whose file is gone", removeGone, game, false, {}},
        };
        for (const Step &step : steps) {
            if (step.op == add) {
                QVERIFY2(controller.addExcludedApp(step.path) == step.added, step.what);
            } else {
                if (step.op == removeGone)
                    QVERIFY(QFile::remove(step.path));
                controller.removeExcludedApp(step.path);
            }
            QVERIFY2(controller.current().excludedApps == step.after, step.what);
            const std::optional<QoviSettings> stored =
                QoviSettings::tryDecode(PreferenceStore::atFile(file)->readText(QStringLiteral("qovi_settings")));
            QVERIFY2(stored && stored->excludedApps == step.after, step.what);
        }
    }

    // A store that cannot be written: the change is not made, so the record in memory stays
    // what the next start reads, and the user is told why in the system's words.
    void refusedStoreKeepsTheStoredRecord_data()
    {
        QTest::addColumn<BrokenFolder::Kind>("fault");
        QTest::newRow("a file where the folder goes") << BrokenFolder::Kind::fileInPlace;
        QTest::newRow("read-only folder") << BrokenFolder::Kind::readOnly;
        QTest::newRow("full disk") << BrokenFolder::Kind::full;
    }
    void refusedStoreKeepsTheStoredRecord()
    {
        QFETCH(BrokenFolder::Kind, fault);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("QOVI"));
        const QString file = folder + QStringLiteral("/prefs.ini");
        const QoviSettings stored = QoviSettings{}.copyWith({.routing = true});
        if (fault != BrokenFolder::Kind::fileInPlace)
            QVERIFY(PreferenceStore::atFile(file)->writeText(QStringLiteral("qovi_settings"), stored.encode()));
        BrokenFolder broken(folder, fault);
        QVERIFY2(broken.ready(), qPrintable(broken.failure()));

        QoviScope scope;
        scope.place<PreferenceStore>(PreferenceStore::atFile(file));
        restorePreferences(scope.read<PreferenceStore>(), scope.read<BootValues>());
        QSignalSpy notices(&scope.read<StorageNotices>(), &StorageNotices::failed);
        scope.read<SettingsController>().setRouting(false);
        QCOMPARE(settingsProvider(scope).value(), stored);
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.first().first().toString(),
                 QString::fromUtf8("Не удалось сохранить настройки: ") + broken.reason());
    }
};

QTEST_GUILESS_MAIN(TestSettings)
#include "test_settings.moc"
