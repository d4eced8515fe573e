#pragma once

#include <QString>

class QColor;
class QFont;
class QLabel;
class QWidget;

// A label with a text style of the theme in a colour of our choosing.
QLabel *styledLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent = nullptr);
