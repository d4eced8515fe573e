#include "data/tunnel/tunnel_engine.h"

TunnelException::TunnelException(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}

TunnelException TunnelException::coreMissing()
{
    return TunnelException(QString::fromUtf8("Ядро sing-box не установлено — скачайте его на вкладке «Ядро»."));
}

TunnelException TunnelException::notElevated()
{
    return TunnelException(QString::fromUtf8("Для TUN-режима запустите QOVI от имени администратора."));
}

TunnelException TunnelException::tunRightsMissing()
{
    return TunnelException(
        QString::fromUtf8("Для TUN-режима запустите QOVI от имени root или выдайте ядру право CAP_NET_ADMIN."));
}

TunnelException TunnelException::notReady()
{
    return TunnelException(QString::fromUtf8("Не удалось установить соединение через ядро."));
}

TunnelException TunnelException::coreExited()
{
    return TunnelException(QString::fromUtf8("Ядро sing-box неожиданно завершилось."));
}

TunnelException TunnelException::proxyFailed()
{
    return TunnelException(QString::fromUtf8("Не удалось включить системный прокси."));
}

TunnelException TunnelException::coreChanged()
{
    return TunnelException(QString::fromUtf8("Файл ядра изменён — переустановите ядро на вкладке «Обновления»."));
}

TunnelException TunnelException::coreDamaged()
{
    return TunnelException(QString::fromUtf8("Файл ядра повреждён — переустановите его на вкладке «Обновления»."));
}

TunnelException TunnelException::portTaken(int port)
{
    return TunnelException(QString::fromUtf8("Порт %1 занят другой программой.").arg(port));
}

TunnelException TunnelException::tunFailed(const QString &reason)
{
    return TunnelException(QString::fromUtf8("Не удалось создать TUN-интерфейс: ") + reason);
}

TunnelException TunnelException::downloadFailed()
{
    return TunnelException(QString::fromUtf8("Не удалось загрузить подписку."));
}
