#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

// A one-line label cut with an ellipsis when it is too narrow; text() keeps the whole text.
class ElidedLabel : public QWidget {
    Q_OBJECT
public:
    ElidedLabel(QString text, QFont font, QColor color, QWidget *parent = nullptr);
    void setText(const QString &text);
    QString text() const { return m_text; }
    // The text as drawn at the current width.
    QString shownText() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    QFont m_font;
    QColor m_color;
};
