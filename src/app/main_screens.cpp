#include "app/main_screens.h"

#include "core/theme/qovi_theme.h"
#include "features/connect/connect_screen.h"
#include "features/mtproto/mtproto_screen.h"
#include "features/onboarding/onboarding_screen.h"
#include "features/profile/profile_screen.h"
#include "features/servers/servers_screen.h"
#include "features/settings/settings_screen.h"
#include "features/updates/updates_screen.h"
#include "widgets/page_chrome.h"
#include "widgets/qovi_background.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

QString mainScreenTitle(int index)
{
    switch (index) {
    case 0:
        return QString::fromUtf8("Защита");
    case 1:
        return QString::fromUtf8("Серверы");
    case 2:
        return QStringLiteral("MTProto");
    case 3:
        return QString::fromUtf8("Обновления");
    case 4:
        return QString::fromUtf8("Настройки");
    case 5:
        return QString::fromUtf8("Профиль");
    default:
        return {};
    }
}

namespace {

// A screen whose own work has not landed yet: its header on the page background.
QWidget *placeholderScreen(int index, QWidget *parent)
{
    auto *page = new QWidget(parent);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(28, 24, 28, 24);
    column->setSpacing(16);
    column->addWidget(new PageHeader(mainScreenTitle(index), QString(), nullptr, page));
    column->addStretch(1);
    return page;
}

} // namespace

QWidget *createMainScreen(int index, QoviScope &scope, QWidget *parent)
{
    // Each screen replaces its line here when it lands.
    switch (index) {
    case 0:
        return new ConnectScreen(scope, parent);
    case 1:
        return new ServersScreen(scope, parent);
    case 5:
        return new ProfileScreen(scope, parent);
    case 2:
        return new MtprotoScreen(scope, parent);
    case 3:
        return new UpdatesScreen(scope, parent);
    case 4:
        return new SettingsScreen(scope, parent);
    default:
        return placeholderScreen(index, parent);
    }
}

QWidget *createOnboardingScreen(QoviScope &scope, QWidget *parent)
{
    return new OnboardingScreen(scope, parent);
}
