#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// One server location as the servers screen shows it. Immutable: only the latency fields are
// replaced, through copyWith.
struct QoviNode {
    QString id;
    QString name;
    QString country;     // "" when the code is not in the country table
    QString countryCode;
    QString host;        // "" when no outbound of the node names one
    int port = 0;        // the server's own port when known; 0: the default probe port
    bool udpOnly = false; // every transport runs over UDP (hysteria2, tuic): a TCP probe says nothing
    QStringList protocols;
    int pingMs = 0;      // 0 not measured, 1..998 ms, 999 unreachable
    double pingLevel = 0.0;
    QMap<QString, QString> protoTags; // protocol label -> sing-box outbound tag

    struct Changes {
        std::optional<int> pingMs;
        std::optional<double> pingLevel;
    };
    QoviNode copyWith(const Changes &changes) const;

    // Fill of the latency bar for a measured time: pingMs / 150, clamped to 0..1.
    static double levelFor(int pingMs);

    bool operator==(const QoviNode &) const = default;
};

// sing-box outbound types that carry traffic over UDP only (hysteria, hysteria2, tuic).
bool udpOnlyType(const QString &outboundType);

// Text shown for a protocol label.
QString protoLabel(const QString &label);
