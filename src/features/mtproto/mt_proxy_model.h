#pragma once

#include <QList>
#include <QString>

// One built-in MTProto proxy for Telegram.
struct MtProxy {
    QString countryCode; // two letters, shown in the badge and the success notice
    QString name;
    QString server; // IPv4 address, dotted decimal
    int port = 0;
    QString secret; // 32 lower-case hexadecimal digits

    // The Telegram proxy link, its parts joined as they are.
    QString link() const;

    bool operator==(const MtProxy &) const = default;
};

// The client's fixed list, in display order. The addresses and secrets belong to the service's
// deployment and live here only.
const QList<MtProxy> &builtInMtProxies();
