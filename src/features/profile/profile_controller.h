#pragma once

#include "core/state_holder.h"
#include "features/profile/profile_state_model.h"

#include <QMap>
#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

class QoviScope;

// Turns whatever the user pastes, opens or copies into the profile, keeps its link in the
// preference store, and reads traffic, expiry and plan from the service.
class ProfileController : public QObject {
    Q_OBJECT
public:
    explicit ProfileController(QoviScope &scope);

    StateHolder<ProfileState> &state() { return m_state; }
    const ProfileState &current() const { return m_state.value(); }

    // Both never fail; callers that do not need the end simply drop the task.
    QCoro::Task<> importToken(QString input, bool persist = true);
    QCoro::Task<> refresh();
    void signOut();

    QCoro::Task<> _importExternal(QString text, bool persist);
    static QMap<QString, qint64> _parseUserinfo(const QString &header);
    void _persist(const QString &link);
    void _clearPersist();
    static QList<QoviNode> _nodesFromProxies(const OutboundList &outbounds);
    static QString _lastSeg(const QString &link);

    static QString failedDownloadText();
    static QString unrecognisedText();
    // The notice an import that left servers out gets once.
    static QString skippedText(int count);

signals:
    // An external import left `count` outbounds out because the core cannot run them.
    void serversSkipped(int count);

private:
    void install(ProfileState next) { m_state.publish(std::move(next)); }

    QPointer<QoviScope> m_scope;
    StateHolder<ProfileState> m_state;
    // Bumped whenever the profile is replaced, so a late answer for an earlier one is dropped.
    quint64 m_generation = 0;
};

StateHolder<ProfileState> &profileProvider(QoviScope &scope);
