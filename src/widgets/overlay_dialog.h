#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class QVBoxLayout;

// The window's own dialog: a panel over the dimmed window. Esc, or a press on the dimmed area,
// closes it as a refusal; Enter runs the default action; Tab and Shift+Tab stay inside the panel.
// It removes itself once closed.
class OverlayDialog : public QWidget {
    Q_OBJECT
public:
    enum Result { Rejected = 0, Accepted = 1 };
    static constexpr int kMaxWidth = 460;

    explicit OverlayDialog(QWidget *window, int maxWidth = kMaxWidth);

    QWidget *panel() const { return m_panel; }
    // The panel's column, for the content.
    QVBoxLayout *column() const { return m_column; }
    // What Enter does; accept() when none is set.
    void setDefaultAction(std::function<void()> action) { m_defaultAction = std::move(action); }
    // Shows the dialog over the window and gives the focus to `first` (the panel when none).
    void present(QWidget *first = nullptr);

    void accept() { done(Accepted); }
    void reject() { done(Rejected); }
    void done(int result);
    bool closed() const { return m_closed; }

signals:
    void finished(int result);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void place();

    QWidget *m_panel;
    QVBoxLayout *m_column;
    int m_maxWidth;
    std::function<void()> m_defaultAction;
    // Where the focus goes back to once the dialog closes.
    QPointer<QWidget> m_focusBefore;
    bool m_closed = false;
};
