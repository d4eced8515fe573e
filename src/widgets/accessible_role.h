#pragma once

class QString;
class QWidget;

// Gives screen readers the role `role` for `widget`; for QAccessible::CheckBox the widget's
// `checked` property is read as its state. Installs the factory on first use.
void setAccessibleRole(QWidget *widget, int role);

// A text the widget paints itself, read by screen readers as static text saying `text`.
void setAccessibleText(QWidget *widget, const QString &text);
