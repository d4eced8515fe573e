#include "data/updater/core_trial.h"

#include "core/bounded_wait.h"
#include "data/tunnel/core_log.h"

#include <QProcess>
#include <QRegularExpression>

namespace CoreTrial {

namespace {

struct Outcome {
    bool ok = false; // started, ended by itself in time, exit status 0
    QByteArray output;
    QString failure; // the system's reason when it did not start
};

QCoro::Task<Outcome> runBounded(QString program, QStringList arguments, QString workDir, std::chrono::milliseconds bound)
{
    Outcome outcome;
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    if (!workDir.isEmpty())
        process.setWorkingDirectory(workDir);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
#ifdef Q_OS_WIN
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *args) {
        args->flags |= 0x08000000; // CREATE_NO_WINDOW
    });
#endif
    process.start(QIODevice::ReadOnly);
    // A start ends within milliseconds, in success or failure.
    if (!process.waitForStarted(int(bound.count()))) {
        outcome.failure = process.errorString();
        co_return outcome;
    }
    bool ended = process.state() == QProcess::NotRunning;
    if (!ended)
        ended = co_await nextEmission(&process, &QProcess::finished, bound);
    if (!ended) {
        process.kill();
        process.waitForFinished(3000);
        outcome.output = process.readAll();
        co_return outcome;
    }
    outcome.output = process.readAll();
    outcome.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    co_return outcome;
}

std::optional<QString> reportedVersion(const QByteArray &output)
{
    static const QRegularExpression line(QStringLiteral("^sing-box version (\\S+)"), QRegularExpression::MultilineOption);
    const auto match = line.match(CoreLogText().clean(QString::fromUtf8(output)));
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

Verdict refused(const Outcome &outcome)
{
    Verdict v;
    v.firstError = outcome.failure.isEmpty() ? firstLine(outcome.output) : outcome.failure;
    return v;
}

} // namespace

QString firstLine(const QByteArray &output)
{
    const QString text = CoreLogText().clean(QString::fromUtf8(output));
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            return trimmed;
    }
    return {};
}

QCoro::Task<Verdict> version(QString program)
{
    // Arguments are named first: g++ 12 mishandles temporaries inside a co_await expression.
    QStringList arguments{QStringLiteral("version")};
    QString noFolder;
    const std::chrono::milliseconds bound = kVersionBound;
    const Outcome outcome = co_await runBounded(std::move(program), std::move(arguments), std::move(noFolder), bound);
    const std::optional<QString> reported = outcome.ok ? reportedVersion(outcome.output) : std::nullopt;
    if (!reported)
        co_return refused(outcome);
    Verdict v;
    v.accepted = true;
    v.version = reported;
    co_return v;
}

QCoro::Task<Verdict> run(QString program, QString configPath, QString workDir)
{
    Verdict v = co_await version(program);
    if (!v.accepted)
        co_return v;
    QStringList arguments{QStringLiteral("check"), QStringLiteral("-c"), configPath};
    const std::chrono::milliseconds bound = kCheckBound;
    const Outcome check = co_await runBounded(std::move(program), std::move(arguments), std::move(workDir), bound);
    if (!check.ok) {
        Verdict no = refused(check);
        no.version = v.version;
        co_return no;
    }
    co_return v;
}

} // namespace CoreTrial
