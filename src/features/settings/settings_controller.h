#pragma once

#include "core/qovi_settings.h"
#include "core/state_holder.h"

#include <QObject>
#include <QPointer>

class QoviScope;

// Owns the settings record: stores each change, then publishes it. A change the store refuses is
// reported through StorageNotices and not made.
class SettingsController : public QObject {
    Q_OBJECT
public:
    explicit SettingsController(QoviScope &scope);

    StateHolder<QoviSettings> &state() { return m_state; }
    const QoviSettings &current() const { return m_state.value(); }

    void setAuto(bool value);
    void setKill(bool value);
    void setTun(bool value);
    void setCloseToTray(bool value);
    void setRouting(bool value);
    // The program's full path, resolved as the core will see it, at the end of the list; false
    // when there is no such file or the list already holds it.
    bool addExcludedApp(const QString &path);
    // Removes the entry the platform counts as `path`, as stored.
    void removeExcludedApp(const QString &path);

    void update(QoviSettings next);

private:
    // False when the store refused (and the refusal was reported).
    bool _persist(const QoviSettings &settings);
    QPointer<QoviScope> m_scope;
    StateHolder<QoviSettings> m_state;
};

StateHolder<QoviSettings> &settingsProvider(QoviScope &scope);
