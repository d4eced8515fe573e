#pragma once

#include "core/state_holder.h"
#include "data/http_client.h"
#include "features/profile/profile_state_model.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QTimer>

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
    // Fetches a service or external link again; started by the refresh timer. A failure keeps
    // the profile and its nodes and waits for the next turn.
    QCoro::Task<> backgroundRefresh();

    // One node per server of an assembly, in order.
    static QList<QoviNode> nodesFromProxies(const OutboundList &servers);

    static QString failedDownloadText();
    static QString unrecognisedText();
    // A document past the bound of what the client reads.
    static QString tooLargeText();
    // The notice an import that left servers out gets once.
    static QString skippedText(int count);

    // The host an import of `text` fetches from; none when that is the service at `serviceBase`
    // (a token, or a launch link that carries only one).
    static std::optional<QString> sourceHost(const QString &text, const QString &serviceBase);
    static QString notFoundText();

    // A token: one line of URL-safe characters that is no dot segment.
    static bool isTokenShaped(const QString &text);
    // Where the text of a pasted configuration is kept, and the stored link that stands for it.
    static QString storedConfigPath();
    static QString storedConfigMarker();
    // Time of the running refresh timer in ms; none when no refresh is planned.
    std::optional<qint64> refreshDueIn() const;
    // Test hook: the length of one hour in milliseconds.
    void setHourMs(qint64 ms) { m_hourMs = ms; }

signals:
    // An external import left `count` outbounds out because the core cannot run them.
    void serversSkipped(int count);
    // A background refresh fetched the subscription again; the server list follows.
    void subscriptionRefreshed();

private:
    // The refresh interval when the service names none, and the bounds of one it names.
    static constexpr double kDefaultRefreshHours = 12.0;
    static constexpr double kMinRefreshHours = 1.0 / 60;
    static constexpr double kMaxRefreshHours = 24.0 * 24; // a QTimer holds under 25 days
    void install(ProfileState next) { m_state.publish(std::move(next)); }
    // A configuration of another service, or the link to fetch it from; `read` when the text has
    // been read already.
    QCoro::Task<> _importExternal(QString text, bool persist, std::optional<ImportedOutbounds> read);
    // Figures and the next refresh from the service's answer to a profile request (none: no answer).
    void _takeProfileReply(const std::optional<HttpReply> &response);
    static QMap<QString, qint64> _parseUserinfo(const QString &header);
    static QString _lastSeg(const QString &link);
    // Hours until the next background refresh, from a `profile-update-interval` header; 12
    // without a usable one.
    static double _refreshHours(const std::optional<QByteArray> &header);
    void _dropStoredConfig();
    void _scheduleRefresh(double hours);
    bool isDemo(const QString &link) const;

    QPointer<QoviScope> m_scope;
    StateHolder<ProfileState> m_state;
    // Bumped whenever the profile is replaced, so a late answer for an earlier one is dropped.
    quint64 m_generation = 0;
    QTimer m_refreshTimer;
    double m_refreshHours = 12.0; // the interval last announced by the subscription
    qint64 m_hourMs = 3'600'000;
};

StateHolder<ProfileState> &profileProvider(QoviScope &scope);
