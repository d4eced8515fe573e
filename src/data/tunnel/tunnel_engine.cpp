#include "data/tunnel/tunnel_engine.h"

TunnelException::TunnelException(TunnelFault fault, QString message)
    : m_fault(fault), m_message(std::move(message)), m_utf8(m_message.toUtf8())
{
}

TunnelException TunnelException::coreMissing()
{
    return TunnelException(TunnelFault::coreMissing,
                           QString::fromUtf8("Ядро sing-box не установлено."));
}

TunnelException TunnelException::notElevated()
{
    return TunnelException(TunnelFault::notElevated,
                           QString::fromUtf8("Для TUN-режима запустите QOVI от имени администратора."));
}

TunnelException TunnelException::tunRightsMissing()
{
    return TunnelException(TunnelFault::tunRightsMissing,
                           QString::fromUtf8("Для TUN-режима запустите QOVI от имени root или выдайте ядру право CAP_NET_ADMIN."));
}

TunnelException TunnelException::notReady()
{
    return TunnelException(TunnelFault::notReady,
                           QString::fromUtf8("Не удалось установить соединение через ядро."));
}

TunnelException TunnelException::coreExited()
{
    return TunnelException(TunnelFault::coreExited,
                           QString::fromUtf8("Ядро sing-box неожиданно завершилось."));
}

TunnelException TunnelException::proxyFailed()
{
    return TunnelException(TunnelFault::proxyFailed,
                           QString::fromUtf8("Не удалось включить системный прокси."));
}

TunnelException TunnelException::coreChanged()
{
    return TunnelException(TunnelFault::coreChanged,
                           QString::fromUtf8("Файл ядра изменён — переустановите ядро на вкладке «Обновления»."));
}

TunnelException TunnelException::coreDamaged()
{
    return TunnelException(TunnelFault::coreDamaged,
                           QString::fromUtf8("Файл ядра повреждён — переустановите его на вкладке «Обновления»."));
}

QString TunnelException::unstartableText() { return QString::fromUtf8("Ядро не запускается"); }

TunnelException TunnelException::coreUnstartable(const QString &reason)
{
    return TunnelException(TunnelFault::coreUnstartable, unstartableText() + QStringLiteral(": ") + reason);
}

TunnelException TunnelException::portTaken(int port)
{
    return TunnelException(TunnelFault::portTaken,
                           QString::fromUtf8("Порт %1 занят другой программой.").arg(port));
}

TunnelException TunnelException::tunFailed(const QString &reason)
{
    return TunnelException(TunnelFault::tunFailed,
                           QString::fromUtf8("Не удалось создать TUN-интерфейс: ") + reason);
}

TunnelException TunnelException::downloadFailed()
{
    return TunnelException(TunnelFault::downloadFailed,
                           QString::fromUtf8("Не удалось загрузить подписку."));
}

TunnelException TunnelException::storageFailed(const QString &message)
{
    return TunnelException(TunnelFault::storageFailed, message);
}

TunnelException TunnelException::serverUnresolved(const QString &host)
{
    return TunnelException(TunnelFault::serverUnresolved,
                           QString::fromUtf8("Не удалось найти адрес сервера %1 — Kill Switch не может его разрешить.").arg(host));
}

TunnelException TunnelException::firewallFailed(const QString &message)
{
    return TunnelException(TunnelFault::firewallFailed, message);
}
