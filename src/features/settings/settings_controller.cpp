/*
 * Changes one setting at a time: each setter copies the current record with one field replaced,
 * and _update() publishes the copy to the watchers and then writes the whole record to
 * PreferenceStore. The watchers therefore see the change whether or not the write succeeds.
 */
#include "features/settings/settings_controller.h"

#include "core/boot_values.h"
#include "core/preference_store.h"
#include "core/qovi_scope.h"

// Starts from the record read at boot, or from the default QoviSettings when there was none.
SettingsController::SettingsController(QoviScope &scope)
    : m_scope(&scope), m_state(scope.read<BootValues>().bootSettings.value_or(QoviSettings{}))
{
}

void SettingsController::setAuto(bool value) { _update(current().copyWith({.autoConnect = value})); }
void SettingsController::setKill(bool value) { _update(current().copyWith({.killSwitch = value})); }
void SettingsController::setTun(bool value) { _update(current().copyWith({.tunMode = value})); }
void SettingsController::setCloseToTray(bool value) { _update(current().copyWith({.closeToTray = value})); }
void SettingsController::setRouting(bool value) { _update(current().copyWith({.routing = value})); }

void SettingsController::_update(QoviSettings next)
{
    m_state.publish(next);
    _persist(next);
}

void SettingsController::_persist(const QoviSettings &settings)
{
    // A refused write keeps the change for this run only.
    if (m_scope)
        m_scope->read<PreferenceStore>().writeText(QStringLiteral("qovi_settings"), settings.encode());
}

StateHolder<QoviSettings> &settingsProvider(QoviScope &scope) { return scope.read<SettingsController>().state(); }
