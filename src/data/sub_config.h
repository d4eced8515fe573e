#pragma once

#include "data/node.h"

#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <stdexcept>

// Thrown by parse when a known member has the wrong JSON type; callers treat it like a failed
// download.
struct SubConfigTypeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Downloads a subscription of the QOVI service in its sing-box form and folds its outbounds into
// nodes, one per node code.
class SubConfig {
public:
    // Throws HttpError when the request fails or the status is not 2xx, SubConfigTypeError as parse.
    static QCoro::Task<QList<QoviNode>> fetchNodes(QString link);
    static QList<QoviNode> parse(const QString &body);

    // The link asking for the sing-box form: its query replaced by fmt=singbox.
    static QString withFmt(const QString &link);
    // The protocol label shown for the last part of a tag ("HY2" is "Турбо").
    static QString tokenLabel(const QString &token);
};
