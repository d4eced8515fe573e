/*
 * Checks how coroutines that wait for a signal, sleep or run under a time limit are resumed, timed
 * out and torn down. The small coroutines record their progress in shared Outcome objects and
 * flags that outlive their frames, and the test slots read these records, mostly after letting the
 * event loop turn. QTest runs slots in declaration order, and that matters here: endPendingWaits
 * affects every later wait in the program, so the slot calling it has to stay last.
 */
#include "core/bounded_wait.h"
#include "core/state_holder.h"
#include "support/await_within.h"

#include <QElapsedTimer>
#include <QTest>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

using namespace std::chrono_literals;

namespace {

// Sets its flag when destroyed: tells whether a coroutine's frame was freed.
struct Witness {
    std::shared_ptr<bool> gone;
    // Writes through the pointer unchecked, so a Witness needs a non-null flag.
    ~Witness() { *gone = true; }
};

struct Outcome {
    bool resumed = false;
    // Empty until the wait returns, which keeps a pending wait apart from one that timed out with
    // false.
    std::optional<bool> came;
    bool ended = false;
    bool after = false;
};

QCoro::Task<> waitOnce(HolderSignals *source, std::chrono::milliseconds bound, std::shared_ptr<Outcome> out)
{
    const bool came = co_await nextEmission(source, &HolderSignals::changed, bound);
    out->resumed = true;
    out->came = came;
}

QCoro::Task<> waitHeld(HolderSignals *source, std::shared_ptr<bool> gone, std::shared_ptr<Outcome> out)
{
    Witness witness{std::move(gone)};
    try {
        co_await nextEmission(source, &HolderSignals::changed);
    } catch (const WaitsEnded &) {
        out->ended = true;
        // Rethrown so the awaiting coroutine unwinds too; waitNested depends on this to skip its
        // last statement.
        throw;
    }
    out->after = true;
}

// One level more, as a controller awaits a helper that awaits the signal.
QCoro::Task<> waitNested(HolderSignals *source, std::shared_ptr<bool> gone, std::shared_ptr<Outcome> out)
{
    Witness witness{gone};
    auto inner = std::make_shared<Outcome>();
    // The helper gets a flag of its own, so the caller's flag is set only when this outer frame is
    // freed.
    co_await waitHeld(source, std::make_shared<bool>(false), inner);
    out->after = true;
}

QCoro::Task<> failFast()
{
    co_return;
}

QCoro::Task<> sleepThenMark(std::chrono::milliseconds ms, std::shared_ptr<bool> done)
{
    co_await sleepPrecisely(ms);
    *done = true;
}

} // namespace

class TestBoundedWait : public QObject {
    Q_OBJECT
private slots:
    void emissionResumesThroughTheEventLoop();
    void boundEndsTheWait();
    void finishWithinTellsInTimeFromLate();
    void sleepPreciselyWaitsTheWholeTime();
    // Ends every wait of this program: the last test.
    void pendingWaitsEndAtExit();
};

void TestBoundedWait::emissionResumesThroughTheEventLoop()
{
    HolderSignals source;
    auto out = std::make_shared<Outcome>();
    waitOnce(&source, -1ms, out);
    emit source.changed();
    emit source.changed();
    // Never inside the emission itself.
    QVERIFY(!out->resumed);
    QTRY_VERIFY(out->resumed);
    QCOMPARE(out->came, std::optional<bool>(true));
}

void TestBoundedWait::boundEndsTheWait()
{
    HolderSignals source;
    auto out = std::make_shared<Outcome>();
    QElapsedTimer watch;
    watch.start();
    waitOnce(&source, 50ms, out);
    QTRY_VERIFY(out->resumed);
    QCOMPARE(out->came, std::optional<bool>(false));
    // Tolerates a timer firing up to 5 ms early.
    QVERIFY(watch.elapsed() >= 45);
    // A late emission finds nothing to resume.
    emit source.changed();
    QTest::qWait(20);
    QCOMPARE(out->came, std::optional<bool>(false));
}

void TestBoundedWait::finishWithinTellsInTimeFromLate()
{
    const bool quick = awaitWithin(finishWithin(failFast(), 1000ms), 30, "finishWithin");
    QVERIFY(quick);
    auto done = std::make_shared<bool>(false);
    // The bound expires at 50 ms, when the inner sleep has about 250 ms left, so the result is
    // false and the flag still unset.
    const bool slow = awaitWithin(finishWithin(sleepThenMark(300ms, done), 50ms), 30, "finishWithin");
    QVERIFY(!slow);
    QVERIFY(!*done);
    // Not cancelled past the bound: it goes on by itself.
    QTRY_VERIFY(*done);
}

void TestBoundedWait::sleepPreciselyWaitsTheWholeTime()
{
    QElapsedTimer watch;
    watch.start();
    awaitWithin(sleepPrecisely(100ms), 30, "sleepPrecisely");
    QVERIFY(watch.elapsed() >= 100);
}

void TestBoundedWait::pendingWaitsEndAtExit()
{
    HolderSignals source;
    auto gone = std::make_shared<bool>(false);
    auto out = std::make_shared<Outcome>();
    waitHeld(&source, gone, out);
    auto nestedGone = std::make_shared<bool>(false);
    auto nested = std::make_shared<Outcome>();
    waitNested(&source, nestedGone, nested);
    QVERIFY(!*gone && !*nestedGone);

    endPendingWaits();
    // Unwound and freed, without running what follows the wait.
    QVERIFY(out->ended);
    // No event loop turn lies between endPendingWaits and these checks, so the frames must be
    // freed before that call returns.
    QVERIFY(*gone);
    QVERIFY(!out->after);
    QVERIFY(*nestedGone);
    QVERIFY(!nested->after);

    // A wait begun afterwards ends at once, emission or not.
    auto late = std::make_shared<bool>(false);
    auto lateOut = std::make_shared<Outcome>();
    waitHeld(&source, late, lateOut);
    QVERIFY(lateOut->ended);
    QVERIFY(*late);
    emit source.changed();
    QTest::qWait(20);
    QVERIFY(!out->after && !lateOut->after);
}

QTEST_GUILESS_MAIN(TestBoundedWait)
#include "test_bounded_wait.moc"
