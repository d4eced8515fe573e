#pragma once

#include <QString>
#include <QWidget>

class QTimer;

// What a notice tells: plain news, something done, something that failed. Each looks different.
enum class NoticeKind { info, success, failure };

// The window's one kind of notice: it floats at the bottom of a window, above every element marked
// with keepClear. Showing one removes the one shown at that moment anywhere in the window, so
// notices replace each other instead of queueing.
class SnackBar : public QWidget {
    Q_OBJECT
public:
    static SnackBar *show(QWidget *anchor, const QString &text, int durationMs,
                          NoticeKind kind = NoticeKind::info);
    // The notice shown in `anchor`'s window right now, if any.
    static SnackBar *current(QWidget *anchor);
    // Notices stay above `widget` while it is shown (a bottom bar, a banner).
    static void keepClear(QWidget *widget);

    QString text() const { return m_text; }
    NoticeKind kind() const { return m_kind; }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    SnackBar(QWidget *host, QString text, int durationMs, NoticeKind kind);
    void place();
    QList<QWidget *> keptClear() const;

    QString m_text;
    NoticeKind m_kind;
    QTimer *m_timer;
};
