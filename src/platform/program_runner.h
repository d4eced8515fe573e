#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>

class QoviScope;

struct ProgramResult {
    bool started = false;
    bool finished = false; // ended on its own, before the time limit
    int exitCode = -1;
    QString output;        // standard output, decoded with the system code page

    bool ran() const { return started && finished; }
    bool succeeded() const { return ran() && exitCode == 0; }
};

// One run of a real process with separate arguments (never through a shell), ended at `limit`.
struct ProcessRun {
    bool started = false;
    bool ended = false;   // by itself, before the limit
    bool crashed = false; // ended, but not by exiting
    int exitCode = -1;
    QByteArray output;    // standard output, or both channels when merged
    QString error;        // the system's reason when it did not start
};
struct ProcessRunOptions {
    QString workDir;      // none: the current one
    bool mergeChannels = false;
};
QCoro::Task<ProcessRun> runProcess(QString program, QStringList arguments, std::chrono::milliseconds limit,
                                   ProcessRunOptions options = {});

// Runs a program with separate arguments (never through a shell), waits for its end and hands
// back its standard output. Windows touch points go through this, so their logic can be driven
// by a stand-in anywhere.
class ProgramRunner {
public:
    virtual ~ProgramRunner() = default;
    virtual QCoro::Task<ProgramResult> run(QString program, QStringList arguments) = 0;
    // Whether `program` can be found to start (on PATH for real processes).
    virtual bool has(const QString &program) const;
    // The programs reached are Windows' own (`reg`, `whoami /groups`).
    virtual bool windows() const;

    static std::unique_ptr<ProgramRunner> create(QoviScope &);
};

class ProcessRunner : public ProgramRunner {
public:
    explicit ProcessRunner(std::chrono::milliseconds limit = std::chrono::seconds(20)) : m_limit(limit) {}
    QCoro::Task<ProgramResult> run(QString program, QStringList arguments) override;

private:
    std::chrono::milliseconds m_limit;
};
