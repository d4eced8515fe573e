#pragma once

#include <QEventLoop>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <exception>
#include <memory>
#include <optional>
#include <source_location>
#include <type_traits>

// Thrown after a step missed its deadline; not a std::exception, so no catch in a test takes it
// for the step's own failure.
struct StepTimedOut {};

// Runs the event loop until `task` ends and hands back its value or its exception. A step still
// running after `seconds` fails the test with its name and place, instead of the whole program
// waiting for the runner's limit.
template <class T>
T awaitWithin(QCoro::Task<T> task, int seconds, const char *what,
              std::source_location where = std::source_location::current())
{
    using Value = std::conditional_t<std::is_void_v<T>, bool, T>;
    // Shared with the waiting coroutine: a step that ends after its deadline finds it still there.
    struct State {
        std::optional<Value> value;
        std::exception_ptr error;
        bool done = false;
        QPointer<QEventLoop> loop;
    };
    auto state = std::make_shared<State>();
    QEventLoop loop;
    state->loop = &loop;
    auto waiter = [](QCoro::Task<T> t, std::shared_ptr<State> s) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await t;
                s->value.emplace(true);
            } else {
                s->value.emplace(co_await t);
            }
        } catch (...) {
            s->error = std::current_exception();
        }
        s->done = true;
        if (s->loop)
            s->loop->quit();
    }(std::move(task), state);
    if (!state->done) {
        QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    state->loop = nullptr;
    if (!state->done) {
        const QByteArray message = QByteArray(what) + " did not finish within " + QByteArray::number(seconds) + " s";
        QTest::qFail(message.constData(), where.file_name(), int(where.line()));
        throw StepTimedOut{};
    }
    if (state->error)
        std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*state->value);
}
