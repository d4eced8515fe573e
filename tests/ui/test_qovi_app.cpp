/*
 * Shows the real application window once and checks its title, fixed sizes, frameless flag,
 * colours and centred position. The scope is filled with an in-memory store and loopback endpoints
 * before the window is built from it, and it outlives the window because it is declared first.
 */
#include "app/qovi_app.h"
#include "core/endpoints.h"
#include "core/preference_store.h"
#include "core/qovi_scope.h"

#include <QApplication>
#include <QScreen>
#include <QTest>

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
        // One pixel of slack, since QRect::center() rounds to whole pixels when a side is even.
        QVERIFY(qAbs(window.geometry().center().x() - screen.center().x()) <= 1);
        QVERIFY(qAbs(window.geometry().center().y() - screen.center().y()) <= 1);

        // The first frame starts with the title bar in the panel colour.
        const QImage frame = window.grab().toImage();
        // Read from a rendered grab, so it tests what is painted and not just the palette. Colours
        // are 0xAARRGGBB; the leading FF means opaque.
        QCOMPARE(frame.pixel(5, 5), 0xFF0C111Bu);
    }
};

QTEST_MAIN(TestQoviApp)
#include "test_qovi_app.moc"
