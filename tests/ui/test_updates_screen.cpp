/*
 * Checks the updates screen and its cards at two levels. Data-driven tests build a single card
 * from a hand-made status and compare its text, colour, buttons and layout. The screen tests run
 * the real updater providers against a local HTTP server and a temporary data folder. Server and
 * folder are made afresh before each test, while the scope that holds the providers is built on
 * the first call to scope(), so a test must lay out its files and routes before that call. State
 * reaches a card by its setters or by publishing to a provider, after which the tests run the
 * event loop or poll until the widgets follow.
 */
#include "core/endpoints.h"
#include "core/preference_store.h"
#include "core/qovi_scope.h"
#include "data/updater/desktop_updater.h"
#include "data/updater/updater.h"
#include "features/connect/connect_controller.h"
#include "features/updates/updates_screen.h"
#include "platform/system_actions.h"
#include "support/fake_github.h"
#include "support/local_http_server.h"
#include "widgets/clamped_label.h"
#include "widgets/page_chrome.h"
#include "widgets/slide_fade_in.h"
#include "widgets/theme/qovi_theme.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>

// QTest stores column values as QVariant, so both status types must be known to the meta-type
// system before addColumn and QFETCH can carry them.
Q_DECLARE_METATYPE(CompStatus)
Q_DECLARE_METATYPE(DesktopUpdaterState)

