#pragma once

// Registers the screens' own icons (resource files of their own, linked from a static library, so
// they must be pulled in explicitly). Safe to call often.
void initScreenIcons();
