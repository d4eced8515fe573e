#pragma once

// Where the connection stands: the connect controller's state carries it; the orb, the tray and
// the other controllers read it.
enum class VpnStatus { disconnected, connecting, connected, disconnecting };
