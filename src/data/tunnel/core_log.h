#pragma once

#include <QString>

// The core colours its output even into a pipe. Its log file is read by people, in any editor:
// the terminal's colour sequences (ESC [ ... letter) come out, whatever piece boundaries split
// them.
class CoreLogText {
public:
    // The text of `piece` without colour sequences; a sequence cut off at the end waits for the
    // next piece.
    QString clean(const QString &piece);

private:
    QString m_pending;
};
