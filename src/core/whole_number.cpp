/*
 * Turns text into 64-bit integers, giving none rather than a partial value: parseInteger strips
 * blanks, one sign and a hex prefix, then hands the rest to wholeNumber, which checks each
 * character before converting.
 */
#include "core/whole_number.h"

#include <QString>

namespace {

bool isDigitOf(char16_t c, int base)
{
    // Starting at the base itself makes a character outside the three ranges fail the final
    // comparison.
    int value = base;
    if (c >= u'0' && c <= u'9')
        value = c - u'0';
    else if (c >= u'a' && c <= u'z')
        value = c - u'a' + 10;
    else if (c >= u'A' && c <= u'Z')
        value = c - u'A' + 10;
    return value < base;
}

} // namespace

std::optional<qint64> wholeNumber(QStringView digits, int base, bool signAllowed)
{
    QStringView unsignedPart = digits;
    if (signAllowed && (digits.startsWith(u'+') || digits.startsWith(u'-')))
        unsignedPart = digits.mid(1);
    if (unsignedPart.isEmpty())
        return std::nullopt;
    for (QChar c : unsignedPart)
        if (!isDigitOf(c.unicode(), base))
            return std::nullopt;
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok, base);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

std::optional<qint64> parseInteger(QStringView text)
{
    text = text.trimmed();
    const bool negative = text.startsWith(u'-');
    if (negative || text.startsWith(u'+'))
        text = text.mid(1);
    int base = 10;
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        base = 16;
        text = text.mid(2);
    }
    // The sign is taken apart so that it applies to either base.
    const std::optional<qint64> value = wholeNumber(text, base);
    if (!value)
        return std::nullopt;
    // wholeNumber takes no sign here, so "--5" gives none; its result is never negative, so
    // negating it cannot overflow.
    return negative ? -*value : *value;
}
