#pragma once

#include "widgets/theme/qovi_theme.h"

#include <QWidget>

class QPainter;

// A country code on a rounded square: on the accent or gold gradient, or plain (`surfaceRaised`
// with a `line` border) for a server that is not the chosen one.
class CountryBadge : public QWidget {
    Q_OBJECT
public:
    enum class Tone { accent, gold, plain };

    struct Look {
        Tone tone = Tone::accent;
        qreal radius = QoviRadius::badge;
        TextRole text = TextRole::code;
    };

    CountryBadge(QString code, int size, Look look, QWidget *parent = nullptr);
    QString code() const { return m_code; }

    // Paints a badge into `box`, for lists and faces that draw their rows themselves.
    static void paint(QPainter &painter, const QRectF &box, const QString &code, const Look &look);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_code;
    Look m_look;
};
