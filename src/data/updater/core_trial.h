#pragma once

#include "data/tunnel/core_version.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>

class QoviScope;

// The configuration a connect would write now (profile, selection, TUN setting), for trying a
// new core before it replaces the installed one. Made by features/updates/core_trial_controller,
// which may read the controllers this folder may not include.
class CoreTrialConfig {
public:
    static std::unique_ptr<CoreTrialConfig> create(QoviScope &scope);
    virtual ~CoreTrialConfig() = default;
    // Fails, like a connect would, when the profile's configuration cannot be built.
    virtual QCoro::Task<nlohmann::ordered_json> document() = 0;
};

namespace CoreTrial {

struct Verdict {
    bool accepted = false;
    // The version the core reported ("1.14.1"), when it did.
    std::optional<QString> version;
    // The core's first line of complaint, without colours; empty when it said nothing.
    QString firstError;
};

inline constexpr std::chrono::seconds kVersionBound = CoreVersion::kBound;
inline constexpr std::chrono::seconds kCheckBound{30};

// `program version` only: the version it reports, none when it does not start, fails or says
// no version within the bound.
QCoro::Task<Verdict> version(QString program);

// `program version`, then `program check -c configPath` in `workDir`, each bounded in time.
QCoro::Task<Verdict> run(QString program, QString configPath, QString workDir);

// The first non-empty line of a core's output, its colour sequences taken out.
QString firstLine(const QByteArray &output);

} // namespace CoreTrial
