#pragma once

// Registers the icons of the Updates, Settings and MTProto screens (a resource file of their own,
// linked from a static library, so it must be pulled in explicitly). Safe to call often.
void ensureScreenIcons();
