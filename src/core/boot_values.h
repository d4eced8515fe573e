#pragma once

#include "core/qovi_settings.h"

#include <QString>
#include <QStringList>

#include <optional>

class PreferenceStore;

// Values found once at start-up and picked up later by their one consumer each.
struct BootValues {
    std::optional<QString> pendingLaunchLink;
    std::optional<QString> bootSubUrl;
    std::optional<QoviSettings> bootSettings;
};

// The first argument that begins with "dadirara://", "http://" or "https://", unchanged.
std::optional<QString> scanLaunchLink(const QStringList &arguments);

// Reads the stored subscription link and settings. A failing store ends the reading silently;
// what was read before the failure is kept.
void restorePreferences(const PreferenceStore &store, BootValues &boot);
