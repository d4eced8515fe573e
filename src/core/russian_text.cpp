#include "core/russian_text.h"

#include <QRegularExpression>

namespace RussianText {

QString pluralForm(qint64 n, const QString &one, const QString &few, const QString &many)
{
    const qint64 abs = n < 0 ? -n : n;
    const qint64 lastTwo = abs % 100;
    const qint64 last = abs % 10;
    if (lastTwo >= 11 && lastTwo <= 14)
        return many;
    if (last == 1)
        return one;
    if (last >= 2 && last <= 4)
        return few;
    return many;
}

QString count(qint64 n, const QString &one, const QString &few, const QString &many)
{
    return QString::number(n) + QLatin1Char(' ') + pluralForm(n, one, few, many);
}

QString bindShortWords(const QString &text)
{
    // A word of one letter: at the start, or after a blank, a no-break space, a bracket or a quote.
    static const QRegularExpression shortWord(
        QString::fromUtf8("(?<=^|[ \u00A0(«\"„])([вксиаоуВКСИАОУ]) "));
    QString bound = text;
    bound.replace(shortWord, QStringLiteral("\\1") + QChar(0x00A0));
    return bound;
}

QString unbroken(const QString &text)
{
    QString joined;
    joined.reserve(text.size() * 2);
    for (const QChar c : text) {
        joined.append(c);
        if (c == QLatin1Char('/') || c == QLatin1Char('-'))
            joined.append(QChar(0x2060));
    }
    return joined;
}

} // namespace RussianText
