// The floor of the toolkit for the start-up figures: a frameless 1180 × 760 Qt Widgets window
// with one line of text. Prints "first frame" on stderr once its first paint is on the screen.
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>

namespace {

class FirstPaint : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, this, [] {
                std::fputs("first frame\n", stderr);
                std::fflush(stderr);
            });
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowFlag(Qt::FramelessWindowHint, true);
    window.resize(1180, 760);
    auto *column = new QVBoxLayout(&window);
    column->addWidget(new QLabel(QStringLiteral("One line of text"), &window), 0, Qt::AlignCenter);
    window.installEventFilter(new FirstPaint(&window));
    window.show();
    return QApplication::exec();
}
