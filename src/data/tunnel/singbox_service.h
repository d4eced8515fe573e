#pragma once

#include "data/tunnel/system_proxy.h"

#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

class ProgramRunner;
class QoviScope;

// The tunnel engine: runs the sing-box core and points the system proxy at it.
class SingboxService : public QObject {
    Q_OBJECT
public:
    explicit SingboxService(QoviScope &scope);
    ~SingboxService() override;

    // This engine has set the system proxy and must undo it at stop.
    bool proxyApplied = false;
    const SystemProxy::Saved &saved() const { return *m_saved; }

    QCoro::Task<std::optional<SystemProxy::ProxyValues>> _readProxy();
    QCoro::Task<> _applySystemProxy(bool on);
    QCoro::Task<bool> _isElevated();
    static QCoro::Task<> clearStaleProxy(std::shared_ptr<ProgramRunner> runner);

private:
    std::shared_ptr<ProgramRunner> runner();

    QPointer<QoviScope> m_scope;
    std::shared_ptr<SystemProxy::Saved> m_saved;
};
