#pragma once

#include <QUrl>

#include <QCoro/QCoroTask>

#include <memory>

class QoviScope;

// Hands a link to the application that the system registered for its scheme (here "tg" links for
// the Telegram client). Tests place a stand-in in the scope.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;

    // True when the link was handed over; false when no application took it or the system
    // refused. Never fails to its caller.
    virtual QCoro::Task<bool> open(QUrl url);

    static std::unique_ptr<UrlOpener> create(QoviScope &);
};