namespace {

// For literals with Cyrillic letters, arrows or dashes, which take several bytes each in UTF-8.
// Passing them through v() would turn every byte into a character of its own and no comparison
// would match.
QString u(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Stands in for the desktop: an opened address is only noted in a list and reported as opened, and
// no process is started or ended. It says that setup programs can run here, yet startDetached
// reports failure.
class RecordingActions : public SystemActions {
public:
    QList<QUrl> opened;
    bool runsSetupPrograms() const override { return true; }
    bool startDetached(const QString &) override { return false; }
    void endProcess(int) override {}
    bool openUrl(const QUrl &url) override
    {
        opened << url;
        return true;
    }
};

// Starts from the first initial status, which is the sing-box core, and replaces only the two
// versions. All other fields keep their initial values, so a row needs to name just what it
// changes through copyWith. An empty optional means not installed, or latest version not known.
CompStatus comp(std::optional<QString> installed, std::optional<QString> latest)
{
    CompStatus s = initialCompStatuses().at(0);
    s.installed = std::move(installed);
    s.latest = std::move(latest);
    return s;
}

// For plain ASCII text such as version tags and paths; use u() for anything beyond Latin-1.
QString v(const char *text)
{
    return QString::fromLatin1(text);
}

// Clicks the middle of the widget as it is laid out now, so the widget should be shown and sized
// first. The click goes through real mouse handling, which lets tests see that a button without an
// action ignores it.
void tap(QWidget *w)
{
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

} // namespace

class TestUpdatesScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_data;
    // The scope's endpoints point at this server, so it has to exist before scope() is first
    // called and must outlive the scope.
    std::unique_ptr<LocalHttpServer> m_server;
    std::unique_ptr<QoviScope> m_scope;
    // Borrowed from the scope, which owns the object. It stays null until scope() has run and is
    // cleared before the scope goes away.
    RecordingActions *m_actions = nullptr;

    // Built on first use and then shared by the whole test, so the screen and the test's own
    // provider calls see the same state. Preferences live in memory, which keeps one test's
    // settings out of the next.
    QoviScope &scope()
    {
        if (!m_scope) {
            m_scope = std::make_unique<QoviScope>();
            m_scope->place<PreferenceStore>(PreferenceStore::inMemory());
            Endpoints e = Endpoints::defaults();
            // Both services share one base address, so GitHub API routes and download site routes
            // live side by side on one server and have to differ by path.
            e.githubApi = m_server->base();
            e.downloadSite = m_server->base();
            m_scope->place<Endpoints>(std::make_unique<Endpoints>(e));
            // The scope takes ownership; the reference it hands back is kept so that a test can
            // read which addresses were opened.
            m_actions = &m_scope->place<SystemActions>(std::make_unique<RecordingActions>());
        }
        return *m_scope;
    }

private slots:
    void initTestCase() { QoviTheme::dark(*qApp); }
    // QtTest calls this before every test function and again for every data row, so each row gets
    // an empty folder and a server without routes.
    void init()
    {
        m_data = std::make_unique<QTemporaryDir>();
        // Set before any provider exists, so that the updater reads and writes under the temporary
        // folder and not in the user's own data. Tests that prepare files put them in its QOVI
        // subfolder.
        qputenv("XDG_DATA_HOME", m_data->path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (m_data->path() + QStringLiteral("/config")).toUtf8());
        m_server = std::make_unique<LocalHttpServer>();
    }
    // Runs after a failed check too. The order is the reverse of the dependencies: the providers
    // in the scope go first, while the server they talk to and the folder they write to are still
    // there.
    void cleanup()
    {
        m_actions = nullptr;
        m_scope.reset();
        m_server.reset();
        m_data.reset();
    }

    // Rows with several states set at once pin which one wins the subtitle: an error beats
    // checking, a notice and a waiting core; a notice beats checking; checking beats downloading.
    // The remaining rows give the wording of each state by itself.
    void componentLineByPrecedence_data()
    {
        QTest::addColumn<CompStatus>("status");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("danger");
        CompStatus failedAndChecking =
            comp(std::nullopt, std::nullopt).copyWith({.checking = true, .error = u("Не удалось проверить")});
        QTest::newRow("error first") << failedAndChecking << u("Не удалось проверить") << true;
        CompStatus checkingAndLoading =
            comp(v("v1"), v("v2")).copyWith({.checking = true, .downloading = true, .progress = 0.5});
        QTest::newRow("checking before downloading") << checkingAndLoading << u("Проверка последней версии…") << false;
        // The percentage is rounded, not cut: 0.426 gives 42.6 and shows as 43, where cutting
        // would show 42.
        QTest::newRow("downloading rounds")
            << comp(v("v1"), v("v1")).copyWith({.downloading = true, .progress = 0.426}) << u("Загрузка 43%") << false;
        // While the size is unknown progress stays at 0.0. The text then says 0%, and the bar
        // shows the difference by running without a position.
        QTest::newRow("unknown size") << comp(std::nullopt, v("v1")).copyWith({.downloading = true, .progress = 0.0})
                                      << u("Загрузка 0%") << false;
        QTest::newRow("up to date") << comp(v("v1.2.4"), v("v1.2.4")) << u("Установлено v1.2.4 · актуально") << false;
        QTest::newRow("newer on offer") << comp(v("v1.2.3"), v("v1.2.4"))
                                        << u("Установлено: v1.2.3   →   доступно: v1.2.4") << false;
        // Tags are compared as written. "v1.2.3" and "1.2.3" count as different, so the card
        // offers the other one and does not call itself up to date.
        QTest::newRow("tags differ in form")
            << comp(v("v1.2.3"), v("1.2.3")) << u("Установлено: v1.2.3   →   доступно: 1.2.3") << false;
        QTest::newRow("nothing known") << comp(std::nullopt, std::nullopt) << u("Установлено: —   →   доступно: ?")
                                       << false;
        QTest::newRow("error before notice")
            << comp(v("v1"), v("v2")).copyWith({.error = u("Ошибка загрузки"), .notice = u("Возвращено ядро v1.")})
            << u("Ошибка загрузки") << true;
        // The core is downloaded but not yet in use: installed stays v1.12.25 while pending holds
        // v1.14.1, and this line takes the place of the installed and available pair.
        QTest::newRow("waiting for the running core")
            << comp(v("v1.12.25"), v("v1.14.1")).copyWith({.pending = v("v1.14.1")})
            << u("Ядро v1.14.1 будет установлено при следующем подключении.") << false;
        QTest::newRow("error before waiting")
            << comp(v("v1"), v("v2")).copyWith({.error = u("Не удалось проверить"), .pending = v("v2")})
            << u("Не удалось проверить") << true;
        QTest::newRow("notice before checking")
            << comp(v("v1"), v("v2")).copyWith({.checking = true, .notice = u("Возвращено ядро v1.")})
            << u("Возвращено ядро v1.") << false;
    }
    // The colour is checked along with the text, because the danger colour belongs to errors
    // alone; a notice or a waiting core keeps the secondary colour.
    void componentLineByPrecedence()
    {
        QFETCH(CompStatus, status);
        QFETCH(QString, text);
        QFETCH(bool, danger);
        CompCard card(status, [](Comp) {});
        QCOMPARE(card.subtitleLabel()->text(), text);
        QCOMPARE(card.subtitleLabel()->color(),
                 QColor::fromRgba(danger ? QoviColors::danger : QoviColors::textSecondary));
    }

    // The client card has its own order: error, downloading, checking, then the offer. Downloading
    // wins over checking here, the opposite of the component card.
    void clientLineByPrecedence_data()
    {
        QTest::addColumn<DesktopUpdaterState>("state");
        QTest::addColumn<QString>("text");
        QTest::addColumn<uint>("color");
        const DesktopUpdate offer{v("1.4.0"), v("https://example.invalid/setup.exe"), std::nullopt};
        // Everything is set at once, and each following row takes away the state that won before.
        // Clearing the error uncovers the download, and ending the download uncovers the check.
        DesktopUpdaterState all;
        all.error = u("Ошибка загрузки обновления");
        all.downloading = true;
        all.checking = true;
        all.available = offer;
        all.currentVersion = v("1.3.0");
        QTest::newRow("error first") << all << u("Ошибка загрузки обновления") << uint(QoviColors::danger);
        // Leaving error out of copyWith keeps the old one, so removing it takes the separate
        // clearError flag. The progress of 0.374 shows as 37%.
        QTest::newRow("downloading") << all.copyWith({.progress = 0.374, .clearError = true}) << u("Загрузка 37%…")
                                     << uint(QoviColors::textSecondary);
        QTest::newRow("checking") << all.copyWith({.downloading = false, .clearError = true})
                                  << u("Проверка обновления…") << uint(QoviColors::textSecondary);
        // Filled in step by step between rows. That is fine because streaming into a row stores a
        // copy, so later changes do not reach rows already added.
        DesktopUpdaterState idle;
        QTest::newRow("version unknown") << idle << u("Версия приложения") << uint(QoviColors::textSecondary);
        idle.currentVersion = v("1.3.0");
        QTest::newRow("latest") << idle << u("Установлена версия 1.3.0 (последняя)") << uint(QoviColors::textSecondary);
        idle.available = offer;
        QTest::newRow("offer") << idle << u("Доступна версия 1.4.0 — нажмите «Обновить»") << uint(QoviColors::gold);
    }
    void clientLineByPrecedence()
    {
        QFETCH(DesktopUpdaterState, state);
        QFETCH(QString, text);
        QFETCH(uint, color);
        DesktopAppUpdateCard card(state, {});
        QCOMPARE(card.statusLabel()->text(), text);
        QCOMPARE(card.statusLabel()->color(), QColor::fromRgba(color));
    }

    // The mark replaces the button when the latest version is installed or already waits to be
    // installed. Otherwise there is a button, labelled by whether something is installed, and it
    // acts only if the latest version is known and no check or download is running.
    void componentControl_data()
    {
        QTest::addColumn<CompStatus>("status");
        QTest::addColumn<QString>("control"); // button label, or "mark"
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("acts");
        QTest::newRow("never installed") << comp(std::nullopt, v("v2")) << u("Установить") << false << true;
        QTest::newRow("installed, newer") << comp(v("v1"), v("v2")) << u("Обновить") << false << true;
        // The button stays in place but does nothing, since there is no version to fetch yet. It
        // is not busy either: being busy and having no action are separate states.
        QTest::newRow("latest unknown") << comp(v("v1"), std::nullopt) << u("Обновить") << false << false;
        QTest::newRow("failed check, never installed")
            << comp(std::nullopt, std::nullopt).copyWith({.error = u("Не удалось проверить")}) << u("Установить")
            << false << false;
        QTest::newRow("checking") << comp(v("v1"), v("v2")).copyWith({.checking = true}) << u("Обновить") << true
                                  << false;
        QTest::newRow("downloading") << comp(std::nullopt, v("v2")).copyWith({.downloading = true}) << u("Установить")
                                     << true << false;
        QTest::newRow("up to date") << comp(v("v2"), v("v2")) << u("mark") << false << false;
        QTest::newRow("the latest waits for the running core")
            << comp(v("v1"), v("v2")).copyWith({.pending = v("v2")}) << u("mark") << false << false;
        // Waiting alone is not enough for the mark. Pending v2 is behind latest v3, so the button
        // still acts and can fetch v3.
        QTest::newRow("an older core waits") << comp(v("v1"), v("v3")).copyWith({.pending = v("v2")}) << u("Обновить")
                                             << false << true;
    }
    void componentControl()
    {
        QFETCH(CompStatus, status);
        QFETCH(QString, control);
        QFETCH(bool, busy);
        QFETCH(bool, acts);
        // Declared before the card so that it outlives the callback that holds a reference to it.
        QList<Comp> asked;
        CompCard card(status, [&asked](Comp c) { asked << c; });
        card.resize(600, 100);
        card.show();
        QApplication::processEvents();
        if (control == QLatin1String("mark")) {
            QVERIFY(!card.button());
            QCOMPARE(card.actionWidget(), card.upToDateMark());
            QVERIFY(card.upToDateMark()->isVisible());
            QCOMPARE(card.tile()->color(), QoviColors::accent);
            // Rows with the mark end here, because button() is null for them and the checks below
            // would use it.
            return;
        }
        QVERIFY(!card.upToDateMark()->isVisible());
        QCOMPARE(card.tile()->color(), QoviColors::gold);
        QVERIFY(card.button());
        QCOMPARE(card.actionWidget(), card.button());
        // The button names the component it acts on.
        QCOMPARE(card.button()->accessibleName(), control + u(" ядро sing-box"));
        QCOMPARE(card.button()->busy(), busy);
        QCOMPARE(card.button()->hasAction(), acts);
        // Tapped in every row, also where the button must not act: the count staying at 0 shows
        // that the click is really ignored and not just that hasAction() says so.
        tap(card.button());
        QCOMPARE(asked.size(), acts ? 1 : 0);
    }

    // The core's own message appears as a second line, and only together with an error. A detail
    // left in the status without an error must stay hidden.
    void coreWordsUnderTheError_data()
    {
        QTest::addColumn<CompStatus>("status");
        QTest::addColumn<QString>("detail"); // empty: no line
        const QString refused = u("Новое ядро v1.14.1 не принимает текущую конфигурацию — оставлено ядро v1.12.25.");
        const QString words = v("FATAL[0000] decode config at check.json: outbounds[0]: unknown field \"x\"");
        QTest::newRow("refused with the core's words")
            << comp(v("v1.12.25"), v("v1.14.1")).copyWith({.error = refused, .errorDetail = words}) << words;
        QTest::newRow("a core that does not start, and why")
            << comp(v("v1.12.25"), v("v1.14.1"))
                   .copyWith({.error = u("Ядро не запускается"), .errorKind = UpdateFault::coreUnstartable,
                              .errorDetail = v("execve: Permission denied")})
            << v("execve: Permission denied");
        QTest::newRow("error without words") << comp(v("v1"), v("v2")).copyWith({.error = u("Ошибка загрузки")}) << QString();
        QTest::newRow("words without an error are not shown")
            << comp(v("v1"), v("v2")).copyWith({.errorDetail = words}) << QString();
    }
    void coreWordsUnderTheError()
    {
        QFETCH(CompStatus, status);
        QFETCH(QString, detail);
        CompCard card(status, [](Comp) {});
        card.resize(700, 140);
        card.show();
        QApplication::processEvents();
        QCOMPARE(card.detailLabel()->isVisible(), !detail.isEmpty());
        if (detail.isEmpty())
            return;
        // The error can be read without a check here, since each row that expects a detail line
        // also sets an error.
        QCOMPARE(card.subtitleLabel()->text(), *status.error);
        QCOMPARE(card.subtitleLabel()->color(), QColor::fromRgba(QoviColors::danger));
        QCOMPARE(card.detailLabel()->text(), detail);
        QCOMPARE(card.detailLabel()->color(), QColor::fromRgba(QoviColors::textMuted));
        // Positions are mapped to the card first, because y() is relative to the direct parent and
        // the two labels need not share one.
        auto top = [&card](QWidget *w) { return w->mapTo(&card, QPoint(0, 0)).y(); };
        QVERIFY(top(card.detailLabel()) >= top(card.subtitleLabel()) + card.subtitleLabel()->height());
    }

    // Going back is offered only for the core, only with a previous version kept, and only while
    // disconnected with no check or download running. Each refusing row breaks one of these
    // conditions.
    void rollbackOffer_data()
    {
        QTest::addColumn<CompStatus>("status");
        QTest::addColumn<bool>("disconnected");
        QTest::addColumn<bool>("offered");
        const CompStatus kept = comp(v("v1.14.1"), v("v1.14.1")).copyWith({.previous = v("v1.12.25")});
        QTest::newRow("kept, disconnected") << kept << true << true;
        QTest::newRow("kept, connected") << kept << false << false;
        QTest::newRow("nothing kept") << comp(v("v1.14.1"), v("v1.14.1")) << true << false;
        QTest::newRow("downloading") << kept.copyWith({.downloading = true}) << true << false;
        QTest::newRow("checking") << kept.copyWith({.checking = true}) << true << false;
        // The second initial status is a database. It is given a previous version on purpose, so
        // that the kind of component is the only reason left to refuse.
        CompStatus database = initialCompStatuses().at(1).copyWith({.previous = v("1")});
        QTest::newRow("a database") << database << true << false;
    }
    void rollbackOffer()
    {
        QFETCH(CompStatus, status);
        QFETCH(bool, disconnected);
        QFETCH(bool, offered);
        int rollbacks = 0;
        CompCard card(status, [](Comp) {}, nullptr, [&rollbacks] { ++rollbacks; });
        card.setDisconnected(disconnected);
        card.resize(700, 160);
        card.show();
        QApplication::processEvents();
        QCOMPARE(card.rollbackButton() != nullptr, offered);
        if (!offered)
            return;
        QVERIFY(card.rollbackButton()->isVisible());
        QCOMPARE(card.rollbackButton()->accessibleName(), u("Вернуть предыдущую версию ядра sing-box"));
        QCOMPARE(card.rollbackButton()->label(), u("Вернуть предыдущую версию"));
        tap(card.rollbackButton());
        QCOMPARE(rollbacks, 1);
        // Connecting takes the button away from a card already on show, and rollbackButton() turns
        // null. Ask the card for the button each time instead of holding the pointer across a
        // state change.
        card.setDisconnected(false);
        QApplication::processEvents();
        QVERIFY(!card.rollbackButton());
    }

    // Goes the whole way from files on disk to the swapped core: the screen offers the previous
    // version, withdraws it during a connection, and after the tap the files, the text and the
    // status have all changed.
    void rollbackFromTheScreen()
    {
        // Every request gets a 503, so the start-up checks end soon and the rollback is shown to
        // need nothing from the network.
        m_server->fallback([](const LocalHttpServer::Request &) { return LocalHttpServer::Response::text("down", 503); });
        const QString core = m_data->path() + v("/QOVI/core");
        QDir().mkpath(core);
        auto put = [](const QString &path, const QByteArray &bytes) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
        };
        auto sha = [](const QByteArray &b) { return QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex(); };
        put(core + v("/sing-box"), "newer");
        put(core + v("/sing-box.previous"), "older");
        // The hashes are computed from the same bytes that were written above, so the manifest
        // agrees with the files. It has to be on disk before scope() creates the updater.
        put(m_data->path() + v("/QOVI/installed.json"),
            "{\"core\":\"v1.14.1\",\"core_sha256\":\"" + sha("newer") + "\",\"core_previous\":\"v1.12.25\",\"core_previous_sha256\":\""
                + sha("older") + "\"}");

        UpdatesScreen screen(scope());
        screen.resize(1000, 760);
        screen.show();
        CompCard *card = screen.compCards()[0];
        QVERIFY(card->rollbackButton());
        for (CompCard *other : {screen.compCards()[1], screen.compCards()[2]})
            QVERIFY(!other->rollbackButton());

        // The order of the two waits matters: checking is also false before the start-up checks
        // begin, so without started() the second wait could pass too early. During a check the
        // rollback button is gone.
        QTRY_VERIFY(screen.started());
        QTRY_VERIFY(!updaterProvider(scope()).value()[0].checking);
        QVERIFY(card->rollbackButton());
        // A connection uses the core: nothing to swap.
        StateHolder<ConnectState> &link = connectControllerProvider(scope());
        // Publishing the state directly makes the screen believe in a connection without starting
        // a core.
        link.publish(link.value().copyWith({.status = VpnStatus::connected}));
        QApplication::processEvents();
        QVERIFY(!card->rollbackButton());
        link.publish(link.value().copyWith({.status = VpnStatus::disconnected}));
        QApplication::processEvents();
        QVERIFY(card->rollbackButton());

        tap(card->rollbackButton());
        QTRY_COMPARE(card->subtitleLabel()->text(), u("Возвращено ядро v1.12.25."));
        QFile swapped(core + v("/sing-box"));
        QVERIFY(swapped.open(QIODevice::ReadOnly));
        // The content is compared, not only the text on the card, to prove that the file itself
        // was exchanged.
        QCOMPARE(swapped.readAll(), QByteArray("older"));
        QVERIFY(card->rollbackButton());
        // The swap works both ways: v1.14.1 is now the kept version, so the button remains and a
        // second tap could return to it.
        QCOMPARE(card->status().previous, v("v1.14.1"));
    }

