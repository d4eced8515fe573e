#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

// An icon of the bundled set in a fixed colour.
class IconLabel : public QWidget {
    Q_OBJECT
public:
    IconLabel(QString name, int size, QColor color, QWidget *parent = nullptr);
    void setColor(const QColor &color);
    QString name() const { return m_name; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_name;
    int m_size;
    QColor m_color;
};
