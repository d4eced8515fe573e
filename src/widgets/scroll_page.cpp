#include "widgets/scroll_page.h"

#include <QScrollArea>

QScrollArea *qoviScrollPage(QWidget *content, QWidget *parent)
{
    auto *scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    // Not a Tab stop of its own: focus moves through the page's controls, which scroll into view.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(content);
    // After setWidget, which switches the content's own fill on.
    content->setAutoFillBackground(false);
    return scroll;
}
