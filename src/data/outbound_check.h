#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

// An outbound left out because the core would refuse it or it could never carry traffic; or, at
// import, a line of the text that gives no server, or the whole text refused.
struct DroppedOutbound {
    QString tag;
    QString reason; // in Russian, shown to the user
    int line = 0;           // the text's line (from 1) where nothing with a tag came of it
    bool wholeText = false; // nothing of the text was read

    bool operator==(const DroppedOutbound &) const = default;
};

// What every supported sing-box core (1.12 to 1.14) accepts, applied to outbound objects before they reach
// it. The core creates outbounds one by one and stops at the first it refuses, so one broken
// server would take every other one down with it.
namespace OutboundCheck {

using Json = nlohmann::ordered_json;

// The outbound types a configuration of another service may bring.
bool isProxyType(const QString &type);

// Mends in place what has one certain fix (unknown keys, a padded Reality key, a uTLS fingerprint
// the core does not know, early data in a WebSocket path, ...). Returns why the outbound has to be
// dropped, or none when it may go to the core. Group and dial references are left to checkList.
std::optional<QString> mend(Json &outbound);

// A whole outbound list as it goes into the configuration: every proxy outbound mended or
// dropped, members of dropped outbounds taken out of their groups, groups left empty dropped, and
// `detour` or `domain_resolver` values that name nothing in the configuration removed.
// `dnsServers` are the DNS server tags the configuration will hold.
QList<DroppedOutbound> checkList(Json &outbounds, const QStringList &dnsServers);

// "Пропущен сервер «TAG»: REASON", one line per dropped outbound; "Пропущена строка N: REASON"
// for a line without a tag, "Конфиг не принят: REASON" for a refused text.
QString droppedLine(const DroppedOutbound &dropped);

} // namespace OutboundCheck
