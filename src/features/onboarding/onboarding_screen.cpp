/*
 * Builds the welcome page and keeps it usable on short windows. The constructor stacks logo,
 * product word, lead, feature lines and two buttons in one column, then puts that column inside a
 * centring widget, a scroll page and the background. Each gap is recorded with its full height,
 * and resizeEvent later uses those records to switch between the full and the compact spacing. The
 * buttons reach the import code through m_scope, a guarded pointer tested on each tap.
 */
#include "features/onboarding/onboarding_screen.h"

#include "core/qovi_scope.h"
#include "features/profile/import_dialog.h"
#include "features/profile/profile_controller.h"
#include "widgets/gradient_word.h"
#include "widgets/hover_tap.h"
#include "widgets/icon_label.h"
#include "widgets/logo_mark.h"
#include "widgets/page_chrome.h"
#include "widgets/qovi_background.h"
#include "widgets/screen_icons.h"
#include "widgets/scroll_page.h"
#include "widgets/slide_fade_in.h"
#include "widgets/theme/qovi_theme.h"
#include "widgets/tint_box.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// The picture of a large button, without behaviour of its own. BigButton hands it to HoverTap
// together with the tap action, so this widget lets mouse events through instead of taking them.
class BigButtonFace : public QWidget {
public:
    BigButtonFace(QString label, QString icon, bool primary) : m_label(std::move(label)), m_icon(std::move(icon)), m_primary(primary)
    {
        setFixedHeight(54);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (m_primary) {
            // The half-pixel inset applies only to the gradient's geometry; the fill still covers
            // the whole rect.
            const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
            TintBox::paint(p, rect(), QoviTheme::goldGradient(box), Qt::transparent, QoviRadius::row);
        } else {
            TintBox::paint(p, rect(), qoviAlpha(QoviColors::surface, 0.6), QColor::fromRgba(QoviColors::line),
                           QoviRadius::row);
        }
        const QColor fg = QColor::fromRgba(m_primary ? QoviColors::background : QoviColors::textSecondary);
        const QFont font = QoviTheme::font(TextRole::buttonLarge);
        const qreal textW = QFontMetricsF(font).horizontalAdvance(m_label);
        // Icon (20), space (10) and text are centred as one block. With a width of 300 and text
        // 150 wide, total is 180 and x is 60, so the icon starts at 60 and the text at 90, which
        // is the x + 30 below. A change to the icon size or the space has to be made in both
        // places.
        const qreal total = 20 + 10 + textW;
        const qreal x = (width() - total) / 2;
        QoviTheme::drawIcon(p, QPointF(x, (height() - 20) / 2.0), m_icon, 20, fg);
        p.setFont(font);
        p.setPen(fg);
        // The 2 extra pixels give the text slack, so that rounding of the measured width does not
        // clip the last glyph.
        p.drawText(QRectF(x + 30, 0, textW + 2, height()), Qt::AlignLeft | Qt::AlignVCenter, m_label);
    }

private:
    QString m_label;
    QString m_icon;
    bool m_primary;
};

// A feature line: the icon on a small accent-tinted square, the text beside it, wrapping.
QWidget *feature(const QString &icon, const QString &text, QWidget *parent)
{
    auto *line = new QWidget(parent);
    auto *row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto *square = new TintBox(qoviTint(QoviColors::accent, TintLevel::mark), QoviRadius::small, line);
    square->setFixedSize(34, 34);
    auto *sq = new QHBoxLayout(square);
    // Margins of 8 on both sides of the 34 pixel square leave exactly 18, the icon's size. Change
    // the three numbers together.
    sq->setContentsMargins(8, 8, 8, 8);
    sq->addWidget(new IconLabel(icon, 18, QColor::fromRgba(QoviColors::accent), square));
    row->addWidget(square, 0, Qt::AlignTop);
    QLabel *label = wrappingLabel(text, TextRole::bodyMedium, line);
    row->addWidget(label, 1);
    return line;
}

} // namespace

// The label goes to the face for painting and is kept here as well, because label() has no access
// to the face. The two copies are set once and do not follow each other.
BigButton::BigButton(const QString &label, const QString &icon, bool primary, std::function<void()> onTap, QWidget *parent)
    : HoverTap(new BigButtonFace(label, icon, primary), std::move(onTap), 1.03, parent), m_label(label), m_primary(primary)
{
}

