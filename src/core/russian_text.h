#pragma once

#include <QString>

// How Russian text is put on screen: counts with the word in the form the number asks for, and
// one-letter prepositions and conjunctions kept on the line of the word they belong to.
namespace RussianText {

// The form of a noun after `n`: `one` for 1, 21, 101…; `few` for 2–4, 22–24…; `many` for the
// rest, 11–14 included ("узел", "узла", "узлов").
QString pluralForm(qint64 n, const QString &one, const QString &few, const QString &many);
// `n`, a blank and that form: "21 узел", "3 узла", "11 узлов".
QString count(qint64 n, const QString &one, const QString &few, const QString &many);

// The blank after a standalone "в", "к", "с", "и", "а", "о" or "у" (either case) becomes a no-break
// space, so a wrapped line never ends with one of them.
QString bindShortWords(const QString &text);

// `text` with a word joiner after every "/" and "-", so a list such as "vless/vmess/tuic" is never
// broken across lines.
QString unbroken(const QString &text);

} // namespace RussianText