    void afterDownloadTheMarkReplacesTheButton()
    {
        CompCard card(comp(v("v1.2.3"), v("v1.2.4")), [](Comp) {});
        card.show();
        QCOMPARE(card.button()->accessibleName(), u("Обновить ядро sing-box"));
        // Progress stays at 1.0 after a finished download. With downloading false it must not
        // influence the card, which shows the mark because both versions are equal.
        card.setStatus(comp(v("v1.2.4"), v("v1.2.4")).copyWith({.progress = 1.0}));
        QApplication::processEvents();
        QVERIFY(!card.button());
        QVERIFY(card.upToDateMark()->isVisible());
        QVERIFY(card.subtitleLabel()->text().endsWith(u(" · актуально")));
    }

    // A download that starts changes what a card says, not how tall it is: the bar has its room.
    void cardKeepsItsHeightWhenADownloadStarts_data()
    {
        QTest::addColumn<bool>("client");
        QTest::addColumn<bool>("detail");
        QTest::newRow("component") << false << false;
        QTest::newRow("component with an error line") << false << true;
        QTest::newRow("client") << true << false;
    }
    void cardKeepsItsHeightWhenADownloadStarts()
    {
        QFETCH(bool, client);
        QFETCH(bool, detail);
        // The pointer owns either kind of card. The lambdas below keep a plain pointer of the
        // exact type, since setState and setStatus are not part of QWidget.
        std::unique_ptr<QWidget> card;
        std::function<void()> startDownload;
        if (client) {
            DesktopUpdaterState s;
            s.currentVersion = v("1.3.0");
            s.available = DesktopUpdate{v("1.4.0"), v("https://x.invalid/s.exe"), std::nullopt};
            auto *c = new DesktopAppUpdateCard(s, {});
            card.reset(c);
            // The state is captured by value because it goes out of scope before the download is
            // started.
            startDownload = [c, s] { c->setState(s.copyWith({.downloading = true, .progress = 0.3})); };
        } else {
            CompStatus s = comp(v("v1"), v("v2"));
            // With this row the error and its detail remain set during the download, so the card
            // has one line more and must still have room for the bar.
            if (detail)
                s = s.copyWith({.error = u("Ошибка загрузки"), .errorDetail = u("Сервер ответил 503")});
            auto *c = new CompCard(s, [](Comp) {});
            card.reset(c);
            startDownload = [c] { c->setStatus(c->status().copyWith({.downloading = true, .progress = 0.3})); };
        }
        // As wide as a card in the column, where each line fits on one row.
        const int width = QoviMetrics::columnWidth;
        // Asks for the height the card wants at this width. The current height would not do, since
        // it was set by resize() and could hide a change in what the layout needs.
        const auto height = [&card, width] {
            return card->hasHeightForWidth() ? card->heightForWidth(width) : card->sizeHint().height();
        };
        card->resize(width, height());
        card->show();
        QVERIFY(QTest::qWaitForWindowExposed(card.get()));
        const int before = height();
        startDownload();
        QApplication::processEvents();
        auto *bar = card->findChild<UpdateProgressBar *>();
        // Makes sure the download has reached the card. Without a visible bar, equal heights would
        // prove nothing.
        QVERIFY(bar && bar->isVisible());
        QCOMPARE(height(), before);
    }

