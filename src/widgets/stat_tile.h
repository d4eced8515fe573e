#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

class QVariantAnimation;

// A tile with a tinted icon square, an upper-case caption and a rate in "Mbps". A new value runs
// from the number on screen to the new one over 650 ms (ease-out-cubic).
class StatTile : public QWidget {
    Q_OBJECT
public:
    static constexpr int kNumberMs = 650;
    static constexpr int kHeight = 74;

    StatTile(QString icon, QString label, const QString &value, QColor color, QWidget *parent = nullptr);

    void setValue(const QString &value);

    // `value` read as a decimal number; anything that is not a number counts as 0.
    static double parseValue(const QString &value);
    // The number as shown: always exactly one decimal.
    static QString formatNumber(double number);

    double targetNumber() const { return m_target; }
    double shownNumber() const { return m_shown; }
    QString shownText() const { return formatNumber(m_shown); }
    QString caption() const { return m_label.toUpper(); }
    static QString unit() { return QStringLiteral("Mbps"); }
    bool animating() const;
    // How far the number row is scaled down to fit (1 when it fits).
    qreal rowScale() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void nameForReaders();
    QRectF textArea() const;

    QString m_icon;
    QString m_label;
    QColor m_color;
    double m_target;
    double m_shown;
    QVariantAnimation *m_anim;
};
