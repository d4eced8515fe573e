// The build's layer check (cmake/QoviLayerCheck.cmake), run on small trees laid out like src/.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// Each row adds its offending includes to one tree that passes. A reported fault therefore comes
// from the row alone, or from the row together with an include already in the tree.
class TestLayerCheck : public QObject {
    Q_OBJECT

    // "file > include": the file includes the other, written as given; a name without a folder is
    // the file's neighbour. Both files are created.
    static void plant(const QDir &root, const QStringList &lines)
    {
        for (const QString &line : lines) {
            const QStringList parts = line.split(QStringLiteral(" > "));
            const QString from = parts[0];
            // A line without " > " falls back to the file itself, so "tools/x.cpp" creates that
            // one file and writes no include.
            QString to = parts.value(1, from);
            // Only the path on disk gains the folder. "features/f/f_controller.cpp > f_screen.h"
            // creates features/f/f_screen.h, while the include line keeps the bare name.
            if (!to.contains(QLatin1Char('/')))
                to = QFileInfo(from).path() + QLatin1Char('/') + to;
            for (const QString &path : {from, to})
                QVERIFY(root.mkpath(QFileInfo(root.filePath(path)).path()));
            QFile file(root.filePath(from));
            // Appending keeps what earlier lines wrote: features/f/f_controller.cpp has an include
            // from the base tree before some rows give it a second one.
            QVERIFY(file.open(QIODevice::Append));
            if (parts.size() > 1)
                file.write("#include \"" + parts[1].toUtf8() + "\"\n");
            QFile other(root.filePath(to));
            // Opening for append creates the included file if it is absent and leaves its text
            // alone if it was planted before.
            QVERIFY(other.open(QIODevice::Append));
        }
    }

private slots:
    void check_data()
    {
        QTest::addColumn<QStringList>("planted");
        QTest::addColumn<QStringList>("reported"); // empty: the check passes

        // Plants nothing, so it proves that the base tree passes; without that the failing rows
        // would show little.
        QTest::newRow("every layer uses only lower ones") << QStringList() << QStringList();
        QTest::newRow("controller includes its screen")
            << QStringList{QStringLiteral("features/f/f_controller.cpp > features/f/f_screen.h")}
            << QStringList{QStringLiteral("features/f/f_controller.cpp (layer core) includes \"features/f/f_screen.h\" "
                                          "of layer screens")};
        QTest::newRow("core includes the theme")
            << QStringList{QStringLiteral("core/scope.cpp > widgets/theme/theme.h")}
            << QStringList{
                   QStringLiteral("core/scope.cpp (layer core) includes \"widgets/theme/theme.h\" of layer widgets")};
        // The expected texts are fragments sought anywhere in the output, so a row may stop short
        // of the full message.
        QTest::newRow("widget includes a screen")
            << QStringList{QStringLiteral("widgets/orb.h > features/f/f_screen.h")}
            << QStringList{QStringLiteral("widgets/orb.h (layer widgets) includes \"features/f/f_screen.h\"")};
        QTest::newRow("screen includes the shell")
            << QStringList{QStringLiteral("features/f/f_screen.cpp > app/shell.h")}
            << QStringList{
                   QStringLiteral("features/f/f_screen.cpp (layer screens) includes \"app/shell.h\" of layer app")};
        // One include has to yield two texts: the fault itself and the rule for what cli may use.
        QTest::newRow("command line includes a widget")
            << QStringList{QStringLiteral("cli/main.cpp > widgets/orb.h")}
            << QStringList{QStringLiteral("cli/main.cpp (layer cli) includes \"widgets/orb.h\""),
                           QStringLiteral("cli may include only cli core")};
        // The message quotes the include as written, but its layer must come from the neighbouring
        // file it resolves to.
        QTest::newRow("include beside the file")
            << QStringList{QStringLiteral("features/f/f_controller.cpp > f_screen.h")}
            << QStringList{
                   QStringLiteral("features/f/f_controller.cpp (layer core) includes \"f_screen.h\" of layer screens")};
        // The base tree already has features/f/f_controller.cpp including
        // features/g/g_controller.h. The planted include leads back and closes the circle, and
        // both includes behind it must be listed.
        QTest::newRow("two folders in a circle")
            << QStringList{QStringLiteral("features/g/g_controller.cpp > features/f/f_controller.h")}
            << QStringList{
                   QStringLiteral("folders include each other in a circle: features/f -> features/g -> features/f"),
                   QStringLiteral("features/f/f_controller.cpp includes features/g/g_controller.h"),
                   QStringLiteral("features/g/g_controller.cpp includes features/f/f_controller.h")};
        // Closes a longer circle with one include: core to features/f is planted, while features/f
        // to features/g and features/g to core come from the base tree.
        QTest::newRow("three folders in a circle")
            << QStringList{QStringLiteral("core/scope.cpp > features/f/f_model.h")}
            << QStringList{QStringLiteral("in a circle: core -> features/f -> features/g -> core")};
        // The file includes nothing; lying outside the known folders is enough to fail the check.
        QTest::newRow("file of no layer") << QStringList{QStringLiteral("tools/x.cpp")}
                                          << QStringList{QStringLiteral("tools/x.cpp belongs to no layer")};
    }
    void check()
    {
        QFETCH(QStringList, planted);
        QFETCH(QStringList, reported);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QDir root(dir.path());
        // A tree that keeps the layers, with includes the check must leave alone.
        plant(root, {QStringLiteral("core/scope.h"), QStringLiteral("data/d.cpp > core/scope.h"),
                     QStringLiteral("features/f/f_controller.cpp > features/g/g_controller.h"),
                     QStringLiteral("features/g/g_controller.h > core/scope.h"),
                     QStringLiteral("features/f/f_model.h > data/d.h"), QStringLiteral("widgets/theme/theme.h > data/d.h"),
                     QStringLiteral("widgets/orb.h > widgets/theme/theme.h"),
                     QStringLiteral("widgets/orb.cpp > features/g/g_controller.h"),
                     QStringLiteral("features/f/f_screen.cpp > widgets/orb.h"),
                     QStringLiteral("features/f/f_screen.h > f_model.h"),
                     QStringLiteral("app/shell.cpp > features/f/f_screen.h"), QStringLiteral("main.cpp > app/shell.h"),
                     QStringLiteral("cli/main.cpp > features/f/f_model.h")});
        QFile mocAndSystem(root.filePath(QStringLiteral("app/shell.cpp")));
        QVERIFY(mocAndSystem.open(QIODevice::Append));
        // None of these three names a file in the tree: one is a system header, the others are
        // names moc generates.
        mocAndSystem.write("#include <QWidget>\n#include \"shell.moc\"\n#include \"moc_shell.cpp\"\n");
        mocAndSystem.close();
        // Comes after the base tree, so a row adds to its files and replaces nothing.
        plant(root, planted);

        const QString stamp = root.filePath(QStringLiteral("passed.stamp"));
        QProcess cmake;
        // With both channels merged, readAll returns the messages whichever stream CMake wrote
        // them to.
        cmake.setProcessChannelMode(QProcess::MergedChannels);
        // The CMake program and the source folder come from the environment. Without QOVI_CMAKE no
        // process starts and the wait below fails.
        cmake.start(qEnvironmentVariable("QOVI_CMAKE"),
                    {QStringLiteral("-DSOURCE_DIR=") + root.path(), QStringLiteral("-DSTAMP=") + stamp,
                     QStringLiteral("-P"),
                     qEnvironmentVariable("QOVI_SOURCE_DIR") + QStringLiteral("/cmake/QoviLayerCheck.cmake")});
        QVERIFY(cmake.waitForFinished(60000));
        const QString output = QString::fromUtf8(cmake.readAll());
        // The exit code must be zero exactly when the row expects no report, so a fault let
        // through and a false alarm both fail here.
        QVERIFY2((cmake.exitCode() == 0) == reported.isEmpty(), qPrintable(output));
        // The stamp stands for a passed check and must be absent after a failed one.
        QCOMPARE(QFile::exists(stamp), reported.isEmpty());
        for (const QString &text : reported)
            QVERIFY2(output.contains(text), qPrintable(output));
    }
};

QTEST_GUILESS_MAIN(TestLayerCheck)
#include "test_layer_check.moc"
