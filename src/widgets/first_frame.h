#pragma once

#include <functional>

class QWidget;

// Runs `fn` once, right after the first frame of `widget`'s window has been drawn (at once if the
// window has been drawn already). Nothing runs when the widget is gone by then.
void runAfterFirstFrame(QWidget *widget, std::function<void()> fn);
