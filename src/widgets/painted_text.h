#pragma once

#include "widgets/accessible_role.h"

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QWidget>

// One line of text that its subclass lays out and paints itself, in a fixed font and colour.
class PaintedText : public QWidget {
public:
    PaintedText(QFont font, QColor color, int extraHeight, QSizePolicy::Policy horizontal, QWidget *parent)
        : QWidget(parent)
        , m_font(std::move(font))
        , m_color(std::move(color))
    {
        setFixedHeight(QFontMetrics(m_font).height() + extraHeight);
        setSizePolicy(horizontal, QSizePolicy::Fixed);
    }
    void setText(const QString &text)
    {
        m_text = text;
        setAccessibleText(this, text);
        update();
    }
    QString text() const { return m_text; }

protected:
    // Antialiased, in the text's font and colour.
    void prepare(QPainter &p) const
    {
        p.setRenderHint(QPainter::Antialiasing);
        p.setFont(m_font);
        p.setPen(m_color);
    }

    QFont m_font;
    QColor m_color;
    QString m_text;
};
