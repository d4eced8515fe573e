/*
 * Clicks through the proxy screen with an opener that records each link and answers as told, then
 * checks the built-in list, the links and the notices. build() puts the opener into a fresh scope
 * before the screen is constructed from it, and shows the screen in a window; cleanup() takes all
 * of this down after each test. A test sets the shared opener's answer or delay, taps a row and
 * reads the result from the window's current snack bar and the recorded links. Opening is a
 * coroutine, so notices are polled for, not read right after the tap.
 */
#include "core/bounded_wait.h"
#include "core/qovi_scope.h"
#include "features/mtproto/mt_proxy_model.h"
#include "features/mtproto/mtproto_screen.h"
#include "platform/url_opener.h"
#include "widgets/clamped_label.h"
#include "widgets/hover_tap.h"
#include "widgets/snack_bar.h"
#include "widgets/theme/qovi_theme.h"

#include <QApplication>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTest>
#include <QVBoxLayout>


#include <chrono>
#include <stdexcept>

namespace {

QString u(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// `handed` makes open() give true, `refused` false, and `throws` lets an exception out of the task
// to whoever awaits it.
enum class Answer { handed, refused, throws };

// Answers after `delayMs` as told and records every link it was given.
class StandInOpener : public UrlOpener {
public:
    Answer answer = Answer::handed;
    int delayMs = 0;
    QList<QUrl> links;

    QCoro::Task<bool> open(QUrl url) override
    {
        // Recorded before the wait, so a link counts even if the screen is gone by the time the
        // answer comes.
        links << url;
        // With no delay nothing is awaited and the answer is ready without a turn of the event
        // loop.
        if (delayMs > 0)
            co_await pauseFor(std::chrono::milliseconds(delayMs));
        if (answer == Answer::throws)
            throw std::runtime_error("no handler");
        co_return answer == Answer::handed;
    }
};

void tap(QWidget *w)
{
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

} // namespace

class TestMtprotoScreen : public QObject {
    Q_OBJECT

    std::unique_ptr<QoviScope> m_scope;
    // Owned by m_scope, so it is valid only between build() and cleanup().
    StandInOpener *m_opener = nullptr;
    std::unique_ptr<QWidget> m_window;
    MtprotoScreen *m_screen = nullptr;

    void build()
    {
        m_scope = std::make_unique<QoviScope>();
        m_opener = &m_scope->place<UrlOpener>(std::make_unique<StandInOpener>());
        m_window = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(m_window.get());
        m_screen = new MtprotoScreen(*m_scope, m_window.get());
        layout->addWidget(m_screen);
        m_window->resize(900, 700);
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }
    QString snackText() const
    {
        SnackBar *snack = SnackBar::current(m_window.get());
        return snack ? snack->text() : QString();
    }

private slots:
    void initTestCase() { QoviTheme::dark(*qApp); }
    void cleanup()
    {
        // The window goes before the scope, because its child screen was built with a reference to
        // that scope.
        m_screen = nullptr;
        m_window.reset();
        m_opener = nullptr;
        m_scope.reset();
    }

    void builtInListAndExactLinks()
    {
        const QList<MtProxy> &list = builtInMtProxies();
        QCOMPARE(list.size(), 4);
        const QStringList codes{QStringLiteral("NL"), QStringLiteral("DE"), QStringLiteral("PL"), QStringLiteral("BG")};
        const QStringList names{u("Нидерланды · NL-3"), u("Германия · DE-1"), u("Польша · PL-1"), u("Болгария · BG-1")};
        static const QRegularExpression hex32(QStringLiteral("^[0-9a-f]{32}$"));
        for (int i = 0; i < 4; ++i) {
            const MtProxy &p = list[i];
            QCOMPARE(p.countryCode, codes[i]);
            QCOMPARE(p.name, names[i]);
            QCOMPARE(p.port, 8443);
            QVERIFY2(hex32.match(p.secret).hasMatch(), qPrintable(p.secret));
            // A host name would not parse as an address, so this demands a literal IPv4 server.
            QCOMPARE(QHostAddress(p.server).protocol(), QAbstractSocket::IPv4Protocol);
            QCOMPARE(p.link(),
                     QStringLiteral("tg://proxy?server=") + p.server + QStringLiteral("&port=8443&secret=") + p.secret);
        }
        // Joined as they are: nothing is escaped.
        const MtProxy odd{QStringLiteral("XX"), QStringLiteral("x"), QStringLiteral("1.2.3.4"), 443,
                          QStringLiteral("ab&c d")};
        // Percent-encoding would have turned the secret into "ab%26c%20d".
        QCOMPARE(odd.link(), QStringLiteral("tg://proxy?server=1.2.3.4&port=443&secret=ab&c d"));
    }

    void rowsInOrderAndOnlyTheButtonActs()
    {
        build();
        QCOMPARE(m_screen->rows().size(), 4);
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(m_screen->rows()[i]->proxy(), builtInMtProxies()[i]);
            QCOMPARE(m_screen->rows()[i]->button()->hoverScale(), 1.03);
            QVERIFY(m_screen->rows()[i]->button()->hasAction());
        }
        // An ignored click travels up to the parent widgets, so a handler on the whole row would
        // show up here.
        tap(m_screen->rows()[0]->nameLabel());
        QTest::qWait(20);
        QVERIFY(m_opener->links.isEmpty());
        QVERIFY(!SnackBar::current(m_window.get()));
    }

    void notices_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("text");
        QTest::newRow("handed over") << int(Answer::handed) << u("Открываю Telegram · NL");
        QTest::newRow("refused") << int(Answer::refused) << u("Не удалось открыть Telegram");
        QTest::newRow("opener fails") << int(Answer::throws) << u("Не удалось открыть Telegram");
    }
    void notices()
    {
        QFETCH(int, answer);
        QFETCH(QString, text);
        build();
        // Set after build(), which makes a new opener that starts with `handed`.
        m_opener->answer = Answer(answer);
        tap(m_screen->rows()[0]->button());
        QTRY_COMPARE(snackText(), text);
        QCOMPARE(m_opener->links, QList<QUrl>{QUrl(builtInMtProxies()[0].link())});
        // Gone after its 2 s.
        QTest::qWait(1500);
        // Still there 1.5 s after it was first seen; the next line gives it 2 s more to go.
        QCOMPARE(snackText(), text);
        QTRY_VERIFY_WITH_TIMEOUT(!SnackBar::current(m_window.get()), 2000);
    }

