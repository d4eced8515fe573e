/*
 * Checks the main window's look and where it opens, then runs the checks from its own main. Two
 * data-driven tests call the placement arithmetic directly with made-up free areas, while the
 * others show real windows and read back their geometry. Windows opened one after another are
 * linked through the scope: a place kept in its in-memory store is what the next window built on
 * that scope opens with. Main has to describe the screens before the application object exists,
 * because the platform plugin takes them in at start-up.
 */
#include "app/qovi_app.h"
#include "app/window_placement.h"
#include "core/endpoints.h"
#include "core/preference_store.h"
#include "core/qovi_scope.h"

#include <QApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// The scope comes back by pointer so that a test can keep it alive while several windows are built
// and destroyed on it. All four addresses are replaced by one on the local machine, so a request
// built from them stays on the loopback interface.
std::unique_ptr<QoviScope> quietScope()
{
    auto scope = std::make_unique<QoviScope>();
    scope->place<PreferenceStore>(PreferenceStore::inMemory());
    // The window's start-up update check goes nowhere.
    Endpoints local = Endpoints::defaults();
    local.serviceBase = local.downloadSite = local.ipEchoUrl = local.githubApi = QStringLiteral("http://127.0.0.1:9");
    scope->place<Endpoints>(std::make_unique<Endpoints>(local));
    return scope;
}

} // namespace

class TestQoviApp : public QObject {
    Q_OBJECT
private slots:
    void windowOptions()
    {
        QoviScope scope;
        scope.place<PreferenceStore>(PreferenceStore::inMemory());
        // The window's start-up update check goes nowhere.
        Endpoints local = Endpoints::defaults();
        local.serviceBase = local.downloadSite = local.ipEchoUrl = local.githubApi =
            QStringLiteral("http://127.0.0.1:9");
        scope.place<Endpoints>(std::make_unique<Endpoints>(local));
        QoviApp window(scope);
        window.showCentred();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QCOMPARE(window.windowTitle(), QStringLiteral("QOVI"));
        QCOMPARE(window.size(), QSize(1180, 760));
        QCOMPARE(window.minimumSize(), QSize(940, 640));
        QVERIFY(window.windowFlags().testFlag(Qt::FramelessWindowHint));
        QCOMPARE(window.palette().color(QPalette::Window).rgba(), 0xFF080B12u);
        QVERIFY(window.autoFillBackground());
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        // One pixel of slack is allowed because QRect::center() rounds to whole pixels: an area
        // 1920 wide has its centre at 959, not 959.5, and an odd width rounds differently from an
        // even one.
        QVERIFY(qAbs(window.geometry().center().x() - screen.center().x()) <= 1);
        QVERIFY(qAbs(window.geometry().center().y() - screen.center().y()) <= 1);

        // The first frame starts with the title bar in the panel colour.
        const QImage frame = window.grab().toImage();
        // This colour differs from the window background 0xFF080B12 checked above, so a frame that
        // held only the background fill would fail here.
        QCOMPARE(frame.pixel(5, 5), 0xFF0C111Bu);
    }

    // Free areas in logical pixels: the screen's pixels divided by its scale factor, less a task bar.
    void startPlacement_data()
    {
        QTest::addColumn<QSize>("pixels");
        QTest::addColumn<qreal>("scale");
        QTest::addColumn<int>("taskBar");
        QTest::addColumn<QPoint>("origin");
        QTest::newRow("1920x1080 at 1") << QSize(1920, 1080) << 1.0 << 40 << QPoint(0, 0);
        // 1920x1080 at 1.5 gives 1280x720, and 672 high after the task bar. The start size of
        // 1180x760 is then cut to 1180x672, which still holds the 940x640 minimum.
        QTest::newRow("1920x1080 at 1.5") << QSize(1920, 1080) << 1.5 << 48 << QPoint(0, 0);
        QTest::newRow("1366x768 at 1") << QSize(1366, 768) << 1.0 << 40 << QPoint(0, 0);
        // The tightest row: 1366 / 1.25 = 1092.8 and 768 / 1.25 = 614.4 round down to 1092x614,
        // leaving 1092x574. Here even the minimum height of 640 has to give way to 574.
        QTest::newRow("1366x768 at 1.25") << QSize(1366, 768) << 1.25 << 40 << QPoint(0, 0);
        QTest::newRow("2560x1440 at 2 right of another") << QSize(2560, 1440) << 2.0 << 48 << QPoint(1920, 0);
        // The area runs from y = -800 to -31, so a placement that assumed coordinates start at
        // zero would fall outside it.
        QTest::newRow("1280x800 at 1 above another") << QSize(1280, 800) << 1.0 << 30 << QPoint(0, -800);
    }

    void startPlacement()
    {
        QFETCH(QSize, pixels);
        QFETCH(qreal, scale);
        QFETCH(int, taskBar);
        QFETCH(QPoint, origin);
        const QRect area(origin, QSize(qFloor(pixels.width() / scale), qFloor(pixels.height() / scale) - taskBar));
        const WindowPlacement place =
            WindowPlacement::centred(QoviApp::kInitialSize, QoviApp::kMinimumSize, area);
        QVERIFY2(area.contains(place.geometry), qPrintable(QStringLiteral("%1x%2+%3+%4")
                                                               .arg(place.geometry.width())
                                                               .arg(place.geometry.height())
                                                               .arg(place.geometry.x())
                                                               .arg(place.geometry.y())));
        QCOMPARE(place.geometry.size(), QoviApp::kInitialSize.boundedTo(area.size()));
        // The minimum has to shrink with the area as well. A widget is not allowed to be smaller
        // than its minimum size, so an uncut minimum would push the window back out over the edge.
        QCOMPARE(place.minimum, QoviApp::kMinimumSize.boundedTo(area.size()));
        QVERIFY(place.geometry.size().width() >= place.minimum.width());
        QVERIFY(place.geometry.size().height() >= place.minimum.height());
        QVERIFY(qAbs(place.geometry.center().x() - area.center().x()) <= 1);
        QVERIFY(qAbs(place.geometry.center().y() - area.center().y()) <= 1);
        QVERIFY(!place.maximised);
    }

