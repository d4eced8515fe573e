#pragma once

#include <QFont>
#include <QString>
#include <QWidget>

// A word painted with a gradient of the theme (the product word).
class GradientWord : public QWidget {
    Q_OBJECT
public:
    GradientWord(QString text, QFont font, QWidget *parent = nullptr);
    QString text() const { return m_text; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    QFont m_font;
};
