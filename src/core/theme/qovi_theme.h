#pragma once

#include <QColor>
#include <QFont>
#include <QLinearGradient>
#include <QRectF>
#include <QString>

class QApplication;
class QIcon;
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
} // namespace QoviColors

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
    labelSmall
};

struct TextStyle {
    QFont font;
    QColor color;
    qreal lineHeight = 1.2;
};

class QoviTheme {
public:
    // "Sora" first; the second family carries the Cyrillic letters that Sora lacks.
    static const QString fontFamily;
    static const QString cyrillicFamily;

    // Installs the dark theme on the application once: fonts, palette, tooltips, scroll bars and
    // selection. Later calls do nothing.
    static void dark(QApplication &app);

    static TextStyle text(TextRole role);
    static QFont font(TextRole role) { return text(role).font; }
    // The client's font family at a pixel size and weight, for elements that set their own style.
    static QFont sora(int pixelSize, int weight, qreal letterSpacing = 0);

    static QLinearGradient accentGradient(const QRectF &area);
    static QLinearGradient goldGradient(const QRectF &area);

    // One of the bundled monochrome icons (by its file name without ".svg") drawn in `color`.
    static QPixmap icon(const QString &name, int size, const QColor &color, qreal devicePixelRatio = 1.0);

    static QString styleSheet();

    static bool installed();
};
