/*
 * Exercises two building blocks of shared state: QoviScope, which makes objects on first read and
 * owns them, and StateHolder, which publishes records to watchers. The helper types write their
 * construction and destruction to g_events, so the scope tests can check order as a list of
 * strings. Engine and StandInEngine differ only in name(), which tells whether a read returned a
 * placed object or the default one.
 */
#include "core/qovi_scope.h"
#include "core/state_holder.h"

#include <QSignalSpy>
#include <QTest>

namespace {

struct Record {
    int count = 0;
    QString label;
};

// Outlives the single tests, so init() has to empty it before each one.
QStringList g_events;

// A controller-like entry that records its construction and destruction.
class Counter : public QObject {
public:
    explicit Counter(QoviScope &) { g_events << QStringLiteral("Counter made"); }
    ~Counter() override { g_events << QStringLiteral("Counter gone"); }
    StateHolder<Record> holder;
};

// Reads Counter while it is being made, so it must be destroyed before Counter.
class Dependent {
public:
    // Reading Counter in the initializer list finishes its construction before the body logs,
    // which puts "Counter made" ahead of "Dependent made".
    explicit Dependent(QoviScope &scope) : counter(scope.read<Counter>())
    {
        g_events << QStringLiteral("Dependent made");
    }
    ~Dependent() { g_events << QStringLiteral("Dependent gone"); }
    Counter &counter;
};

class Engine {
public:
    // Virtual so that a StandInEngine held as an Engine is destroyed in full.
    virtual ~Engine() = default;
    virtual QString name() const { return QStringLiteral("real"); }
    static std::unique_ptr<Engine> create(QoviScope &) { return std::make_unique<Engine>(); }
};

class StandInEngine : public Engine {
public:
    QString name() const override { return QStringLiteral("stand-in"); }
};

} // namespace

class TestStateScope : public QObject {
    Q_OBJECT
private slots:
    void init() { g_events.clear(); }

    void createsLazilyOnceAndDestroysInReverse()
    {
        {
            QoviScope scope;
            QVERIFY(!scope.created<Counter>());
            QVERIFY(g_events.isEmpty());
            Dependent &d = scope.read<Dependent>();
            QCOMPARE(&d.counter, &scope.read<Counter>());
            QCOMPARE(&scope.read<Dependent>(), &d);
            QCOMPARE(g_events, QStringList({QStringLiteral("Counter made"), QStringLiteral("Dependent made")}));
        }
        // The first two entries are the constructions already compared above; what follows is
        // written as the scope is destroyed.
        QCOMPARE(g_events.mid(2), QStringList({QStringLiteral("Dependent gone"), QStringLiteral("Counter gone")}));
    }

    void standInPlacedBeforeFirstReadIsUsed()
    {
        QoviScope scope;
        scope.place<Engine>(std::make_unique<StandInEngine>());
        QCOMPARE(scope.read<Engine>().name(), QStringLiteral("stand-in"));

        QoviScope other;
        QCOMPARE(other.read<Engine>().name(), QStringLiteral("real"));
        // Placing after the first read throws std::logic_error and leaves the engine already
        // handed out in use.
        QVERIFY_THROWS_EXCEPTION(std::logic_error, other.place<Engine>(std::make_unique<StandInEngine>()));
        QCOMPARE(other.read<Engine>().name(), QStringLiteral("real"));
    }

    void sharedHandleOutlivesScope()
    {
        std::shared_ptr<Counter> kept;
        {
            QoviScope scope;
            kept = scope.shared<Counter>();
            QCOMPARE(kept.get(), &scope.read<Counter>());
        }
        // The scope has ended, but kept still shares ownership, so Counter goes only at the reset.
        QVERIFY(!g_events.contains(QStringLiteral("Counter gone")));
        kept.reset();
        QVERIFY(g_events.contains(QStringLiteral("Counter gone")));
    }

    void publishNotifiesReadersWithNewRecord()
    {
        StateHolder<Record> holder(Record{1, QStringLiteral("a")});
        const auto before = holder.snapshot();
        QObject reader;
        QList<int> seen;
        holder.watch(&reader, [&seen](const Record &r) { seen << r.count; });
        holder.publish(Record{2, QStringLiteral("a")});
        holder.publish(Record{3, QStringLiteral("b")});
        // No event loop runs here, so both calls must have happened inside publish. The starting
        // count 1 is missing because watch does not report the current record.
        QCOMPARE(seen, QList<int>({2, 3}));
        QCOMPARE(before->count, 1); // a snapshot is never changed by later publishes
        QCOMPARE(holder.value().label, QStringLiteral("b"));
    }

    void fieldSubscriptionFiresOnlyWhenTheFieldChanges()
    {
        StateHolder<Record> holder;
        QObject reader;
        QStringList labels;
        holder.watchField(&reader, [](const Record &r) { return r.label; },
                          [&labels](const QString &label) { labels << label; });
        // The label starts empty and stays so, although count goes from 0 to 1.
        holder.publish(Record{1, {}});                  // label unchanged
        holder.publish(Record{2, QStringLiteral("x")}); // changed
        holder.publish(Record{3, QStringLiteral("x")}); // unchanged
        holder.publish(Record{3, QStringLiteral("y")}); // changed
        QCOMPARE(labels, QStringList({QStringLiteral("x"), QStringLiteral("y")}));
    }

    void readerGoneStopsNotifications()
    {
        StateHolder<Record> holder;
        int calls = 0;
        {
            QObject reader;
            holder.watch(&reader, [&calls](const Record &) { ++calls; });
            holder.publish(Record{1, {}});
        }
        // The reader was destroyed with the block, so this publish must not reach the lambda.
        holder.publish(Record{2, {}});
        QCOMPARE(calls, 1);
    }
};

QTEST_GUILESS_MAIN(TestStateScope)
#include "test_state_scope.moc"
