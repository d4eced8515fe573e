#pragma once

#include <QLineEdit>

class QTimer;

// A one-line field in the window's look: a rounded panel with a hairline border that turns accent
// on focus, and a caret in the accent colour. A line edit draws its caret with the text's own pen,
// so the field hides that caret and blinks its own.
class QoviTextField : public QLineEdit {
public:
    explicit QoviTextField(QWidget *parent = nullptr);

    // Where the caret is drawn and whether it shows right now (it blinks while focused).
    QRect caretRect() const;
    bool caretShown() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void restartBlink();

    QTimer *m_blink;
    bool m_caretOn = false;
};
