#pragma once

#include <QObject>

#include <memory>
#include <utility>

// Non-template half of a state holder, so that it can carry a Qt signal.
class HolderSignals : public QObject {
    Q_OBJECT
signals:
    void changed();
};

// Observable holder of one immutable record. Publishing installs a whole new record; readers are
// notified and may follow a single field of it.
template <class T>
class StateHolder : public HolderSignals {
public:
    explicit StateHolder(T initial = T{}) : m_value(std::make_shared<const T>(std::move(initial))) {}

    const T &value() const { return *m_value; }
    // A reader that must keep a record across an await takes a snapshot: later publishes
    // do not change it.
    std::shared_ptr<const T> snapshot() const { return m_value; }

    void publish(T next)
    {
        m_value = std::make_shared<const T>(std::move(next));
        emit changed();
    }

    // Calls `fn(record)` after every publish while `context` lives.
    template <class Fn>
    QMetaObject::Connection watch(QObject *context, Fn fn)
    {
        return QObject::connect(this, &HolderSignals::changed, context, [this, fn = std::move(fn)] { fn(value()); });
    }

    // Calls `fn(newField)` only when the field chosen by `select` differs from its value at the
    // previous publish.
    template <class Select, class Fn>
    QMetaObject::Connection watchField(QObject *context, Select select, Fn fn)
    {
        using Field = std::decay_t<decltype(select(std::declval<const T &>()))>;
        auto last = std::make_shared<Field>(select(value()));
        return QObject::connect(this, &HolderSignals::changed, context,
                                [this, last, select = std::move(select), fn = std::move(fn)] {
                                    Field now = select(value());
                                    if (now == *last)
                                        return;
                                    *last = now;
                                    fn(*last);
                                });
    }

private:
    std::shared_ptr<const T> m_value;
};
