/*
 * Runs the profile page, the import dialog and the onboarding page as live widgets over a scope
 * with an in-memory preference store and local endpoints. makeScope() has to come first, since the
 * providers, controllers and screens all work through that scope. A test puts state in by
 * publishing a ProfileState or by importing through the controller or the dialog, then reads the
 * outcome from the widgets, the snack bar, the clipboard or the stored `qovi_sub_url`. The widgets
 * are locals of each test, so they are destroyed before cleanup() drops the scope they refer to.
 */
#include "core/endpoints.h"
#include "core/preference_store.h"
#include "core/qovi_scope.h"
#include "core/russian_text.h"
#include "features/onboarding/onboarding_screen.h"
#include "features/profile/import_dialog.h"
#include "features/profile/profile_controller.h"
#include "features/profile/profile_screen.h"
#include "features/connect/connect_controller.h"
#include "support/await_within.h"
#include "support/local_http_server.h"
#include "support/stub_engine.h"
#include "widgets/overlay_dialog.h"
#include "ui/frame_standin.h"
#include "widgets/page_chrome.h"
#include "widgets/snack_bar.h"
#include "widgets/theme/qovi_theme.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

class TestProfileScreens : public QObject {
    Q_OBJECT

    std::unique_ptr<QoviScope> m_scope;
    // Owned by m_scope and set anew by makeScope(); cleanup() clears it before the scope goes.
    PreferenceStore *m_store = nullptr;

    // Tests that need answers pass the base of their own LocalHttpServer; the others keep the
    // loopback default. The store and the endpoints are placed before the scope is handed out, so
    // whatever a test reads from it later finds them there.
    QoviScope &makeScope(const QString &serviceBase = QStringLiteral("http://127.0.0.1:9"))
    {
        m_scope = std::make_unique<QoviScope>();
        m_store = &m_scope->place<PreferenceStore>(PreferenceStore::inMemory());
        m_scope->place<Endpoints>(std::make_unique<Endpoints>(localEndpoints(serviceBase)));
        keepServersLocal(*m_scope);
        return *m_scope;
    }

    // A signed-in profile with usage, limit and expiry left at their defaults, so each test sets
    // only the fields it is about.
    static ProfileState service()
    {
        ProfileState p;
        p.signedIn = true;
        p.displayName = QStringLiteral("id a1b2c3d4");
        p.plan = QStringLiteral("Premium");
        p.subUrl = QStringLiteral("https://qovi.example/s/demo-token");
        return p;
    }

    // Requests of the profile (the server list asks the same link as "sing-box").
    static int profileRequests(const LocalHttpServer &server)
    {
        // Counts by exact user agent, each match adding 1, so the server list's requests to the
        // same path do not spoil the number.
        int n = 0;
        for (const LocalHttpServer::Request &r : server.requestsTo(QStringLiteral("/s/tok")))
            n += r.header("user-agent") == "QOVI";
        return n;
    }

    static void tap(QWidget *w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }

private slots:
    // Runs before every test and every data row, unlike initTestCase(), which runs once.
    void init() { QoviTheme::dark(*qApp); }
    void cleanup()
    {
        m_store = nullptr;
        m_scope.reset();
    }

    void date_data()
    {
        QTest::addColumn<QDateTime>("date");
        QTest::addColumn<QString>("text");
        QTest::newRow("5 March 2026") << QDateTime(QDate(2026, 3, 5), QTime(10, 0)) << QStringLiteral("05.03.2026");
        QTest::newRow("31 December") << QDateTime(QDate(2027, 12, 31), QTime(23, 59)) << QStringLiteral("31.12.2027");
        // Day and month are padded to two digits but the year is not: Qt's "yyyy" would give 0987
        // here.
        QTest::newRow("year 987") << QDateTime(QDate(987, 1, 9), QTime(0, 0)) << QStringLiteral("09.01.987");
    }
    void date()
    {
        QFETCH(QDateTime, date);
        QFETCH(QString, text);
        QCOMPARE(ProfileScreen::dateText(date), text);
    }

