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

QCoro::Task<ProcessRun> runProcess(QString program, QStringList arguments, std::chrono::milliseconds limit,
                                   ProcessRunOptions options)
{
    ProcessRun run;
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    if (!options.workDir.isEmpty())
        process.setWorkingDirectory(options.workDir);
    if (options.mergeChannels)
        process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
#ifdef Q_OS_WIN
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *args) {
        args->flags |= 0x08000000; // CREATE_NO_WINDOW: no console flashes up
    });
#endif
    // Starting is waited for in place: it ends within milliseconds (exec succeeded or failed),
    // while an awaited start would only notice a missing program at its time limit.
    process.start(QIODevice::ReadOnly);
    run.started = process.waitForStarted(int(limit.count()));
    if (!run.started) {
        run.error = process.errorString();
        co_return run;
    }
    run.ended = process.state() == QProcess::NotRunning;
    if (!run.ended)
        run.ended = co_await nextEmission(&process, &QProcess::finished, limit);
    if (!run.ended) {
        process.kill();
        process.waitForFinished(3000);
    } else {
        run.crashed = process.exitStatus() == QProcess::CrashExit;
        run.exitCode = process.exitCode();
    }
    run.output = process.readAllStandardOutput();
    co_return run;
}

QCoro::Task<ProgramResult> ProcessRunner::run(QString program, QStringList arguments)
{
    // Nothing of `this` is touched after the first await: the runner may be gone by then.
    const auto limit = m_limit;
    ProgramResult result;
    const ProcessRun run = co_await runProcess(std::move(program), std::move(arguments), limit);
    result.started = run.started;
    if (!run.ended)
        co_return result;
    result.finished = !run.crashed;
    result.exitCode = run.exitCode;
    QStringDecoder decode(QStringDecoder::System);
    result.output = decode(run.output);
    if (decode.hasError())
        result.output.clear(); // not text: counts as empty
    co_return result;
}