OnboardingScreen::OnboardingScreen(QoviScope &scope, QWidget *parent) : QWidget(parent), m_scope(&scope)
{
    setObjectName(QStringLiteral("onboarding"));
    initScreenIcons();
    auto *content = new QWidget;
    content->setMaximumWidth(kMaxWidth);
    auto *column = new QVBoxLayout(content);
    m_column = column;
    column->setContentsMargins(0, kMargin, 0, kMargin);
    column->setSpacing(0);

    // Gaps that close up by half on a short page (an update banner at the minimum size).
    auto gap = [this, column](int height) {
        // The full height is stored beside the spacer because resizeEvent computes from it each
        // time. Halving the current size instead would shrink the gap further on every switch and
        // could not restore it.
        auto *item = new QSpacerItem(0, height, QSizePolicy::Minimum, QSizePolicy::Fixed);
        column->addSpacerItem(item);
        m_gaps.append({item, height});
    };
    // The logo fades in over 500 ms while growing from 0.8 to 1.0 (ease-out-back).
    auto *logo = new LogoMark(92, false, 34);
    column->addWidget(
        new SlideFadeIn(logo, Entrance{{}, 0, 500, 0.8, QEasingCurve::Linear, QEasingCurve::OutBack, true}, content), 0,
        Qt::AlignHCenter);
    gap(2);
    column->addWidget(new GradientWord(QStringLiteral("QOVI"), QoviTheme::font(TextRole::brandLarge), content), 0,
                      Qt::AlignHCenter);
    gap(8);
    QLabel *lead = qoviLabel(QString::fromUtf8("Приватный доступ без границ"), TextRole::bodyLarge, content);
    lead->setAlignment(Qt::AlignHCenter);
    column->addWidget(lead);
    gap(28);
    column->addWidget(feature(QStringLiteral("shield"), QString::fromUtf8("Современные сетевые технологии — устойчивость к блокировкам"), content));
    gap(12);
    column->addWidget(feature(QStringLiteral("language"), QString::fromUtf8("Сервера в нескольких странах, авто-выбор"), content));
    gap(12);
    column->addWidget(feature(QStringLiteral("send"), QString::fromUtf8("MTProto для Telegram в один тап"), content));
    gap(30);
    m_import = new BigButton(QString::fromUtf8("Импортировать подписку"), QStringLiteral("download"), true, [this] {
        // The scope may be destroyed before the page, which leaves m_scope null. The task returned
        // by showImportDialog is dropped on purpose: a QCoro task starts at once and runs on
        // without its handle.
        if (m_scope)
            showImportDialog(this, *m_scope);
    }, content);
    m_import->setObjectName(QStringLiteral("importSubscription"));
    column->addWidget(m_import);
    gap(12);
    m_demo = new BigButton(QString::fromUtf8("Попробовать демо"), QStringLiteral("play_arrow"), false, [this] {
        // An empty text stands for the built-in demo subscription, which is not stored.
        if (m_scope)
            m_scope->read<ProfileController>().importToken(QString());
    }, content);
    m_demo->setObjectName(QStringLiteral("tryDemo"));
    column->addWidget(m_demo);

    auto *centre = new QWidget;
    auto *centreLayout = new QVBoxLayout(centre);
    centreLayout->setContentsMargins(24, 0, 24, 0);
    keepToColumn(centre, centreLayout->contentsMargins());
    // This stretch and its twin below the row share the spare height equally, which centres the
    // column vertically.
    centreLayout->addStretch(1);
    // As wide as the page allows up to 440, centred.
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    // The factor 1000 against 1 on each side gives the content nearly all the width until it
    // reaches kMaxWidth; the side stretches then split the rest. A row 752 wide leaves 440 for the
    // content and about 156 on each side.
    row->addWidget(content, 1000);
    row->addStretch(1);
    // Both content and its row start without a parent. Adding the row to the layout installed on
    // centre makes content a child of centre, which then owns it.
    centreLayout->addLayout(row);
    centreLayout->addStretch(1);
    content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    auto *page = new QoviBackground(QColor::fromRgba(QoviColors::gold), qoviScrollPage(centre), this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(page);
}

// Switches the spacing only when the height crosses kFullHeight. At 600 the page is full, at 599
// compact: the gaps go from 104 in total to 52 and each vertical margin from 24 to 8, which saves
// 84 pixels.
void OnboardingScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const bool compact = height() < kFullHeight;
    // Most resizes stay on one side of the limit and need no new layout. m_compact starts false,
    // matching the full gaps and margins set by the constructor.
    if (compact == m_compact)
        return;
    m_compact = compact;
    for (const auto &[item, full] : m_gaps)
        item->changeSize(0, compact ? full / 2 : full, QSizePolicy::Minimum, QSizePolicy::Fixed);
    const int margin = compact ? kMargin / 3 : kMargin;
    m_column->setContentsMargins(0, margin, 0, margin);
    // QSpacerItem::changeSize does not notify the layout, so the cached geometry has to be
    // discarded here for the new gaps to take effect.
    m_column->invalidate();
}
