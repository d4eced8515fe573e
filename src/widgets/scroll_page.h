#pragma once

#include <QScrollArea>

// A vertically scrolling page over the window's background: no frame, no fill of its own. The one
// way the screens scroll their content.
QScrollArea *qoviScrollPage(QWidget *content, QWidget *parent = nullptr);
