#pragma once

#include <QString>

// A folder that refuses writes the ways a user's disk does, root included (permission bits stop
// nothing for root, who runs the tests): a file where the folder should be, the folder mounted
// read-only over itself, or a small tmpfs filled to its last byte. The mounts need root, as CI
// has, and go when the object does.
class BrokenFolder {
public:
    enum class Kind { fileInPlace, readOnly, full };

    // `path` need not exist; for readOnly and full, the files inside it beforehand stay readable.
    BrokenFolder(QString path, Kind kind);
    ~BrokenFolder();
    BrokenFolder(const BrokenFolder &) = delete;
    BrokenFolder &operator=(const BrokenFolder &) = delete;

    // Whether the fault is in place; `failure()` says why not.
    bool ready() const { return m_failure.isEmpty(); }
    QString failure() const { return m_failure; }
    // The system's words for a write refused there.
    QString reason() const;

private:
    QString m_path;
    Kind m_kind;
    bool m_mounted = false;
    QString m_failure;
};
