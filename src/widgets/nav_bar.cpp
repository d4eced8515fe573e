/*
 * Builds a vertical rail or a bottom bar of items, each a NavButtonFace inside a HoverTap, and
 * paints the background itself. A tap only reports its index through `onSelect`; the highlight
 * follows when setSelected() is called. Both lists are filled in one loop, so an index means the
 * same item in each.
 */
#include "widgets/nav_bar.h"

#include "widgets/hover_tap.h"
#include "widgets/nav_button_face.h"
#include "widgets/theme/qovi_theme.h"

#include <QBoxLayout>
#include <QPainter>

namespace {

struct NavEntry {
    const char *icon;
    const char *label;
};

// The position in this table is the index given to `onSelect` and compared in setSelected(), so
// reordering the entries changes what each index means.
constexpr NavEntry kNavEntries[NavBar::kItems] = {
    {"shield", "Защита"},  {"dns", "Серверы"}, {"send", "MTProto"}, {"download_for_offline", "Обновления"},
    {"tune", "Настройки"},
};

constexpr qreal kRailHoverScale = 1.06;

} // namespace

NavBar::NavBar(bool rail, std::function<void(int)> onSelect, QWidget *parent)
    : QWidget(parent)
    , m_rail(rail)
{
    setObjectName(rail ? QStringLiteral("navRail") : QStringLiteral("bottomBar"));
    QBoxLayout *box = nullptr;
    if (rail) {
        setFixedWidth(kRailWidth);
        box = new QVBoxLayout(this);
        // The right margin holds 1 px more than the left for the line at the edge; 90 - 6 - 7
        // leaves 77 px for the 76 px items.
        box->setContentsMargins(6, 16, 7, 18);
        box->setSpacing(10);
        // An empty placeholder: it reserves the space in which paintEvent() draws the logo, so its
        // size and the top margin must agree with the numbers there.
        auto *logo = new QWidget(this);
        logo->setFixedSize(64, 64);
        logo->setObjectName(QStringLiteral("railLogo"));
        box->addWidget(logo, 0, Qt::AlignHCenter);
        box->addSpacing(8);
    } else {
        setFixedHeight(kBottomHeight);
        box = new QHBoxLayout(this);
        // The 1 px on top keeps the items clear of the line painted there.
        box->setContentsMargins(0, 1, 0, 0);
        box->setSpacing(0);
    }
    for (int i = 0; i < kItems; ++i) {
        auto *face =
            new NavButtonFace(QString::fromLatin1(kNavEntries[i].icon), QString::fromUtf8(kNavEntries[i].label), rail);
        auto *item = new HoverTap(
            face, [onSelect, i] { onSelect(i); }, rail ? kRailHoverScale : 1.0, this);
        item->setObjectName(QStringLiteral("navItem%1").arg(i));
        item->setAccessibleName(QString::fromUtf8(kNavEntries[i].label));
        if (rail)
            item->setFixedSize(76, 58);
        else
            item->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        box->addWidget(item, rail ? 0 : 1, rail ? Qt::AlignHCenter : Qt::Alignment());
        m_items.push_back(item);
        m_faces.push_back(face);
    }
    if (rail)
        box->addStretch(1);
}

void NavBar::setSelected(int index)
{
    // An index without an item clears every highlight, and highlighted() then returns -1.
    for (int i = 0; i < m_faces.size(); ++i) {
        m_faces[i]->setSelected(i == index);
        // A screen reader hears which item is the current screen.
        m_items[i]->setCheckable(true);
        // Comes after setCheckable(), because Qt ignores setChecked() on a button that is not
        // checkable.
        m_items[i]->setChecked(i == index);
        m_items[i]->setFocusOnAccent(i == index);
    }
}

int NavBar::highlighted() const
{
    for (int i = 0; i < m_faces.size(); ++i)
        if (m_faces[i]->selected())
            return i;
    return -1;
}

void NavBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(QoviColors::panel));
    const QColor line = QColor::fromRgba(QoviColors::line);
    if (m_rail) {
        p.fillRect(QRect(width() - 1, 0, 1, height()), line);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // The logo with a soft gold glow, at the top.
        const QPointF centre(width() / 2.0 - 0.5, 16 + 32);
        // The centre is that of the placeholder: 90 / 2 - 0.5 = 44.5 across, and the 16 px margin
        // plus half of 64 down.
        QRadialGradient glow(centre, 34);
        glow.setColorAt(0, qoviAlpha(QoviColors::gold, 0.30));
        glow.setColorAt(1, qoviAlpha(QoviColors::gold, 0.0));
        p.setPen(Qt::NoPen);
        p.setBrush(glow);
        p.drawEllipse(centre, 34, 34);
        QoviTheme::drawLogo(p, QRectF(centre.x() - 20, centre.y() - 20, 40, 40));
        // The padlock: decoration only.
        const int lock = 16;
        QoviTheme::drawIcon(p, QPointF((width() - 1 - lock) / 2.0, height() - 18 - lock), QStringLiteral("lock"), lock,
                            QColor::fromRgba(QoviColors::textMuted));
    } else {
        p.fillRect(QRect(0, 0, width(), 1), line);
    }
}
