#pragma once

#include <QColor>
#include <QFont>
#include <QLinearGradient>
#include <QMargins>
#include <QRectF>
#include <QString>

class QApplication;
class QIcon;
class QPainter;
class QPixmap;

// The palette roles. Every colour of the window comes from here.
namespace QoviColors {
inline constexpr QRgb accent = 0xFF17A99B;
inline constexpr QRgb accentBright = 0xFF34D6C3;
inline constexpr QRgb accentDeep = 0xFF0C7E74;
inline constexpr QRgb gold = 0xFFCBA24E;
inline constexpr QRgb goldLight = 0xFFEBCB78;
inline constexpr QRgb goldDeep = 0xFF9A7833;
inline constexpr QRgb danger = 0xFFE5604D;
inline constexpr QRgb background = 0xFF080B12;
inline constexpr QRgb panel = 0xFF0C111B;
inline constexpr QRgb surface = 0xFF141A27;
inline constexpr QRgb surfaceRaised = 0xFF1B2335;
inline constexpr QRgb line = 0xFF232C40;
inline constexpr QRgb textPrimary = 0xFFE9EDF6;
inline constexpr QRgb textSecondary = 0xFF9BA7BF;
inline constexpr QRgb textMuted = 0xFF5C6986;
// Text and marks on a strong fill (the close button under the pointer).
inline constexpr QRgb onStrong = 0xFFFFFFFF;
// The dim laid over the window behind a dialog.
inline constexpr QRgb scrim = 0x96000000;
} // namespace QoviColors

// The sizes the screens share.
namespace QoviMetrics {
// Around a scrolling page's content.
inline constexpr QMargins pageMargins{28, 24, 28, 24};
// Around the Connect screen's content, whose top bar sits higher.
inline constexpr QMargins connectMargins{28, 20, 28, 24};
// The widest that the rows of a list or settings page grow; a wider page centres them.
inline constexpr int columnWidth = 820;
} // namespace QoviMetrics

// The corner radii of boxes; `full` rounds the short sides completely.
namespace QoviRadius {
inline constexpr qreal full = -1;
inline constexpr qreal panel = 20;
inline constexpr qreal card = 18;
inline constexpr qreal row = 16;
inline constexpr qreal banner = 14;
inline constexpr qreal control = 12;
inline constexpr qreal badge = 11;
inline constexpr qreal small = 10;
} // namespace QoviRadius

// A colour laid over the dark surface as a box: a faint fill and a stronger border.
struct QoviTint {
    QColor fill;
    QColor border;
};

// The strengths of tinted boxes, weakest first.
enum class TintLevel {
    faint,  // banners: 0.08 fill, 0.25 border
    soft,   // pills: 0.10 fill, 0.30 border
    alert,  // error boxes: 0.10 fill, 0.35 border
    mark,   // icon squares: 0.14 fill, 0.30 border
    chip,   // chips and controls: 0.12 fill, 0.40 border
    tag,    // tags and selected items: 0.14 fill, 0.40 border
    action, // actions to take: 0.12 fill, 0.45 border
};

QoviTint qoviTint(const QColor &color, TintLevel level);
inline QoviTint qoviTint(QRgb color, TintLevel level)
{
    return qoviTint(QColor::fromRgba(color), level);
}

// The colour with its alpha replaced by `opacity` (0 to 1).
QColor qoviAlpha(QRgb color, qreal opacity);
// `from` moved the fraction `t` of the way towards `to`, channel by channel (alpha too).
QColor qoviMix(const QColor &from, const QColor &to, qreal t);

// The eight roles of the type scale that the client styles itself.
enum class TextRole {
    displayLarge,
    headlineMedium,
    titleLarge,
    titleMedium,
    bodyLarge,
    bodyMedium,
    labelLarge,
    labelSmall,
    // The client's own elements.
    brandLarge,  // the product word on the welcome page
    brandMedium, // the product word in the Connect screen's top bar
    brandSmall,  // the product word in the title bar
    button,      // captions of buttons
    buttonLarge, // captions of the welcome page's large buttons
    emphasis,    // short values in a line: the exit address, the latency, the account
    link,        // a link inside a line of text
    chip,        // the status chip
    tag,         // the plan tag
    code,        // country codes on badges
    codeSpaced,  // country codes on the Telegram proxies' badges
    codeList,    // country codes in the server list
    choice,      // the protocol chips under a server
    field,       // text typed into a field
    navRail,     // the navigation rail's captions
    navBar       // the bottom bar's captions
};

struct TextStyle {
    QFont font;
    QColor color;
    qreal lineHeight = 1.2;
};

class QoviTheme {
public:
    // Every text is set in "Manrope", which covers Latin and Cyrillic alike; "Sora", which has no
    // Cyrillic, draws only the product word.
    static const QString fontFamily;
    static const QString wordmarkFamily;

    // Installs the dark theme on the application once: fonts, palette, tooltips, scroll bars and
    // selection. Later calls do nothing.
    static void dark(QApplication &app);

    static TextStyle text(TextRole role);
    static QFont font(TextRole role) { return text(role).font; }

    static QLinearGradient accentGradient(const QRectF &area);
    static QLinearGradient goldGradient(const QRectF &area);

    // One of the bundled monochrome icons (by its file name without ".svg") drawn in `color`.
    static QPixmap icon(const QString &name, int size, const QColor &color, qreal devicePixelRatio = 1.0);
    // The pixel ratio of what `painter` draws on right now: a window's back buffer, or the image a
    // widget is rendered or grabbed into (which the widget's own ratio does not tell).
    static qreal paintRatio(const QPainter &painter);
    // Draws an icon `size` logical pixels wide at `topLeft`, rasterised at the painter's ratio.
    static void drawIcon(QPainter &painter, const QPointF &topLeft, const QString &name, int size, const QColor &color);
    // The logo rendered from its vector drawing, `size` logical pixels wide at `devicePixelRatio`.
    static QPixmap logo(int size, qreal devicePixelRatio);
    // Draws the logo into `rect` (a square), rendered for the painter's ratio.
    static void drawLogo(QPainter &painter, const QRectF &rect);

    static bool installed();
};
