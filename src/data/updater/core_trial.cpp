/*
 * Puts a candidate core program through up to two runs, each with its own time bound, and boils
 * the outcomes down to a Verdict. The version run comes first, and only a program that named its
 * version goes on to the check of a configuration file.
 */
#include "data/updater/core_trial.h"

#include "data/tunnel/core_version.h"

namespace CoreTrial {

namespace {

using CoreVersion::Outcome;
using CoreVersion::runBounded;

// Leaves accepted false. The runner's own failure text wins over the core's output, whose first
// line serves only when that text is empty.
Verdict refused(const Outcome &outcome)
{
    Verdict v;
    v.firstError = outcome.failure.isEmpty() ? firstLine(outcome.output) : outcome.failure;
    return v;
}

} // namespace

QString firstLine(const QByteArray &output) { return CoreVersion::firstLine(output); }

QCoro::Task<Verdict> version(QString program)
{
    // Arguments are named first: g++ 12 mishandles temporaries inside a co_await expression.
    QStringList arguments{QStringLiteral("version")};
    QString noFolder;
    const std::chrono::milliseconds bound = kVersionBound;
    const Outcome outcome = co_await runBounded(std::move(program), std::move(arguments), std::move(noFolder), bound);
    const std::optional<QString> reported = outcome.ok ? CoreVersion::reported(outcome.output) : std::nullopt;
    if (!reported)
        co_return refused(outcome);
    Verdict v;
    v.accepted = true;
    v.version = reported;
    co_return v;
}

QCoro::Task<Verdict> run(QString program, QString configPath, QString workDir)
{
    // Passed as a copy, since the check below still needs program.
    Verdict v = co_await version(program);
    if (!v.accepted)
        co_return v;
    QStringList arguments{QStringLiteral("check"), QStringLiteral("-c"), configPath};
    const std::chrono::milliseconds bound = kCheckBound;
    const Outcome check = co_await runBounded(std::move(program), std::move(arguments), std::move(workDir), bound);
    if (!check.ok) {
        // The version is carried over, so a core that starts but rejects the configuration is
        // still identified.
        Verdict no = refused(check);
        no.version = v.version;
        co_return no;
    }
    co_return v;
}

} // namespace CoreTrial
