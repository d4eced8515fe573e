/*
 * Answers whether a tray exists by calling a replaceable probe afresh each time.
 */
#include "widgets/tray_presence.h"

#include <QSystemTrayIcon>

TrayPresence::TrayPresence()
    : m_probe([] { return QSystemTrayIcon::isSystemTrayAvailable(); })
{
}

void TrayPresence::setProbe(std::function<bool()> probe)
{
    m_probe = std::move(probe);
    emit changed();
}
