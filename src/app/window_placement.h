#pragma once

#include <QRect>
#include <QString>

#include <optional>

// Where the window opens: the size it asks for, cut down to the part of a screen the task bar
// leaves free and centred there, or the place it had last time, pulled back onto that area.
struct WindowPlacement {
    QRect geometry;
    // The smallest size the window may take on that screen: the usual minimum unless the free
    // area is smaller still.
    QSize minimum;
    bool maximised = false;

    // `available` is the screen's free area in logical pixels (scale factors are already taken out).
    static WindowPlacement centred(QSize wanted, QSize minimum, const QRect &available);
    // The remembered place kept as far as it still fits on `available`; its size is clamped and
    // it is moved inside, so the title bar never sits above the top edge.
    static WindowPlacement restored(const WindowPlacement &last, QSize minimum, const QRect &available);

    // A line of text for the preference store, and back; none for text that is not one.
    QString encode() const;
    static std::optional<WindowPlacement> decode(const QString &text);
};
