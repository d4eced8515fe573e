#pragma once

// A stand-in for the frame's controllers: states set by the test, calls recorded in order.

#include "app/frame_backend.h"
#include "core/bounded_wait.h"

#include <QStringList>

#include <chrono>

class StandInBackend : public FrameBackend {
public:
    FrameState current;
    QStringList calls;
    bool shutdownHangs = false;
    bool shutdownThrows = false;

    void set(FrameState next)
    {
        current = std::move(next);
        emit changed();
    }

    FrameState state() const override { return current; }
    void toggle() override { calls << QStringLiteral("toggle"); }
    void connectTunnel() override { calls << QStringLiteral("connect"); }
    void reconnect() override { calls << QStringLiteral("reconnect"); }
    QCoro::Task<> shutdown() override
    {
        calls << QStringLiteral("shutdown");
        if (shutdownThrows)
            throw std::runtime_error("engine failed");
        if (shutdownHangs)
            co_await pauseFor(std::chrono::hours(1));
        co_return;
    }
    QCoro::Task<> clearStaleProxy() override
    {
        calls << QStringLiteral("clearStaleProxy");
        co_return;
    }
    void select(QString nodeId) override { calls << QStringLiteral("select:") + nodeId; }
    void chooseProto(QString nodeId, QString proto) override
    {
        calls << QStringLiteral("proto:%1:%2").arg(nodeId, proto);
    }
    void importToken(QString text) override { calls << QStringLiteral("import:") + text; }
    void checkDesktopUpdate(bool silent) override
    {
        calls << (silent ? QStringLiteral("check:silent") : QStringLiteral("check"));
    }
    void startDesktopUpdate() override { calls << QStringLiteral("startUpdate"); }
};

// Two nodes like the ones a subscription brings, the first selected.
inline FrameState sampleFrameState()
{
    FrameState s;
    s.signedIn = true;
    s.nodes = {
        FrameNode{QStringLiteral("nl-3"),
                  QString::fromUtf8("Нидерланды · NL-3"),
                  {QStringLiteral("vless"), QStringLiteral("hy2")},
                  {QStringLiteral("Reality"), QString::fromUtf8("Турбо")}},
        FrameNode{QStringLiteral("de-1"),
                  QString::fromUtf8("Германия · DE-1"),
                  {QStringLiteral("vless")},
                  {QStringLiteral("Reality")}},
    };
    s.selectedId = QStringLiteral("nl-3");
    return s;
}

#include "core/endpoints.h"
#include "core/qovi_scope.h"
#include "features/servers/servers_controller.h"

// The built-in server list without host names, so that the screens' opening ping round never
// leaves the machine (a node without a host counts as unreachable at once).
inline void keepServersLocal(QoviScope &scope)
{
    ServersState s = serversProvider(scope).value();
    QList<QoviNode> nodes = s.nodes;
    for (QoviNode &n : nodes)
        n.host.clear();
    serversProvider(scope).publish(s.copyWith({.nodes = nodes}));
}

// The outside services of a window test on a closed local port, so that nothing leaves the
// machine; a test that plays the service passes its own base.
inline Endpoints localEndpoints(const QString &serviceBase = QStringLiteral("http://127.0.0.1:9"))
{
    Endpoints e = Endpoints::defaults();
    e.serviceBase = serviceBase;
    e.ipEchoUrl = QStringLiteral("http://127.0.0.1:9");
    return e;
}