    // Progress 0.0 during a download means the size is not known, and the bar runs without a
    // position. The first real value, 0.5 here, stops the animation at once, and the end of the
    // download hides the bar.
    void progressBarRunsWhileSizeIsUnknown()
    {
        CompCard card(comp(std::nullopt, v("v2")).copyWith({.downloading = true, .progress = 0.0}), [](Comp) {});
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        QVERIFY(card.progressBar()->isVisible());
        QVERIFY(card.progressBar()->indeterminate());
        // Polled, unlike the checks around it, because the animation may start only some time
        // after the window is exposed.
        QTRY_VERIFY(card.progressBar()->running());
        card.setStatus(card.status().copyWith({.progress = 0.5}));
        QVERIFY(!card.progressBar()->indeterminate());
        QVERIFY(!card.progressBar()->running());
        card.setStatus(card.status().copyWith({.downloading = false, .error = u("Ошибка загрузки")}));
        QVERIFY(!card.progressBar()->isVisible());
    }

    // Takes one card through no offer, checking, an offer and a download. Buttons come and go
    // between these states, so each step asks the card for them again.
    void clientCardLayouts()
    {
        int checks = 0, downloads = 0, sites = 0;
        // The order of the callbacks matters, as they are given by position: check, download, open
        // the site. Separate counters would reveal a mix-up.
        DesktopAppUpdateCard::Actions actions{[&] { ++checks; }, [&] { ++downloads; }, [&] { ++sites; }};
        DesktopUpdaterState s;
        s.currentVersion = v("1.3.0");
        DesktopAppUpdateCard card(s, actions);
        card.resize(700, 200);
        card.show();
        QApplication::processEvents();
        // Without an offer: "Проверить" beside the title, nothing below.
        QVERIFY(card.checkButton() && card.checkButton()->isVisible());
        QCOMPARE(card.checkButton()->accessibleName(), u("Проверить обновления QOVI"));
        QVERIFY(!card.updateButton() && !card.siteButton());
        QCOMPARE(card.tile()->color(), QoviColors::accent);
        tap(card.checkButton());
        QCOMPARE(checks, 1);

        card.setState(s.copyWith({.checking = true}));
        QApplication::processEvents();
        QCOMPARE(card.checkButton()->accessibleName(), u("Проверка обновлений QOVI"));
        QVERIFY(card.checkButton()->busy());
        // A second tap while the check is running must not start another one, so the count stays
        // at 1.
        tap(card.checkButton());
        QCOMPARE(checks, 1);

        // With an offer: "Обновить" and "На сайте" of equal width under the row, no "Проверить".
        card.setState(s.copyWith(
            {.checking = false, .available = DesktopUpdate{v("1.4.0"), v("https://x.invalid/s.exe"), std::nullopt}}));
        QApplication::processEvents();
        QTRY_VERIFY(!card.checkButton());
        QVERIFY(card.updateButton() && card.updateButton()->isVisible());
        QVERIFY(card.siteButton() && card.siteButton()->isVisible());
        QCOMPARE(card.updateButton()->width(), card.siteButton()->width());
        auto top = [&card](QWidget *w) { return w->mapTo(&card, QPoint(0, 0)).y(); };
        QVERIFY(top(card.updateButton()) >= top(card.tile()) + card.tile()->height());
        QCOMPARE(card.tile()->color(), QoviColors::gold);
        tap(card.updateButton());
        tap(card.siteButton());
        QCOMPARE(downloads, 1);
        QCOMPARE(sites, 1);

        // Downloading: "Обновить" busy, a bar under everything.
        card.setState(s.copyWith({.downloading = true,
                                  .progress = 0.0,
                                  .available = DesktopUpdate{v("1.4.0"), v("https://x.invalid/s.exe"), std::nullopt}}));
        QApplication::processEvents();
        // Only the update button is blocked by the download; the way to the site stays open.
        QVERIFY(card.updateButton()->busy());
        QVERIFY(!card.updateButton()->hasAction());
        QVERIFY(card.siteButton()->hasAction());
        QVERIFY(card.progressBar()->isVisible());
        QVERIFY(top(card.progressBar()) >= top(card.updateButton()) + card.updateButton()->height());
    }

