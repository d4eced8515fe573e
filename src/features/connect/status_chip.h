#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

// The status chip: a dot and "ON"/"OFF" in the state colour on a tinted, fully rounded pill.
class StatusChip : public QWidget {
public:
    explicit StatusChip(QWidget *parent);

    void set(const QString &text, const QColor &color);
    QString text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_text;
    QColor m_color;
};
