/*
 * Turns a navigation index into a newly built screen widget and names the screens worth building
 * early. Both functions use the same numbering, so a change to the switch has to be carried into
 * mainScreenStartsWork as well.
 */
#include "app/main_screens.h"

#include "features/connect/connect_screen.h"
#include "features/mtproto/mtproto_screen.h"
#include "features/onboarding/onboarding_screen.h"
#include "features/profile/profile_screen.h"
#include "features/servers/servers_screen.h"
#include "features/settings/settings_screen.h"
#include "features/updates/updates_screen.h"

QWidget *createMainScreen(int index, QoviScope &scope, QWidget *parent)
{
    switch (index) {
    case 0:
        return new ConnectScreen(scope, parent);
    case 1:
        return new ServersScreen(scope, parent);
    case 2:
        return new MtprotoScreen(scope, parent);
    case 3:
        return new UpdatesScreen(scope, parent);
    case 4:
        return new SettingsScreen(scope, parent);
    case 5:
        return new ProfileScreen(scope, parent);
    }
    return nullptr; // the shell asks for 0 to kMainScreenCount - 1 only
}

bool mainScreenStartsWork(int index)
{
    // Servers, Updates and Profile in createMainScreen's numbering; index 0 gives false, as do 2
    // and 4.
    return index == 1 || index == 3 || index == 5;
}

QWidget *createOnboardingScreen(QoviScope &scope, QWidget *parent)
{
    return new OnboardingScreen(scope, parent);
}
