/*
 * Floats a short text over a window and removes it when its time is up. show() retires the current
 * notice, then builds a new one as a direct child of the window, which owns it; the constructor
 * starts the timer, watches the window and the marked bars, places the notice and shows it. There
 * is no registry: notices are found by object name and bars by a dynamic property, both looked up
 * in the window's widget tree. place() and paintEvent() share the same paddings and icon measures
 * and must change together.
 */
#include "widgets/snack_bar.h"

#include "core/russian_text.h"

#include "widgets/accessible_role.h"
#include "widgets/screen_icons.h"
#include "widgets/theme/qovi_theme.h"
#include "widgets/tint_box.h"

#include <QAccessible>
#include <QEvent>
#include <QPainter>
#include <QTimer>

namespace {
const char *const kSnackName = "snackBar";
const char *const kKeepClear = "qoviKeepClear";
constexpr int kSnackIcon = 18;
constexpr int kSnackIconGap = 10;

QString snackIcon(NoticeKind kind)
{
    switch (kind) {
    case NoticeKind::success:
        return QStringLiteral("check_circle");
    case NoticeKind::failure:
        return QStringLiteral("error_outline");
    case NoticeKind::info:
        break;
    }
    // An empty name means no icon; place() and paintEvent() then reserve no room for one.
    return QString();
}

QRgb snackTone(NoticeKind kind)
{
    switch (kind) {
    case NoticeKind::success:
        return QoviColors::accent;
    case NoticeKind::failure:
        return QoviColors::danger;
    case NoticeKind::info:
        break;
    }
    return QoviColors::line;
}
} // namespace

SnackBar::SnackBar(QWidget *host, QString text, int durationMs, NoticeKind kind)
    : QWidget(host)
    , m_text(RussianText::bindShortWords(text))
    , m_kind(kind)
    , m_timer(new QTimer(this))
{
    setObjectName(QLatin1String(kSnackName));
    initScreenIcons();
    // Clicks pass through to the controls beneath the notice.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(m_text);
    setAccessibleRole(this, QAccessible::AlertMessage);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &QObject::deleteLater);
    m_timer->start(durationMs);
    // No matching removal is needed: Qt drops an event filter when the filtering object is
    // destroyed.
    host->installEventFilter(this);
    // The bars it keeps clear of may come, go or move while it shows.
    for (QWidget *bar : keptClear())
        bar->installEventFilter(this);
    place();
    // Qualified because the static show() of this class hides the inherited one.
    QWidget::show();
    raise();
}

void SnackBar::keepClear(QWidget *widget)
{
    widget->setProperty(kKeepClear, true);
}

QList<QWidget *> SnackBar::keptClear() const
{
    QList<QWidget *> bars;
    for (QWidget *w : parentWidget()->findChildren<QWidget *>())
        if (w->property(kKeepClear).toBool())
            bars.append(w);
    return bars;
}

SnackBar *SnackBar::current(QWidget *anchor)
{
    QWidget *host = anchor->window();
    // Direct children are enough, since show() parents each notice to the window itself.
    const auto bars = host->findChildren<SnackBar *>(QLatin1String(kSnackName), Qt::FindDirectChildrenOnly);
    for (SnackBar *bar : bars)
        if (!bar->property("qoviGone").toBool())
            return bar;
    return nullptr;
}

SnackBar *SnackBar::show(QWidget *anchor, const QString &text, int durationMs, NoticeKind kind)
{
    if (!anchor)
        return nullptr;
    QWidget *host = anchor->window();
    // One notice at a time: the one on screen goes at once.
    while (SnackBar *old = current(anchor)) {
        // deleteLater() leaves the old notice among the children until the event loop runs again.
        // The mark makes current() skip it; without it this loop would find the same notice
        // forever.
        old->setProperty("qoviGone", true);
        old->hide();
        old->deleteLater();
    }
    return new SnackBar(host, text, durationMs, kind);
}

void SnackBar::place()
{
    QWidget *host = parentWidget();
    // The lower edge rests 24 px above the window's bottom, or 12 px above the highest visible bar
    // if that is higher: in a window 800 px high it is 776, and a bar whose top is at 740 moves it
    // to 728.
    int bottom = host->height() - 24;
    for (QWidget *bar : keptClear())
        if (bar->isVisible())
            bottom = qMin(bottom, bar->mapTo(host, QPoint(0, 0)).y() - 12);
    const QFont font = QoviTheme::font(TextRole::bodyMedium);
    const QFontMetrics fm(font);
    const int icon = snackIcon(m_kind).isEmpty() ? 0 : kSnackIcon + kSnackIconGap;
    // At most 560 px, with 16 px free on either side in narrower windows, but not below 120. A
    // window 400 px wide gives 368, which leaves 368 - 36 - 28 = 304 for wrapping text beside an
    // icon.
    const int maxWidth = qMax(120, qMin(560, host->width() - 32));
    const QRect textRect = fm.boundingRect(QRect(0, 0, maxWidth - 36 - icon, 1000), Qt::TextWordWrap, m_text);
    const int w = qMin(maxWidth, textRect.width() + 36 + icon);
    // The 26 is the 13 px above and below the text in paintEvent(), as the 36 in the width is 18
    // px on either side.
    const int h = qMax(textRect.height(), icon ? kSnackIcon : 0) + 26;
    setGeometry((host->width() - w) / 2, bottom - h, w, h);
}

bool SnackBar::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Resize:
    case QEvent::Move:
    case QEvent::Show:
    case QEvent::Hide:
        if (watched != this)
            place();
        break;
    default:
        break;
    }
    // The event is only observed; returning true would keep it from the window or bar it belongs
    // to.
    return false;
}

void SnackBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor tone = QColor::fromRgba(snackTone(m_kind));
    TintBox::paint(p, rect(), QColor::fromRgba(QoviColors::surfaceRaised),
                   m_kind == NoticeKind::info ? tone : qoviAlpha(tone.rgba(), 0.7), QoviRadius::control);
    QRect text = rect().adjusted(18, 13, -18, -13);
    if (const QString icon = snackIcon(m_kind); !icon.isEmpty()) {
        const QPoint at(text.left(), (height() - kSnackIcon) / 2);
        QoviTheme::drawIcon(p, at, icon, kSnackIcon, tone);
        text.setLeft(text.left() + kSnackIcon + kSnackIconGap);
    }
    p.setFont(QoviTheme::font(TextRole::bodyMedium));
    p.setPen(QColor::fromRgba(QoviColors::textPrimary));
    p.drawText(text, Qt::TextWordWrap | Qt::AlignVCenter | Qt::AlignLeft, m_text);
}
