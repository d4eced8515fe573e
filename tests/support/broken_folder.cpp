/*
 * The constructor puts one of three faults in place at the path and, at the first step that fails,
 * stores the reason in m_failure and returns. Construction therefore goes through without the
 * fault as well, and a test has to ask ready() before it relies on it. m_mounted and m_kind tell
 * the destructor what there is to undo.
 */
#include "broken_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#ifndef Q_OS_WIN
#include <sys/mount.h>
#endif

BrokenFolder::BrokenFolder(QString path, Kind kind) : m_path(std::move(path)), m_kind(kind)
{
    if (kind == Kind::fileInPlace) {
        QFile file(m_path);
        if (!file.open(QIODevice::WriteOnly))
            m_failure = file.errorString();
        return;
    }
#ifdef Q_OS_WIN
    m_failure = QStringLiteral("mounts are Linux's");
#else
    if (!QDir().mkpath(m_path)) {
        m_failure = QStringLiteral("cannot create ") + m_path;
        return;
    }
    const QByteArray where = QFile::encodeName(m_path);
    if (kind == Kind::readOnly) {
        // A bind mount of the folder over itself, then made read-only.
        if (::mount(where.constData(), where.constData(), nullptr, MS_BIND, nullptr) != 0) {
            m_failure = qt_error_string(errno);
            return;
        }
        // Set before the remount, so that the destructor detaches the bind mount even when making
        // it read-only fails.
        m_mounted = true;
        // A second call is needed because Linux ignores the read-only flag while it makes a bind
        // mount.
        if (::mount(nullptr, where.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
            m_failure = qt_error_string(errno);
        return;
    }
    // The files already there move onto the small disk first.
    QList<QPair<QString, QByteArray>> files;
    // Read into memory before the mount, which hides whatever the folder held. Subfolders are not
    // carried over.
    for (const QFileInfo &info : QDir(m_path).entryInfoList(QDir::Files | QDir::Hidden)) {
        QFile f(info.filePath());
        if (f.open(QIODevice::ReadOnly))
            files.append({info.fileName(), f.readAll()});
    }
    if (::mount("tmpfs", where.constData(), "tmpfs", 0, "size=64k,mode=0700") != 0) {
        m_failure = qt_error_string(errno);
        return;
    }
    m_mounted = true;
    for (const auto &[name, bytes] : files) {
        QFile f(m_path + QLatin1Char('/') + name);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) {
            m_failure = f.errorString();
            return;
        }
    }
    QFile filler(m_path + QStringLiteral("/filler"));
    if (!filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        m_failure = filler.errorString();
        return;
    }
    // Whole pages first, at most 16 in 64k, then single bytes for what a page no longer fits into.
    // The file is unbuffered, so each write reports the disk's own answer.
    const QByteArray page(4096, 'x');
    while (filler.write(page) == page.size()) {
    }
    while (filler.write("x", 1) == 1) {
    }
#endif
}

BrokenFolder::~BrokenFolder()
{
#ifndef Q_OS_WIN
    // MNT_DETACH takes the mount out of the tree even while a file in it is still open.
    if (m_mounted)
        ::umount2(QFile::encodeName(m_path).constData(), MNT_DETACH);
#endif
    if (m_kind == Kind::fileInPlace)
        QFile::remove(m_path);
}

QString BrokenFolder::reason() const
{
    switch (m_kind) {
    case Kind::fileInPlace:
        return qt_error_string(ENOTDIR);
    case Kind::readOnly:
        return qt_error_string(EROFS);
    case Kind::full:
        return qt_error_string(ENOSPC);
    }
    return {};
}