    // A remembered place that no longer fits is pulled back inside, never above the top edge.
    void restoredPlacement_data()
    {
        QTest::addColumn<QRect>("last");
        QTest::addColumn<QRect>("area");
        QTest::addColumn<QRect>("expected");
        const QRect full(0, 0, 1920, 1040);
        QTest::newRow("fits") << QRect(100, 50, 1000, 700) << full << QRect(100, 50, 1000, 700);
        QTest::newRow("title bar above the top") << QRect(100, -30, 1000, 700) << full << QRect(100, 0, 1000, 700);
        // The right edge would be at 1800 + 1000 = 2800, so x moves back to 1920 - 1000 = 920 and
        // the size is kept.
        QTest::newRow("off the right edge") << QRect(1800, 50, 1000, 700) << full << QRect(920, 50, 1000, 700);
        QTest::newRow("screen gone left") << QRect(-1500, 100, 1200, 800) << full << QRect(0, 100, 1200, 800);
        // The free area wins over the minimum: the height becomes 574 although the minimum asks
        // for 640.
        QTest::newRow("larger than a smaller screen")
            << QRect(0, 0, 1900, 1000) << QRect(0, 0, 1093, 574) << QRect(0, 0, 1093, 574);
        QTest::newRow("smaller than the minimum") << QRect(10, 10, 300, 200) << full << QRect(10, 10, 940, 640);
    }

    void restoredPlacement()
    {
        QFETCH(QRect, last);
        QFETCH(QRect, area);
        QFETCH(QRect, expected);
        WindowPlacement before;
        before.geometry = last;
        before.maximised = true;
        const WindowPlacement after = WindowPlacement::restored(before, QoviApp::kMinimumSize, area);
        QCOMPARE(after.geometry, expected);
        QVERIFY(after.maximised);
    }

    // Size, place and the maximised state come back at the next start; a stored text that is no
    // place opens the window centred.
    void placementRemembered()
    {
        auto scope = quietScope();
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        // Off centre and larger than the minimum, so it can be mistaken neither for the default
        // placement nor for a size that was raised to fit.
        const QRect moved(area.left() + 40, area.top() + 30, 1000, 700);
        {
            QoviApp window(*scope);
            window.showCentred();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            window.setGeometry(moved);
            QTRY_COMPARE(window.geometry(), moved);
            window.hide();
        }
        {
            QoviApp window(*scope);
            window.showCentred();
            QVERIFY(QTest::qWaitForWindowExposed(&window));
            QCOMPARE(window.geometry(), moved);
            window.showMaximized();
            QTRY_VERIFY(window.isMaximized());
            window.hide();
        }
        {
            QoviApp window(*scope);
            window.showCentred();
            QTRY_VERIFY(window.isMaximized());
            // Leaving the maximised state must give the earlier rectangle, which shows that
            // maximising did not overwrite the remembered normal geometry.
            window.showNormal();
            QTRY_COMPARE(window.geometry(), moved);
            window.hide();
        }
        // JSON cut off in the middle replaces the good entry left by the windows above. The size
        // check below then tells the default size from the remembered 1000x700.
        QVERIFY(scope->read<PreferenceStore>().writeText(QStringLiteral("qovi_window"), QStringLiteral("{\"x\":")));
        QoviApp window(*scope);
        window.showCentred();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.size(), QoviApp::kInitialSize.boundedTo(area.size()));
    }

    // A place on a screen that is gone opens on a screen that is there, within its free area.
    void placementOnScreensChanged()
    {
        // Holds only with the screen file written in main; on another platform the count depends
        // on the machine.
        QCOMPARE(QGuiApplication::screens().size(), 2);
        auto scope = quietScope();
        WindowPlacement gone;
        // Both screens end at x = 3286 and y = 1080, so this place touches neither. Its 1100x720
        // fits on either of them, which is why the size must come through unchanged.
        gone.geometry = QRect(5000, 3000, 1100, 720);
        QVERIFY(scope->read<PreferenceStore>().writeText(QStringLiteral("qovi_window"), gone.encode()));
        QoviApp window(*scope);
        window.showCentred();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        bool onScreen = false;
        for (const QScreen *screen : QGuiApplication::screens())
            onScreen = onScreen || screen->availableGeometry().contains(window.geometry());
        QVERIFY(onScreen);
        QCOMPARE(window.size(), QSize(1100, 720));
    }
};

// Two screens of the offscreen platform: a large one (on which the first start centres the
// window at its full start size) and a smaller one to its right.
int main(int argc, char **argv)
{
    // Declared before the application so that it is destroyed after it, and the file stays on disk
    // for the whole run.
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("screens.json"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return 2;
    file.write(R"({"screens": [
        {"name": "big", "x": 0, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96, "dpr": 1},
        {"name": "small", "x": 1920, "y": 0, "width": 1366, "height": 768, "logicalDpi": 96, "dpr": 1}]})");
    file.close();
    // Must happen before QApplication is constructed, since the platform plugin is chosen and
    // given its arguments there. Only the plain value "offscreen" is extended; any other setting
    // is left as it is.
    if (qEnvironmentVariable("QT_QPA_PLATFORM") == QLatin1String("offscreen"))
        qputenv("QT_QPA_PLATFORM", (QStringLiteral("offscreen:configfile=") + config).toUtf8());
    QApplication app(argc, argv);
    TestQoviApp test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_qovi_app.moc"
