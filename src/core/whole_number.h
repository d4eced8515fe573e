#pragma once

#include <QStringView>

#include <optional>

// The value of `digits` read in `base` (2 to 36): ASCII digits of that base alone, at least one,
// an optional leading sign when `signAllowed`; none when the value does not fit in 64 bits.
std::optional<qint64> wholeNumber(QStringView digits, int base, bool signAllowed = false);

// A number as servers write it in headers: surrounding blanks, an optional sign, then decimal
// digits or "0x"/"0X" and hexadecimal ones.
std::optional<qint64> parseInteger(QStringView text);
