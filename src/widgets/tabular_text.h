#pragma once

#include "widgets/painted_text.h"

// A centred line whose digits all take the width of the widest one, so a running timer keeps still.
class TabularText : public PaintedText {
public:
    TabularText(QFont font, QColor color, QWidget *parent);

protected:
    void paintEvent(QPaintEvent *event) override;
};