    void figures_data()
    {
        QTest::addColumn<double>("used");
        QTest::addColumn<double>("total");
        QTest::addColumn<int>("expiryDays"); // -1000: no expiry
        QTest::addColumn<QString>("traffic");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("days");
        // A total of 0 means no limit: only the used amount is shown, to one decimal (3.46 becomes
        // 3.5), and the caption drops its second half.
        QTest::newRow("no limit, no expiry") << 3.46 << 0.0 << -1000 << QString::fromUtf8("3.5 ГБ")
                                             << QString::fromUtf8("Трафик") << QString::fromUtf8("∞");
        QTest::newRow("limit 100") << 12.34 << 100.0 << 10 << QString::fromUtf8("12.3 / 100 ГБ")
                                   << QString::fromUtf8("Трафик · из лимита") << QString::fromUtf8("10 дн");
        // The limit is rounded to a whole number, so 99.6 reads 100 here and 107.4 reads 107 in
        // the next row.
        QTest::newRow("limit rounds up") << 0.0 << 99.6 << 1 << QString::fromUtf8("0.0 / 100 ГБ")
                                         << QString::fromUtf8("Трафик · из лимита") << QString::fromUtf8("1 дн");
        // An expiry three days in the past shows 0 days, not a negative count.
        QTest::newRow("limit rounds down, expired")
            << 1.0 << 107.4 << -3 << QString::fromUtf8("1.0 / 107 ГБ") << QString::fromUtf8("Трафик · из лимита")
            << QString::fromUtf8("0 дн");
    }
    void figures()
    {
        QFETCH(double, used);
        QFETCH(double, total);
        QFETCH(int, expiryDays);
        QFETCH(QString, traffic);
        QFETCH(QString, caption);
        QFETCH(QString, days);
        makeScope();
        ProfileState p = service();
        p.usedGb = used;
        p.totalGb = total;
        // The extra hour keeps the expiry just beyond the whole number of days. Without it, the
        // moments spent building the screen would leave slightly less than 10 days, and the count
        // could drop to 9.
        if (expiryDays != -1000)
            p.expiry = QDateTime::currentDateTime().addDays(expiryDays).addSecs(3600);
        // Published before the screen exists, so the screen has to take the current state when it
        // is constructed, not only later changes.
        profileProvider(*m_scope).publish(p);
        ProfileScreen screen(*m_scope);
        QCOMPARE(screen.trafficMetric()->value(), traffic);
        QCOMPARE(screen.trafficMetric()->caption(), caption);
        QCOMPARE(screen.daysMetric()->value(), days);
        QCOMPARE(screen.daysMetric()->caption(), QString::fromUtf8("Осталось"));
        QCOMPARE(screen.validityShown(), p.expiry ? QString::fromUtf8("Активна до ") + ProfileScreen::dateText(*p.expiry)
                                                  : QString::fromUtf8("Бессрочная"));
    }

    void metricCaptionElides()
    {
        makeScope();
        profileProvider(*m_scope).publish(service());
        ProfileScreen screen(*m_scope);
        Metric metric(QStringLiteral("data_usage"), QColor::fromRgba(QoviColors::accent));
        const QString caption = QString::fromUtf8("Трафик · из лимита подписки на месяц");
        metric.set(QStringLiteral("1.0 ГБ"), caption);
        // Too narrow for the caption, while the height stays what the metric asks for.
        metric.resize(120, metric.sizeHint().height());
        metric.show();
        QVERIFY(QTest::qWaitForWindowExposed(&metric));
        const QString shown = metric.shownCaption();
        QVERIFY2(shown.endsWith(QChar(0x2026)), qPrintable(shown));
        // Without its last character, the ellipsis, the shown text must be a prefix of the
        // caption: it is cut at the end, not in the middle.
        QVERIFY(caption.startsWith(shown.chopped(1)));
        // The full text has to come back with the room, so eliding must not overwrite the caption
        // that was set.
        metric.resize(600, metric.sizeHint().height());
        QTRY_COMPARE(metric.shownCaption(), caption);
    }