    void sectionButtonWhileAnyComponentChecks()
    {
        // Nothing answers quickly: the checks stay running while we look.
        m_server->fallback([](const LocalHttpServer::Request &) {
            LocalHttpServer::Response r;
            // The request is never answered, so no late result can overwrite the state that the
            // test publishes below.
            r.hang = true;
            return r;
        });
        UpdatesScreen screen(scope());
        screen.resize(900, 760);
        screen.show();
        QTRY_VERIFY(screen.started());
        // Works on a copy and publishes it whole. Every component gets a latest version, so its
        // button can act, and only the second is left checking: one busy component must be enough
        // to block the section button, but not its neighbours.
        QList<CompStatus> list = updaterProvider(scope()).value();
        for (CompStatus &s : list)
            s = s.copyWith({.latest = v("v2"), .checking = false});
        list[1] = list[1].copyWith({.checking = true});
        updaterProvider(scope()).publish(list);
        QApplication::processEvents();
        QCOMPARE(screen.checkAllButton()->accessibleName(), u("Проверка обновлений ядра и баз"));
        QVERIFY(screen.checkAllButton()->busy());
        QVERIFY(!screen.checkAllButton()->hasAction());
        QVERIFY(screen.compCards()[0]->button()->hasAction());
        QVERIFY(!screen.compCards()[1]->button()->hasAction());
        QVERIFY(screen.compCards()[2]->button()->hasAction());

        list[1] = list[1].copyWith({.checking = false});
        updaterProvider(scope()).publish(list);
        QApplication::processEvents();
        QCOMPARE(screen.checkAllButton()->accessibleName(), u("Проверить обновления ядра и баз"));
        QVERIFY(screen.checkAllButton()->hasAction());
    }

