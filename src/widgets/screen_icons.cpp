/*
 * Registers two compiled-in resource sets once, however often initScreenIcons() is called.
 */
#include "widgets/screen_icons.h"

#include <QtGlobal>

static void registerScreenIcons()
{
    Q_INIT_RESOURCE(screens);
    Q_INIT_RESOURCE(icons_more);
}

void initScreenIcons()
{
    static const bool done = (registerScreenIcons(), true);
    Q_UNUSED(done);
}