    // The demo subscription's chip says what it is; its stored name stays "id —".
    void demoProfileNamedDemo()
    {
        makeScope();
        // An empty token asks for the demo. The returned task is not awaited, so the next line
        // polls for the sign-in.
        m_scope->read<ProfileController>().importToken(QString());
        QTRY_VERIFY(profileProvider(*m_scope).value().signedIn);
        QCOMPARE(profileProvider(*m_scope).value().displayName, QString::fromUtf8("id —"));
        ProfileScreen screen(*m_scope);
        QCOMPARE(screen.nameText(), QString::fromUtf8("Демо"));
        // The same screen is still alive, so this also checks that it follows a later publish and
        // drops the demo name.
        profileProvider(*m_scope).publish(service());
        QCOMPARE(screen.nameText(), QStringLiteral("id a1b2c3d4"));
    }

    void planChipAndBusyRefresh()
    {
        makeScope();
        profileProvider(*m_scope).publish(service());
        ProfileScreen screen(*m_scope);
        QVERIFY(screen.planShown());
        QCOMPARE(screen.planText(), QStringLiteral("Premium"));
        QCOMPARE(screen.nameText(), QStringLiteral("id a1b2c3d4"));
        ProfileState p = service();
        // Two changes in one publish: an empty plan hides the chip, and loading makes the refresh
        // button busy and takes its action away.
        p.plan.clear();
        p.loading = true;
        profileProvider(*m_scope).publish(p);
        QVERIFY(!screen.planShown());
        QVERIFY(screen.refreshButton()->busy());
        QVERIFY(!screen.refreshButton()->hasAction());
        // Only loading is reset, so the button's action has to come back from that alone.
        p.loading = false;
        profileProvider(*m_scope).publish(p);
        QVERIFY(screen.refreshButton()->hasAction());
    }

