#pragma once

class QScrollArea;
class QWidget;

// A vertically scrolling page over the window's background: no frame, no fill of its own.
QScrollArea *qoviScrollPage(QWidget *content, QWidget *parent = nullptr);
