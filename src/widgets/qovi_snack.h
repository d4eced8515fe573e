#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;

// A short floating notice at the bottom of a window, on `surfaceRaised`. A window shows at most
// one: a new notice replaces the one shown.
class QoviSnack : public QWidget {
    Q_OBJECT
public:
    static constexpr int kShowMs = 2000;

    // Shows `text` over the window that holds `anywhere`, `bottomInset` above its lower edge.
    static QoviSnack *present(QWidget *anywhere, const QString &text, int bottomInset = 0, int showMs = kShowMs);
    // The notice shown over the window that holds `anywhere`, if any.
    static QoviSnack *current(QWidget *anywhere);

    QString text() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QoviSnack(const QString &text, int bottomInset, QWidget *window);
    void place();

    QLabel *m_label;
    int m_bottomInset;
};
