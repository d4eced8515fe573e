/*
 * Turns each settings change into a copy of the current record with one field altered and hands it
 * to update(), which stores the copy before publishing it to watchers. The excluded-app methods
 * edit a copy of the list and take the same path, so a refused write leaves the published record
 * untouched.
 */
#include "features/settings/settings_controller.h"

#include "core/boot_values.h"
#include "core/preference_store.h"
#include "core/qovi_scope.h"
#include "platform/app_paths.h"

// Starts from the record in BootValues, or from a default QoviSettings when there is none.
SettingsController::SettingsController(QoviScope &scope)
    : m_scope(&scope), m_state(scope.read<BootValues>().bootSettings.value_or(QoviSettings{}))
{
}

void SettingsController::setAuto(bool value) { update(current().copyWith({.autoConnect = value})); }
void SettingsController::setKill(bool value) { update(current().copyWith({.killSwitch = value})); }
void SettingsController::setTun(bool value) { update(current().copyWith({.tunMode = value})); }
void SettingsController::setCloseToTray(bool value) { update(current().copyWith({.closeToTray = value})); }
void SettingsController::setRouting(bool value) { update(current().copyWith({.routing = value})); }

bool SettingsController::addExcludedApp(const QString &path)
{
    const QString full = AppPaths::resolved(path);
    QStringList apps = current().excludedApps;
    // An empty result or a duplicate ends here, before update(), so it causes neither a write nor
    // a publish.
    if (full.isEmpty() || AppPaths::indexIn(apps, full) >= 0)
        return false;
    apps << full;
    update(current().copyWith({.excludedApps = apps}));
    return true;
}

void SettingsController::removeExcludedApp(const QString &path)
{
    QStringList apps = current().excludedApps;
    const qsizetype at = AppPaths::indexIn(apps, path);
    // A path the list does not hold costs no write.
    if (at < 0)
        return;
    apps.removeAt(at);
    update(current().copyWith({.excludedApps = apps}));
}

void SettingsController::update(QoviSettings next)
{
    // Stored first: a change the store refuses is not made, so the record never says what the
    // next start would not find.
    if (_persist(next))
        m_state.publish(next);
}

bool SettingsController::_persist(const QoviSettings &settings)
{
    // With the scope gone there is no store to reach; true lets update() still publish the change.
    if (!m_scope)
        return true;
    QString reason;
    if (m_scope->read<PreferenceStore>().writeText(QStringLiteral("qovi_settings"), settings.encode(), &reason))
        return true;
    m_scope->read<StorageNotices>().report(reason);
    return false;
}

StateHolder<QoviSettings> &settingsProvider(QoviScope &scope) { return scope.read<SettingsController>().state(); }
