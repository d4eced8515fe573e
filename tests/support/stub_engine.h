#pragma once

#include "core/bounded_wait.h"
#include "data/tunnel/tunnel_engine.h"

#include <QList>

#include <functional>
#include <optional>

// A tunnel engine that records what it is asked and answers as a test says, at once.
class StubEngine : public TunnelEngine {
public:
    struct StartCall {
        QString subUrl;
        std::optional<QString> extOutboundsJson;
        QStringList nodeTags;
        std::optional<QString> selectedTag;
        bool routing = false;
        bool tun = false;
    };

    QList<StartCall> starts;
    int stops = 0;
    QStringList calls; // "start", "stop", "exitIp", "traffic" in order
    // Thrown by start when set; `failBroken` throws an error that is not the engine's instead.
    std::optional<TunnelException> failWith;
    bool failBroken = false;
    std::optional<QString> ip = QStringLiteral("198.51.100.1");
    // Each traffic question answers the next entry; the last one repeats.
    QList<std::optional<TrafficTotals>> totals;
    // start waits this long before answering.
    int startDelayMs = 0;
    // exitIp waits this long before answering.
    int exitIpDelayMs = 0;
    // What the system proxy came to at the last start.
    ProxyOutcome outcome = ProxyOutcome::untouched;
    // What proxyNote answers.
    std::optional<QString> note;

    QCoro::Task<> start(QString subUrl, std::optional<QString> extOutboundsJson, QStringList nodeTags,
                        std::optional<QString> selectedTag, bool routing, bool tun) override
    {
        calls << QStringLiteral("start");
        starts.append(StartCall{subUrl, extOutboundsJson, nodeTags, selectedTag, routing, tun});
        if (startDelayMs > 0)
            co_await pauseFor(std::chrono::milliseconds(startDelayMs));
        if (failBroken)
            throw std::runtime_error("broken");
        if (failWith)
            throw *failWith;
        co_return;
    }
    QCoro::Task<> stop() override
    {
        calls << QStringLiteral("stop");
        ++stops;
        co_return;
    }
    QCoro::Task<std::optional<TrafficTotals>> trafficTotals() override
    {
        calls << QStringLiteral("traffic");
        if (totals.isEmpty())
            co_return std::nullopt;
        co_return totals.size() > 1 ? totals.takeFirst() : totals.first();
    }
    std::optional<QString> proxyNote() const override { return note; }
    QCoro::Task<std::optional<QString>> exitIp() override
    {
        calls << QStringLiteral("exitIp");
        const std::optional<QString> answer = ip;
        if (exitIpDelayMs > 0)
            co_await pauseFor(std::chrono::milliseconds(exitIpDelayMs));
        co_return answer;
    }
    ProxyOutcome proxyOutcome() const override { return outcome; }
};
