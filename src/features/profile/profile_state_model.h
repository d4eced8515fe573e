#pragma once

#include "data/external/imported_outbounds.h"
#include "data/node.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

class Endpoints;

// What kept an import from becoming the profile; callers decide by this, never by the text.
enum class ProfileFault {
    downloadFailed,
    tooLarge,
    unrecognised,
    storageFailed, // the new profile could not be stored; the stored one stays
    notFound,      // the service knows no such token or link (404, 401 or 403); nothing was stored
};

// The one active source of servers: a subscription of the QOVI service or a configuration of
// another service. Immutable; a new import replaces the whole record.
struct ProfileState {
    bool signedIn = false;
    QString plan;
    QString displayName = QStringLiteral("—");
    std::optional<QDateTime> expiry; // none: no end
    double usedGb = 0.0;
    double totalGb = 0.0;             // 0: no limit
    QString subUrl;                   // for an external profile the imported text itself
    bool loading = false;
    std::optional<QString> error;
    std::optional<ProfileFault> errorKind; // set and cleared with the error
    bool external = false;
    OutboundList extOutbounds = OutboundList::array(); // external only: the assembled outbounds
    QList<QoviNode> extNodes;         // external only: one node per imported outbound
    QList<DroppedOutbound> extDropped; // external only: outbounds left out at import, with the reason

    struct Changes {
        std::optional<bool> loading;
        std::optional<QString> plan;
        std::optional<QDateTime> expiry;
        std::optional<double> usedGb;
        std::optional<double> totalGb;
        bool clearError = false;
    };
    ProfileState copyWith(const Changes &changes) const;

    // extOutbounds as compact JSON text.
    QString extOutboundsJson() const;
    // Whole days until expiry, truncated; 0 without expiry or when it has passed.
    int daysLeft() const;
    int daysLeft(const QDateTime &now) const;

    bool operator==(const ProfileState &) const = default;
};

// What the account chip and the profile card show: "Демо" for the service's demo subscription,
// whose name would only be "id —", else the profile's name.
QString accountLabel(const ProfileState &state, const Endpoints &endpoints);
