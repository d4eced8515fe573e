/*
 * Shows a short text near the bottom edge of a window and takes it away after a delay. present()
 * retires the notice on screen, then builds, places and shows a new one, while current() finds the
 * live one by object name among the window's direct children, so no separate pointer is kept. A
 * retired notice carries the "leaving" property until its deferred deletion. The notice also
 * filters its window's events to place itself again on resize.
 */
#include "widgets/qovi_snack.h"

#include "core/theme/qovi_theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>

namespace {
const char *const kName = "qoviSnack";
}

QoviSnack::QoviSnack(const QString &text, int bottomInset, QWidget *window)
    : QWidget(window)
    , m_bottomInset(bottomInset)
{
    setObjectName(QLatin1String(kName));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(18, 12, 18, 12);
    m_label = new QLabel(text, this);
    m_label->setFont(QoviTheme::sora(13, 500));
    QPalette pal = m_label->palette();
    pal.setColor(QPalette::WindowText, QColor::fromRgba(QoviColors::textPrimary));
    m_label->setPalette(pal);
    row->addWidget(m_label);
    window->installEventFilter(this);
}

QoviSnack *QoviSnack::current(QWidget *anywhere)
{
    QWidget *window = anywhere ? anywhere->window() : nullptr;
    if (!window)
        return nullptr;
    for (QoviSnack *snack : window->findChildren<QoviSnack *>(QLatin1String(kName), Qt::FindDirectChildrenOnly))
        if (!snack->property("leaving").toBool())
            return snack;
    return nullptr;
}

QoviSnack *QoviSnack::present(QWidget *anywhere, const QString &text, int bottomInset, int showMs)
{
    QWidget *window = anywhere ? anywhere->window() : nullptr;
    if (!window)
        return nullptr;
    // The notice shown now goes at once; the new one takes its place.
    while (QoviSnack *old = current(window)) {
        // deleteLater() leaves the old notice a child of the window until the event loop runs.
        // Without this mark current() would return it again and the loop would not end.
        old->setProperty("leaving", true);
        old->hide();
        old->deleteLater();
    }
    auto *snack = new QoviSnack(text, bottomInset, window);
    snack->place();
    snack->show();
    snack->raise();
    QTimer::singleShot(showMs, snack, [snack] {
        snack->setProperty("leaving", true);
        snack->hide();
        snack->deleteLater();
    });
    return snack;
}

QString QoviSnack::text() const
{
    return m_label->text();
}

void QoviSnack::place()
{
    QWidget *window = parentWidget();
    if (!window)
        return;
    const QSize hint = sizeHint();
    // At least 16 px stay free on each side: a hint 500 wide in a window 400 wide gives w = 368
    // and x = 16.
    const int w = qMin(hint.width(), window->width() - 32);
    setGeometry((window->width() - w) / 2, window->height() - m_bottomInset - 20 - hint.height(), w, hint.height());
}

bool QoviSnack::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    return QWidget::eventFilter(watched, event);
}

void QoviSnack::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor::fromRgba(QoviColors::line), 1));
    p.setBrush(QColor::fromRgba(QoviColors::surfaceRaised));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}
