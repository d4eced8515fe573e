/*
 * Gives tests a way to call single steps of SingboxService, passing arguments and results through
 * unchanged.
 */
#pragma once

#include "data/tunnel/singbox_service.h"

// The engine's inner steps, for the tests that check one of them alone.
class SingboxServiceProbe {
public:
    using Json = SingboxService::Json;

    static QString withFmt(const QString &link) { return SingboxService::_withFmt(link); }
    static Json frame(Json outbounds, const QString &finalTag, bool tun)
    {
        return SingboxService::_frame(std::move(outbounds), finalTag, tun);
    }
    static QString writeConfig(const Json &document) { return SingboxService::_writeConfig(document); }

    // The engine is taken by reference and the step runs as a coroutine on it, so the engine must
    // stay alive until the returned task has finished.
    static QCoro::Task<std::optional<SystemProxy::ProxyValues>> readProxy(SingboxService &engine)
    {
        return engine._readProxy();
    }
    static QCoro::Task<> applySystemProxy(SingboxService &engine, bool on) { return engine._applySystemProxy(on); }
    static QCoro::Task<bool> isElevated(SingboxService &engine) { return engine._isElevated(); }
};
