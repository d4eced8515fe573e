/*
 * Strips terminal colour sequences from text that arrives in pieces. An unfinished sequence is
 * held back and put before the next piece, so the pieces of one stream must go through one object
 * in order.
 */
#include "data/tunnel/core_log.h"

namespace {

constexpr char16_t kEsc = u'\x1b';

// Digits and ";" lie below "@", so ESC[31m runs on to its "m".
bool endsSequence(QChar c) { return (c >= QLatin1Char('@') && c <= QLatin1Char('~')) && c != QLatin1Char('['); }

} // namespace

QString CoreLogText::clean(const QString &piece)
{
    const QString text = m_pending + piece;
    m_pending.clear();
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != kEsc) {
            out += text[i];
            continue;
        }
        if (i + 1 == text.size()) {
            m_pending = text.mid(i);
            break;
        }
        if (text[i + 1] != QLatin1Char('[')) {
            out += text[i]; // not a colour sequence: kept as it came
            continue;
        }
        qsizetype end = i + 2;
        while (end < text.size() && !endsSequence(text[end]))
            ++end;
        if (end == text.size()) {
            m_pending = text.mid(i);
            break;
        }
        i = end;
    }
    return out;
}
