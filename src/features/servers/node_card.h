#pragma once

#include <QColor>
#include <QFont>
#include <QList>
#include <QRect>
#include <QRectF>
#include <QString>
#include <QStringList>

// One protocol choice of the selected card.
struct ChoiceChip {
    QString text;  // what the chip shows
    QString value; // what a tap chooses: "Авто" or the protocol label itself
    bool marked = false;
    QRectF rect; // filled in by the card's layout
    static constexpr qreal kHoverScale = 1.05;
};

// The geometry and look of one node card, shared by its painting and its hit testing.
struct NodeCard {
    static constexpr int kRowHeight = 74;
    static constexpr int kGap = 10;
    static constexpr int kPad = 14;
    static constexpr int kCaptionY = kRowHeight + 10; // "Протокол" under the divider
    static constexpr int kChipsY = kCaptionY + 22;
    static constexpr int kChipHeight = 30;
    static constexpr int kChipGap = 8;
    static constexpr int kEntranceMs = 300;
    static constexpr int kStaggerMs = 60;
    static constexpr qreal kHoverScale = 1.01;

    // "Авто" first, then one chip per protocol; marked by the stored choice, never by its text.
    static QList<ChoiceChip> chips(const QStringList &protocols, const QString &choice);
    // The chips placed inside a card of `width`, wrapping onto further lines (rects relative to
    // the card's top-left corner).
    static QList<ChoiceChip> placeChips(QList<ChoiceChip> chips, int width);
    // A selected card is taller: its chips sit below the node's row.
    // The card inside its list row: inset on every side by at least its hover growth, so the
    // enlarged card stays inside the row and the viewport instead of losing its rounded ends.
    static QRect cardRect(const QRect &row);
    // How far a card of `row` width reaches out on each side when hovered.
    static int hoverInset(int extent);
    static int selectedHeight(const QStringList &protocols, const QString &choice, int width);
    static QFont chipFont();
    // The protocols under the name, each through protoLabel, joined with " · ".
    static QString protocolLine(const QStringList &protocols);
    // "—" for 0, "N ms" for 1..998, "нет" for 999.
    static QString pingText(int pingMs);
    static QColor pingColor(int pingMs);
    static QColor barColor(double level);
    static double barFill(int pingMs, double level) { return pingMs == 0 ? 0.0 : level; }
};
