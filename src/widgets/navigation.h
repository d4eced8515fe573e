#pragma once

#include "core/state_holder.h"

class QoviScope;

// The index of the visible main screen, 0 to 5; lives as long as the application. Screens move
// to another screen through it, and the shell follows it.
class NavIndexHolder : public StateHolder<int> {
public:
    NavIndexHolder()
        : StateHolder<int>(0)
    {
    }
};
StateHolder<int> &navIndexProvider(QoviScope &scope);

// Where the shell's navigation sits: a rail from kRailMinWidth on, else a bar along the bottom.
namespace NavLayout {
inline constexpr int kRailMinWidth = 700;
inline constexpr int kBottomHeight = 64;

// What the bottom bar covers at the foot of a window `windowWidth` wide: nothing beside the rail.
constexpr int bottomInset(int windowWidth)
{
    return windowWidth >= kRailMinWidth ? 0 : kBottomHeight;
}
} // namespace NavLayout
