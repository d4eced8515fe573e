#include "platform/program_runner.h"

#include "core/bounded_wait.h"

#include <QProcess>
#include <QStandardPaths>
#include <QStringDecoder>


std::unique_ptr<ProgramRunner> ProgramRunner::create(QoviScope &) { return std::make_unique<ProcessRunner>(); }

bool ProgramRunner::has(const QString &program) const { return !QStandardPaths::findExecutable(program).isEmpty(); }

bool ProgramRunner::windows() const
{
#ifdef Q_OS_WIN
    return true;
#else
    return false;
#endif
}

QCoro::Task<ProgramResult> ProcessRunner::run(QString program, QStringList arguments)
{
    // Nothing of `this` is touched after the first await: the runner may be gone by then.
    const auto limit = m_limit;
    ProgramResult result;
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(QProcess::nullDevice());
#ifdef Q_OS_WIN
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *args) {
        args->flags |= 0x08000000; // CREATE_NO_WINDOW: no console flashes up
    });
#endif
    // Starting is waited for in place: it ends within milliseconds (exec succeeded or failed),
    // while an awaited start would only notice a missing program at its time limit.
    process.start(QIODevice::ReadOnly);
    result.started = process.waitForStarted(int(limit.count()));
    if (!result.started)
        co_return result;
    bool ended = process.state() == QProcess::NotRunning;
    if (!ended)
        ended = co_await nextEmission(&process, &QProcess::finished, limit);
    if (!ended) {
        process.kill();
        process.waitForFinished(1000);
        co_return result;
    }
    result.finished = process.exitStatus() == QProcess::NormalExit;
    result.exitCode = process.exitCode();
    QStringDecoder decode(QStringDecoder::System);
    result.output = decode(process.readAllStandardOutput());
    if (decode.hasError())
        result.output.clear(); // not text: counts as empty
    co_return result;
}
