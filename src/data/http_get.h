#pragma once

#include "data/http_client.h"

#include <QByteArray>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <stdexcept>
#include <string>

// Downloads of the import: a subscription, a configuration link, the profile request.

struct HttpError : std::runtime_error {
    using std::runtime_error::runtime_error;
    HttpError(const std::string &what, HttpReply::Failure why) : std::runtime_error(what), failure(why) {}

    HttpReply::Failure failure = HttpReply::Failure::none; // none: an answer with a refused status
};

struct HttpGetOptions {
    QByteArray userAgent;
    bool acceptAnyStatus = false; // false: only 2xx succeeds
    qint64 maxBytes = kMaxBodyBytes;
    bool keepBody = true; // false: the body is read and dropped, whatever its size

    // The import's policy: http(s) alone, Qt's redirect rule, no time-outs of its own.
    HttpPolicy policy() const;
};

// A configuration of another service, asked for as the sing-box core would ask; any status is
// an answer, the caller reads what came.
HttpGetOptions externalRequest();

// One GET under options.policy(). Throws HttpError when no response arrives, the body is too
// large, the address is not http(s), or (unless acceptAnyStatus) the status is not 2xx.
QCoro::Task<HttpReply> httpGet(QUrl url, HttpGetOptions options);
