#pragma once

#include "widgets/theme/qovi_theme.h"

#include <QWidget>

// Text in one style over at most `maxLines` lines; what does not fit ends in an ellipsis.
class ClampedLabel : public QWidget {
    Q_OBJECT
public:
    ClampedLabel(const QString &text, TextRole role, int maxLines, QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const { return m_text; }
    void setColor(const QColor &color);
    QColor color() const { return m_color; }
    int maxLines() const { return m_maxLines; }
    // The lines as drawn at the current width (the last one possibly cut).
    QStringList shownLines() const { return linesFor(width()); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QStringList linesFor(int width) const;

    QString m_text;
    QFont m_font;
    QColor m_color;
    int m_maxLines;
};