    void secondNoticeReplacesTheFirst()
    {
        build();
        tap(m_screen->rows()[0]->button());
        QTRY_COMPARE(snackText(), u("Открываю Telegram · NL"));
        m_opener->answer = Answer::refused;
        tap(m_screen->rows()[1]->button());
        QTRY_COMPARE(snackText(), u("Не удалось открыть Telegram"));
        // Only visible bars count, since a replaced one may still be a child of the window.
        int shown = 0;
        for (SnackBar *snack : m_window->findChildren<SnackBar *>())
            shown += snack->isVisible() ? 1 : 0;
        QCOMPARE(shown, 1);
        QCOMPARE(m_opener->links.size(), 2);
    }

    void hiddenScreenStillNotifiesButAGoneOneDoesNot()
    {
        build();
        // Long enough for the screen to be hidden, and later deleted, before the answer arrives.
        m_opener->delayMs = 100;
        tap(m_screen->rows()[3]->button());
        // Another screen is shown meanwhile; this one stays alive.
        m_screen->hide();
        QTRY_COMPARE(snackText(), u("Открываю Telegram · BG"));

        // The first notice has to be gone, or the last check could not tell it from one caused by
        // the second tap.
        QTRY_VERIFY_WITH_TIMEOUT(!SnackBar::current(m_window.get()), 3000);
        m_screen->show();
        tap(m_screen->rows()[2]->button());
        // Deleting the screen also takes it out of its parent, so the window does not delete it
        // again.
        delete m_screen;
        m_screen = nullptr;
        // Well past the 100 ms delay, so the opener has answered with no screen left to notify.
        QTest::qWait(250);
        QVERIFY(!SnackBar::current(m_window.get()));
        QCOMPARE(m_opener->links.size(), 2);
    }
};

QTEST_MAIN(TestMtprotoScreen)
#include "test_mtproto_screen.moc"