    // Runs the start-up checks, an installation and a repeated check with real requests. The three
    // components are set up to differ: an old core, no GeoIP and a GeoSite that is already
    // current.
    void againstLocalGithubAndDownloadSite()
    {
        FakeGithub github(*m_server);
        github.release(v("SagerNet/sing-box"), v("v1.12.0"),
                       {{v("sing-box-1.12.0-windows-amd64.zip"), QByteArray("zip"), std::nullopt, -1},
                        {v("sing-box-1.12.0-linux-amd64.tar.gz"), QByteArray("tgz"), std::nullopt, -1}});
        const QByteArray geoip("geoip database");
        github.release(v("SagerNet/sing-geoip"), v("20250101"), {{v("geoip.db"), geoip, std::nullopt, -1}});
        github.release(v("SagerNet/sing-geosite"), v("20250102"),
                       {{v("geosite.db"), QByteArray("geosite"), std::nullopt, -1}});
        m_server->route(v("/dl/desktop.json"),
                        LocalHttpServer::Response::json(
                            "{\"version\":\"99.0.0\",\"setupUrl\":\"https://x.invalid/QOVI-Setup.exe\"}"));
        // The core as an earlier run installed it.
        const QString root = m_data->path() + v("/QOVI");
        QDir().mkpath(root);
        QFile manifest(root + v("/installed.json"));
        QVERIFY(manifest.open(QIODevice::WriteOnly));
        // GeoIP is left out, which makes its card say "—" and "Установить". The geosite tag equals
        // the release below GitHub's fake, so that card shows the mark.
        manifest.write("{\"core\":\"v1.11.0\",\"geosite\":\"20250102\"}");
        manifest.close();

        UpdatesScreen screen(scope());
        screen.resize(1000, 760);
        screen.show();
        // Showing the screen does not start the checks within the same call, so the test first
        // sees the state before them and then waits.
        QVERIFY(!screen.started());
        QTRY_VERIFY(screen.started());
        QTRY_COMPARE(screen.compCards()[0]->subtitleLabel()->text(), u("Установлено: v1.11.0   →   доступно: v1.12.0"));
        QTRY_COMPARE(screen.desktopCard()->statusLabel()->text(), u("Доступна версия 99.0.0 — нажмите «Обновить»"));
        // The label returns to this text only when no component is checking any more. That is what
        // allows the plain comparisons after it to go without polling.
        QTRY_COMPARE(screen.checkAllButton()->accessibleName(), u("Проверить обновления ядра и баз"));
        CompCard *core = screen.compCards()[0];
        CompCard *geoipCard = screen.compCards()[1];
        CompCard *geosite = screen.compCards()[2];
        QCOMPARE(core->button()->accessibleName(), u("Обновить ядро sing-box"));
        QCOMPARE(geoipCard->button()->accessibleName(), u("Установить базу GeoIP"));
        QCOMPARE(geoipCard->subtitleLabel()->text(), u("Установлено: —   →   доступно: 20250101"));
        QCOMPARE(geosite->actionWidget(), geosite->upToDateMark());
        QCOMPARE(geosite->subtitleLabel()->text(), u("Установлено 20250102 · актуально"));
        // One request each: showing the screen asks every source once and not once per card.
        QCOMPARE(m_server->requestsTo(FakeGithub::releasePath(v("SagerNet/sing-box"))).size(), 1);
        QCOMPARE(m_server->requestsTo(v("/dl/desktop.json")).size(), 1);
        QCOMPARE(screen.folderLabel()->text(), u("Файлы: %APPDATA%\\QOVI\\core и \\geo"));

        // Installing GeoIP from its card.
        tap(geoipCard->button());
        QTRY_COMPARE(geoipCard->subtitleLabel()->text(), u("Установлено 20250101 · актуально"));
        QVERIFY(!geoipCard->button());
        QFile db(root + v("/geo/geoip.db"));
        QVERIFY(db.open(QIODevice::ReadOnly));
        QCOMPARE(db.readAll(), geoip);

        // "На сайте" opens the download site's home page.
        tap(screen.desktopCard()->siteButton());
        QCOMPARE(m_actions->opened, QList<QUrl>{QUrl(m_server->base())});

        // The section button checks again; the start-up checks never repeat.
        screen.hide();
        screen.show();
        // A repeated request cannot be waited for, since none should come. The pause gives a wrong
        // one time to reach the server before the count is read.
        QTest::qWait(50);
        QCOMPARE(m_server->requestsTo(v("/dl/desktop.json")).size(), 1);
        tap(screen.checkAllButton());
        QTRY_COMPARE(m_server->requestsTo(FakeGithub::releasePath(v("SagerNet/sing-box"))).size(), 2);
        QTRY_COMPARE(screen.checkAllButton()->accessibleName(), u("Проверить обновления ядра и баз"));
        // The section button covers the core and the databases only. The core's release was asked
        // for a second time, while the client's version file still has its single request.
        QCOMPARE(m_server->requestsTo(v("/dl/desktop.json")).size(), 1);
    }

