/*
 * Works out where the window opens and converts that placement to and from a line of JSON.
 * centred() serves a window with no remembered place, restored() takes one that decode() read
 * back, and both limit the size to the free area before choosing the position. The minimum size is
 * not stored, because it is worked out again for the current area.
 */
#include "app/window_placement.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

// The 1 × 1 floor keeps the size valid even when the area is empty.
QSize fitted(QSize wanted, QSize limit) { return wanted.boundedTo(limit).expandedTo(QSize(1, 1)); }

} // namespace

WindowPlacement WindowPlacement::centred(QSize wanted, QSize minimum, const QRect &available)
{
    WindowPlacement place;
    place.minimum = fitted(minimum, available.size());
    // The minimum has already been cut to the area, so growing to it cannot exceed a non-empty
    // area: 1200 × 800 wanted on 1024 × 768 gives 1024 × 768.
    place.geometry = QRect(QPoint(0, 0), fitted(wanted, available.size()).expandedTo(place.minimum));
    place.geometry.moveCenter(available.center());
    // An odd leftover must not push the top above the area.
    place.geometry.moveTopLeft(QPoint(qMax(place.geometry.left(), available.left()),
                                      qMax(place.geometry.top(), available.top())));
    return place;
}

WindowPlacement WindowPlacement::restored(const WindowPlacement &last, QSize minimum, const QRect &available)
{
    WindowPlacement place;
    place.maximised = last.maximised;
    place.minimum = fitted(minimum, available.size());
    const QSize size = fitted(last.geometry.size(), available.size()).expandedTo(place.minimum);
    // The left and top edges are pulled inside last, so the title bar always stays on the area.
    const int x = qMax(available.left(), qMin(last.geometry.left(), available.right() + 1 - size.width()));
    // QRect's bottom() and right() are the last pixel inside, hence the + 1. Across a 1920 wide
    // area starting at 0, an 800 wide window remembered at 1800 moves to 1919 + 1 - 800 = 1120.
    const int y = qMax(available.top(), qMin(last.geometry.top(), available.bottom() + 1 - size.height()));
    place.geometry = QRect(QPoint(x, y), size);
    return place;
}

QString WindowPlacement::encode() const
{
    const QJsonObject json{{QStringLiteral("x"), geometry.x()},
                           {QStringLiteral("y"), geometry.y()},
                           {QStringLiteral("width"), geometry.width()},
                           {QStringLiteral("height"), geometry.height()},
                           {QStringLiteral("maximised"), maximised}};
    return QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact));
}

std::optional<WindowPlacement> WindowPlacement::decode(const QString &text)
{
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isObject())
        return std::nullopt;
    const QJsonObject json = doc.object();
    // All four numbers are required, while a missing maximised flag simply reads as false.
    for (const char *key : {"x", "y", "width", "height"})
        if (!json.value(QLatin1String(key)).isDouble())
            return std::nullopt;
    WindowPlacement place;
    place.geometry = QRect(json.value(QLatin1String("x")).toInt(), json.value(QLatin1String("y")).toInt(),
                           json.value(QLatin1String("width")).toInt(), json.value(QLatin1String("height")).toInt());
    place.maximised = json.value(QLatin1String("maximised")).toBool();
    // toInt() gives 0 for a number that is not whole, so a width of 800.5 passes the check above
    // and is refused here.
    if (place.geometry.width() <= 0 || place.geometry.height() <= 0)
        return std::nullopt;
    return place;
}
