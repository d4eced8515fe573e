/*
 * Collects start-up values from the program arguments and from the preference store.
 */
#include "core/boot_values.h"

#include "core/preference_store.h"

std::optional<QString> scanLaunchLink(const QStringList &arguments)
{
    static const QLatin1StringView prefixes[] = {QLatin1StringView("dadirara://"), QLatin1StringView("http://"),
                                                 QLatin1StringView("https://")};
    for (const QString &arg : arguments)
        for (QLatin1StringView prefix : prefixes)
            if (arg.startsWith(prefix, Qt::CaseSensitive))
                return arg;
    return std::nullopt;
}

void restorePreferences(const PreferenceStore &store, BootValues &boot)
{
    try {
        // Read first, so a throw while reading the settings leaves the link in place.
        boot.bootSubUrl = store.readText(QStringLiteral("qovi_sub_url"));
        boot.bootSettings = QoviSettings::tryDecode(store.readText(QStringLiteral("qovi_settings")));
    } catch (const std::exception &) {
        // Start with what could be read.
    }
}
