// What the Connect screen says and in which colour, for each state of the connection.
#include "features/connect/connect_screen.h"

#include "widgets/theme/qovi_theme.h"

#include <cmath>

// Works by whole-unit division, so fractions of a second are dropped. Minutes and seconds wrap at
// 60 but hours do not, and 2 is only a minimum width: 3725000000 us gives 1 hour, 62 % 60 = 2
// minutes and 3725 % 60 = 5 seconds, so "01:02:05", while 100 hours print as "100:00:00".
QString ConnectScreen::elapsedText(std::chrono::microseconds elapsed)
{
    const qint64 us = elapsed.count();
    const qint64 hours = us / 3600000000LL;
    const qint64 minutes = (us / 60000000LL) % 60;
    const qint64 seconds = (us / 1000000LL) % 60;
    const auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    return two(hours) + QLatin1Char(':') + two(minutes) + QLatin1Char(':') + two(seconds);
}

QString ConnectScreen::rateText(double mbps)
{
    return QString::number(mbps, 'f', 1);
}

QColor ConnectScreen::stateColor(VpnStatus status)
{
    switch (status) {
    case VpnStatus::connected:
        return QColor::fromRgba(QoviColors::accent);
    case VpnStatus::connecting:
        return QColor::fromRgba(QoviColors::accentBright);
    // Both disconnected and disconnecting land here.
    default:
        return QColor::fromRgba(QoviColors::gold);
    }
}

QString ConnectScreen::titleFor(VpnStatus status, bool proxyUnset)
{
    // Tested before the switch, which would otherwise return the "protected" title; in any other
    // status the flag has no effect.
    if (status == VpnStatus::connected && proxyUnset)
        return QString::fromUtf8("Подключено — системный прокси не настроен");
    switch (status) {
    case VpnStatus::disconnected:
        return QString::fromUtf8("Не защищено");
    case VpnStatus::connecting:
        return QString::fromUtf8("Подключение…");
    case VpnStatus::connected:
        return QString::fromUtf8("Защищено");
    case VpnStatus::disconnecting:
        return QString::fromUtf8("Отключение…");
    }
    // Reached only by a value outside the four enumerators; with no default label, the compiler
    // can warn when a new status lacks a title.
    return {};
}

QString ConnectScreen::subtitleFor(const ConnectState &state)
{
    switch (state.status) {
    case VpnStatus::connecting:
        return QString::fromUtf8("Устанавливаем шифрованный канал");
    case VpnStatus::connected:
        return elapsedText(std::chrono::duration_cast<std::chrono::microseconds>(state.elapsed));
    default:
        return QString::fromUtf8("Нажмите, чтобы подключиться");
    }
}

QString ConnectScreen::chipFor(VpnStatus status)
{
    return status == VpnStatus::connected ? QStringLiteral("ON") : QStringLiteral("OFF");
}

QString ConnectScreen::installProgressText(double progress)
{
    // The clamp comes before rounding, so the text stays within 0 to 100: 0.456 gives 46% and 1.2
    // gives 100%.
    return QString::fromUtf8("Устанавливаем ядро sing-box… ") + QString::number(std::lround(qBound(0.0, progress, 1.0) * 100)) +
           QStringLiteral("%");
}

QString ConnectScreen::exitText(const std::optional<QString> &exitIp)
{
    // Only a missing optional selects the placeholder; a present but empty string would print the
    // bare prefix.
    return exitIp ? QString::fromUtf8("Выход: ") + *exitIp : QString::fromUtf8("IP …");
}