    // The offset is a fraction of the holder's own size, 400 by 120 in this test: 0.1 of 120 is 12
    // pixels down, and 0.05 of 400 is 20 pixels to the right.
    void entranceStartsBelowAndEndsInPlace_data()
    {
        QTest::addColumn<QPointF>("from");
        QTest::addColumn<QPoint>("start");
        QTest::newRow("a tenth of the height below") << QPointF(0, 0.1) << QPoint(0, 12);
        QTest::newRow("5 % of the width to the right") << QPointF(0.05, 0) << QPoint(20, 0);
    }
    void entranceStartsBelowAndEndsInPlace()
    {
        QFETCH(QPointF, from);
        QFETCH(QPoint, start);
        auto *child = new QWidget;
        SlideFadeIn holder(child, from, 150, 300);
        holder.resize(400, 120);
        holder.show();
        // Read straight after show(), before the event loop can move the animation on, so this is
        // the exact starting place.
        QCOMPARE(child->pos(), start);
        QVERIFY(child->graphicsEffect());
        QTRY_VERIFY(holder.finished());
        QCOMPARE(child->geometry(), QRect(0, 0, 400, 120));
        // The effect serves only the fade and has to be gone at the end, leaving the child to
        // paint directly.
        QVERIFY(!child->graphicsEffect());
    }

