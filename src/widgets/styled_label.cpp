/*
 * Gives a new QLabel its own font and palette colour instead of using a style sheet.
 */
#include "widgets/styled_label.h"

#include <QLabel>

QLabel *styledLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(font);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    label->setPalette(pal);
    return label;
}
