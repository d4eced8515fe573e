/*
 * Reads the list of built cores once, from the file QOVI_REAL_CORES names, and runs one of them to
 * judge a configuration file. all() loads the list on its first call and newest() takes the first
 * entry, so the order of lines in that file decides what counts as newest. check() turns the run's
 * output and exit status into a Verdict.
 */
#include "real_core.h"

#include <QFile>
#include <QProcess>

#include <cstdio>
#include <cstdlib>

namespace RealCores {

QList<RealCore> all()
{
    static const QList<RealCore> cores = [] {
        QList<RealCore> found;
        const QString list = qEnvironmentVariable("QOVI_REAL_CORES");
        QFile f(list);
        if (f.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : f.readAll().split('\n')) {
                const QList<QByteArray> cols = line.trimmed().split('\t');
                if (cols.size() == 2 && QFile::exists(QString::fromUtf8(cols[1])))
                    found.append({QString::fromUtf8(cols[0]), QString::fromUtf8(cols[1])});
            }
        }
        if (found.isEmpty()) {
            std::fprintf(stderr, "no real sing-box core in '%s': run scripts/build-cores\n", qPrintable(list));
            // Ending the program here means a returned list has at least one entry, which newest()
            // relies on for first().
            std::exit(1);
        }
        return found;
    }();
    return cores;
}

RealCore newest() { return all().first(); }

Verdict check(const RealCore &core, const QString &configPath)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(core.path, {QStringLiteral("check"), QStringLiteral("-c"), configPath});
    Verdict v;
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished(3000);
        v.output = QStringLiteral("check did not end within 30 s");
        return v;
    }
    v.output = QString::fromUtf8(p.readAll()).trimmed();
    v.accepted = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    return v;
}

} // namespace RealCores
