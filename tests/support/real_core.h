#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The real sing-box cores scripts/build-cores built (newest first). A test that needs them fails
// loudly when they are missing: a real-core test is never skipped.
struct RealCore {
    QString version;
    QString path;
};

namespace RealCores {
QList<RealCore> all();
RealCore newest();

struct Verdict {
    bool accepted = false;
    QString output; // the core's own words
};
// `sing-box check -c FILE`, bounded in time.
Verdict check(const RealCore &core, const QString &configPath);
} // namespace RealCores