    void screenCardsEnterInTurn()
    {
        UpdatesScreen screen(scope());
        screen.resize(1000, 760);
        screen.show();
        // Each card sits directly inside its holder, so the parent widget is the animation. Were
        // another widget put between them, the cast would give null, which the check in the loop
        // catches before use.
        QList<SlideFadeIn *> holders{qobject_cast<SlideFadeIn *>(screen.desktopCard()->parentWidget())};
        for (CompCard *card : screen.compCards())
            holders << qobject_cast<SlideFadeIn *>(card->parentWidget());
        for (SlideFadeIn *h : holders) {
            QVERIFY(h);
            // All holders are still at 0 here because no events have been processed since show().
            QCOMPARE(h->progress(), 0.0);
        }
        for (SlideFadeIn *h : holders)
            QTRY_VERIFY(h->finished());
    }

    // The same failure is handled in two ways: the check at start-up leaves the card as it was,
    // and the one asked for by the button reports the error in the danger colour.
    void loudCheckFailureShowsOnTheCard()
    {
        m_server->route(v("/dl/desktop.json"), LocalHttpServer::Response::text("down", 503));
        UpdatesScreen screen(scope());
        screen.show();
        // The silent start-up check keeps quiet about the failure.
        QTRY_VERIFY(screen.started());
        QTRY_VERIFY(!desktopUpdaterProvider(scope()).value().checking);
        QCOMPARE(screen.desktopCard()->statusLabel()->text(), u("Версия приложения"));
        tap(screen.desktopCard()->checkButton());
        QTRY_COMPARE(screen.desktopCard()->statusLabel()->text(), u("Не удалось проверить обновление"));
        QCOMPARE(screen.desktopCard()->statusLabel()->color(), QColor::fromRgba(QoviColors::danger));
    }
};

// Creates the QApplication that initTestCase() and the widgets need. The moc include after it is
// required because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestUpdatesScreen)
#include "test_updates_screen.moc"
