#include "platform/program_runner.h"

#include <QProcess>
#include <QStringDecoder>

#include <QCoro/QCoroProcess>

std::unique_ptr<ProgramRunner> ProgramRunner::create(QoviScope &) { return std::make_unique<ProcessRunner>(); }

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
    auto coro = qCoro(process);
    result.started = co_await coro.start(QIODevice::ReadOnly, limit);
    if (!result.started)
        co_return result;
    const bool ended = co_await coro.waitForFinished(limit);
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