    void signOutAsksThenDisconnectsFirst_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<bool>("byKey"); // Escape, or the button
        // byKey matters only when confirm is false: it picks Escape over the reject button as the
        // way to decline.
        QTest::newRow("Отмена") << false << false;
        QTest::newRow("Escape") << false << true;
        QTest::newRow("Выйти") << true << false;
    }
    void signOutAsksThenDisconnectsFirst()
    {
        QFETCH(bool, confirm);
        QFETCH(bool, byKey);
        makeScope();
        // Placed before the connect controller is used, so that toggle() works on this engine and
        // its `stops` counter can be read here.
        auto *engine = &m_scope->place<TunnelEngine>(std::make_unique<StubEngine>());
        awaitWithin(m_scope->read<ProfileController>().importToken(
                        QStringLiteral("vless://11111111-2222-3333-4444-555555555555@127.0.0.1:443?security=none#one")),
                    30, "import");
        // Checked up front, because finding the key missing after sign-out proves nothing unless
        // it was there before.
        QVERIFY(m_store->readText(QStringLiteral("qovi_sub_url")).has_value());
        // The tunnel must really be up, or there would be nothing to stop and the order could not
        // be seen.
        awaitWithin(m_scope->read<ConnectController>().toggle(), 30, "connect");
        QCOMPARE(connectControllerProvider(*m_scope).value().status, VpnStatus::connected);
        // Whether the tunnel had stopped when the profile went.
        std::optional<int> stopsAtSignOut;
        QObject watching;
        // Notes the stop count at the first signed-out state and ignores later ones. Had the
        // profile gone before the tunnel stopped, it would hold 0 instead of 1. `watching` is
        // declared after the optional, so it is destroyed first.
        profileProvider(*m_scope).watch(&watching, [&](const ProfileState &p) {
            if (!p.signedIn && !stopsAtSignOut)
                stopsAtSignOut = engine->stops;
        });

        QWidget window;
        window.resize(940, 640);
        auto *screen = new ProfileScreen(*m_scope, &window);
        // No layout holds the screen, so it is sized by hand to fill the window.
        screen->resize(window.size());
        window.show();
        tap(screen->signOutButton());
        auto *dialog = window.findChild<OverlayDialog *>(QStringLiteral("signOutDialog"));
        QVERIFY(dialog && dialog->isVisible());
        QCOMPARE(dialog->accessibleName(), QString::fromUtf8("Выйти из профиля?"));
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("signOutMessage"))->text(),
                 QString::fromUtf8("Подписка будет удалена с этого компьютера. Подключение будет разорвано."));
        auto *accept = dialog->findChild<QoviButton *>(QStringLiteral("signOutAccept"));
        auto *reject = dialog->findChild<QoviButton *>(QStringLiteral("signOutReject"));
        QCOMPARE(accept->label(), QString::fromUtf8("Выйти"));
        QCOMPARE(reject->label(), QString::fromUtf8("Отмена"));
        // Nothing has happened yet: the question alone changes nothing.
        QVERIFY(profileProvider(*m_scope).value().signedIn);
        QCOMPARE(engine->stops, 0);

        if (confirm)
            tap(accept);
        else if (byKey)
            QTest::keyClick(dialog, Qt::Key_Escape);
        else
            tap(reject);
        if (!confirm) {
            // Polled, because the dialog may stay a child of the window for a while after it is
            // declined.
            QTRY_VERIFY(!window.findChild<OverlayDialog *>(QStringLiteral("signOutDialog")));
            QVERIFY(profileProvider(*m_scope).value().signedIn);
            QVERIFY(m_store->readText(QStringLiteral("qovi_sub_url")).has_value());
            QCOMPARE(connectControllerProvider(*m_scope).value().status, VpnStatus::connected);
            QCOMPARE(engine->stops, 0);
            // Declining ends here with profile, stored link and tunnel untouched; the checks below
            // are for the confirmed case.
            return;
        }
        QTRY_VERIFY(!profileProvider(*m_scope).value().signedIn);
        // Exactly one stop had happened when the profile went. An empty optional, meaning no
        // signed-out state was seen, would fail as well.
        QCOMPARE(stopsAtSignOut, std::optional<int>(1));
        QCOMPARE(connectControllerProvider(*m_scope).value(), ConnectState{});
        // The key has to be removed: an empty stored string would not equal nullopt.
        QCOMPARE(m_store->readText(QStringLiteral("qovi_sub_url")), std::nullopt);
    }

    void copyReplacesTheNoticeInsteadOfQueueing()
    {
        makeScope();
        profileProvider(*m_scope).publish(service());
        QWidget window;
        window.resize(900, 700);
        auto *screen = new ProfileScreen(*m_scope, &window);
        screen->resize(900, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Text left over from earlier could otherwise pass for a successful copy.
        QApplication::clipboard()->clear();
        tap(screen->copyButton());
        QCOMPARE(QApplication::clipboard()->text(), service().subUrl);
        // QPointer turns null when the bar is deleted, which lets the test wait for its end
        // without holding a dangling pointer.
        QPointer<SnackBar> first = SnackBar::current(&window);
        QVERIFY(first);
        QCOMPARE(first->text(), QString::fromUtf8("Ссылка скопирована"));
        tap(screen->copyButton());
        QPointer<SnackBar> second = SnackBar::current(&window);
        QVERIFY(second && second != first);
        QTRY_VERIFY(!first);
        // One bar in the window, hidden ones included, so no further notice is waiting its turn.
        QCOMPARE(window.findChildren<SnackBar *>().size(), 1);
        // It goes by itself after 2 s.
        QTRY_VERIFY_WITH_TIMEOUT(!second, 4000);
    }

    void refreshAfterFirstFrameOnlyForTheService_data()
    {
        QTest::addColumn<bool>("external");
        QTest::newRow("service") << false;
        QTest::newRow("external") << true;
    }
    void refreshAfterFirstFrameOnlyForTheService()
    {
        QFETCH(bool, external);
        LocalHttpServer server;
        // The figures come from this header, not the body. They are in bytes and decimal
        // gigabytes: 1000000000 of 10000000000 reads "1.0 / 10", where dividing by 1024³ would
        // give 0.9 and 9.
        server.route(QStringLiteral("/s/tok"),
                     LocalHttpServer::Response::text("ok").withHeader(
                         "subscription-userinfo", "upload=0; download=1000000000; total=10000000000"));
        makeScope(server.base());
        ProfileState p = service();
        p.subUrl = server.url(QStringLiteral("/s/tok")).toString();
        // Only this flag differs between the two rows; the link and the server's answer are the
        // same.
        p.external = external;
        profileProvider(*m_scope).publish(p);
        ProfileScreen screen(*m_scope);
        screen.resize(900, 700);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        if (!external) {
            QTRY_COMPARE(profileRequests(server), 1);
            QTRY_COMPARE(screen.trafficMetric()->value(), QString::fromUtf8("1.0 / 10 ГБ"));
        } else {
            // That no request comes cannot be polled for, so the test waits a fixed time before
            // counting.
            QTest::qWait(300);
            QCOMPARE(profileRequests(server), 0);
        }
    }

    void pasteReplacesTheFieldExactly()
    {
        makeScope();
        QWidget window;
        window.resize(900, 700);
        window.show();
        ImportDialog *dialog = openImportDialog(&window, *m_scope);
        QCOMPARE(dialog->field()->text(), QString());
        dialog->field()->setText(QStringLiteral("old"));
        // Two links on two lines: the line break has to survive, and "old" has to be replaced, not
        // added to.
        const QString text = QStringLiteral("vless://a@b:1#x\nvless://c@d:2#y");
        QApplication::clipboard()->setText(text);
        tap(dialog->pasteButton());
        QCOMPARE(dialog->field()->text(), text);
        // Pasting from an empty clipboard leaves the field as it was.
        QApplication::clipboard()->clear();
        tap(dialog->pasteButton());
        QCOMPARE(dialog->field()->text(), text);
        QVERIFY(dialog->panel()->width() <= ImportDialog::kMaxWidth);
        // Every opening starts with an empty field.
        dialog->dismiss();
        QCOMPARE(openImportDialog(&window, *m_scope)->field()->text(), QString());
    }

    void escapeClosesTheImportDialog_data()
    {
        QTest::addColumn<bool>("fromField");
        QTest::newRow("in the field") << true;
        QTest::newRow("on the dialog") << false;
    }

    void escapeClosesTheImportDialog()
    {
        QFETCH(bool, fromField);
        makeScope();
        QWidget window;
        window.resize(900, 700);
        window.show();
        // Closing may delete the dialog, so it is held by a QPointer and the last check accepts
        // either deleted or hidden.
        QPointer<ImportDialog> dialog = openImportDialog(&window, *m_scope);
        // An ordinary key must leave the dialog open, so that the closing below is due to Escape
        // alone.
        QTest::keyClick(dialog->field(), Qt::Key_A);
        QVERIFY(dialog && dialog->isVisible());
        // The cast gives both branches the common type QWidget *, which the conditional operator
        // cannot find by itself.
        QTest::keyClick(fromField ? static_cast<QWidget *>(dialog->field()) : dialog.data(), Qt::Key_Escape);
        QTRY_VERIFY(!dialog || !dialog->isVisible());
    }

    // While the dialog is open, Tab and Shift+Tab go round its own controls, never to the window behind.
    void tabStaysInsideTheImportDialog()
    {
        makeScope();
        QWidget window;
        window.resize(900, 700);
        auto *behind = new QLineEdit(&window);
        behind->setGeometry(10, 10, 100, 30);
        window.show();
        // Active, not just exposed: focusWidget() reports a widget only while one of the
        // application's windows is active.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        behind->setFocus();
        ImportDialog *dialog = openImportDialog(&window, *m_scope);
        QTRY_COMPARE(QApplication::focusWidget(), dialog->field());
        // Starting from the field, three Tabs visit both buttons and return to the field, which
        // closes the circle.
        const QList<QWidget *> forward{dialog->pasteButton(), dialog->activateButton(), dialog->field()};
        for (QWidget *expected : forward) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), expected);
        }
        // Qt reports Shift+Tab as Key_Backtab. From the field it has to wrap round to the last
        // button.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), dialog->activateButton());
        QVERIFY(!behind->hasFocus());
        // Closed, it hands the focus back to where it was.
        dialog->dismiss();
        // Compared without polling, so dismiss() must return the focus before it returns.
        QCOMPARE(QApplication::focusWidget(), behind);
    }

    void activationErrorKeepsTheDialogOpen_data()
    {
        QTest::addColumn<bool>("token");
        QTest::addColumn<QString>("expected");
        // Another provider's link whose content is no configuration at all.
        QTest::newRow("no configuration") << false << ProfileController::unrecognisedText();
        // A token the service does not know.
        QTest::newRow("unknown token") << true << ProfileController::notFoundText();
    }
    void activationErrorKeepsTheDialogOpen()
    {
        QFETCH(bool, token);
        QFETCH(QString, expected);
        LocalHttpServer server;
        // Answers successfully, so the failure comes from the content; the missing token below
        // fails with a 404.
        server.route(QStringLiteral("/sub"), LocalHttpServer::Response::text("nothing to see here"));
        server.route(QStringLiteral("/s/missing1"), LocalHttpServer::Response::text("no such token", 404));
        // The token goes in bare and is looked up under /s/ at the service base, which is why
        // makeScope() gets this server's address.
        const QString input = token ? QStringLiteral("missing1") : server.url(QStringLiteral("/sub")).toString();
        makeScope(server.base());
        QWidget window;
        window.resize(900, 700);
        window.show();
        QPointer<ImportDialog> dialog = openImportDialog(&window, *m_scope);
        dialog->field()->setText(input);
        tap(dialog->activateButton());
        // Activation runs on after the click, so the error is awaited first and the notice after
        // it.
        QTRY_VERIFY(profileProvider(*m_scope).value().error.has_value());
        const QString error = *profileProvider(*m_scope).value().error;
        QTRY_VERIFY(SnackBar::current(&window));
        // The notice shows the error after bindShortWords(), while the state keeps the plain text
        // that is compared with `expected` below.
        QCOMPARE(SnackBar::current(&window)->text(), RussianText::bindShortWords(error));
        QVERIFY(dialog && dialog->isVisible());
        QCOMPARE(error, expected);
        // The input stays for the user to correct, and the failed import has stored nothing.
        QCOMPARE(dialog->field()->text(), input);
        QVERIFY(!m_store->readText(QStringLiteral("qovi_sub_url")).has_value());

        // An empty field is the demo: it signs in, stores nothing and closes the dialog.
        dialog->field()->clear();
        tap(dialog->activateButton());
        // The QPointer has to become null, so on success the dialog is deleted, not just hidden.
        QTRY_VERIFY(!dialog);
        QVERIFY(profileProvider(*m_scope).value().signedIn);
        QVERIFY(!m_store->readText(QStringLiteral("qovi_sub_url")).has_value());
    }

    void onboardingDemoAndImport()
    {
        makeScope();
        QWidget window;
        window.resize(900, 760);
        auto *page = new OnboardingScreen(*m_scope, &window);
        page->resize(900, 760);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(page->importButton()->label(), QString::fromUtf8("Импортировать подписку"));
        // Import is the emphasised choice and the demo the quieter one.
        QVERIFY(page->importButton()->primary());
        QVERIFY(!page->demoButton()->primary());
        tap(page->importButton());
        // The dialog is looked for right after the tap, so it has to open within the click itself.
        QVERIFY(window.findChild<ImportDialog *>());
        window.findChild<ImportDialog *>()->dismiss();
        tap(page->demoButton());
        QTRY_VERIFY(profileProvider(*m_scope).value().signedIn);
        // The demo lives in the state only; a stored link here would mean it had been saved as a
        // subscription.
        QVERIFY(!m_store->readText(QStringLiteral("qovi_sub_url")).has_value());
    }
};

QTEST_MAIN(TestProfileScreens)
#include "test_profile_screens.moc"
