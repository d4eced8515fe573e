#pragma once

#include "data/tunnel/tunnel_engine.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <exception>
#include <optional>
#include <source_location>

// A private data folder for one test: XDG_DATA_HOME points into a temporary folder, and the
// stand-in core can be installed where the client looks for sing-box.
class TunnelFixture {
public:
    TunnelFixture();
    ~TunnelFixture();

    QString root() const;      // <XDG_DATA_HOME>/QOVI
    QString runDir() const;    // <root>/run
    QString corePath() const;  // <root>/core/sing-box
    bool installCore() const;  // copies the stand-in core there
    static QString toolPath(const QString &name);

private:
    QTemporaryDir m_dir;
    QByteArray m_oldXdg;
};

// These wait and hand the failure back: "" when the task succeeded, the message of a
// TunnelException, or "other: ..." for any other error; `fault`, when given, gets the
// TunnelException's kind, none for anything else. A task still running after `seconds` fails the
// test at the caller's line.
constexpr int kStepSeconds = 90;
QString failureOf(QCoro::Task<> task, std::optional<TunnelFault> *fault = nullptr, int seconds = kStepSeconds,
                  std::source_location where = std::source_location::current());

template <class T>
struct Outcome {
    std::optional<T> value;
    QString failure;
};

template <class T>
Outcome<T> outcomeOf(QCoro::Task<T> task, int seconds = kStepSeconds,
                     std::source_location where = std::source_location::current())
{
    Outcome<T> out;
    out.failure = failureOf([](QCoro::Task<T> t, Outcome<T> *o) -> QCoro::Task<> { o->value.emplace(co_await t); }(std::move(task), &out),
                            nullptr, seconds, where);
    return out;
}

// Runs the stand-in core directly with a configuration file; waits for its end up to `ms`.
struct CoreRun {
    bool finished = false;
    int exitCode = -1;
    QString output;
};
CoreRun runCoreDirectly(const QString &configPath, int ms, const QByteArray &mode = {});
