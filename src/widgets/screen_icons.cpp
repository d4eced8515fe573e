#include "widgets/screen_icons.h"

#include <QtGlobal>

static void initIconsMore()
{
    Q_INIT_RESOURCE(icons_more);
}

void ensureScreenIcons()
{
    static const bool done = [] {
        initIconsMore();
        return true;
    }();
    (void)done;
}
