#pragma once

#include <QWidget>

class QoviScope;

// The six main screens of the shell's stack, by navigation index.
inline constexpr int kMainScreenCount = 6;

// Creates screen `index` (0 Connect, 1 Servers, 2 MTProto, 3 Updates, 4 Settings, 5 Profile).
QWidget *createMainScreen(int index, QoviScope &scope, QWidget *parent);

// Whether screen `index` starts work of its own when created (its list, checks or figures), so
// that it is built soon after start even when not shown; the others wait for their first visit.
bool mainScreenStartsWork(int index);

// Creates the page shown while no profile is loaded.
QWidget *createOnboardingScreen(QoviScope &scope, QWidget *parent);
