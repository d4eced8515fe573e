/*
 * Unpacks an archive with libarchive by walking its entries once, in stored order, and writing
 * folders and plain files under one root. safeEntryPath turns each entry's name into a relative
 * path, which is joined to the root and tested again before anything is created. The first entry
 * that breaks a rule ends the whole run with false.
 */
#include "data/updater/archive_unpack.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <string>

namespace {

struct ReaderDeleter {
    // Freeing also closes the archive, so every early return in unpackArchive releases the file.
    void operator()(archive *a) const { archive_read_free(a); }
};

// The UTF-8 form is preferred; otherwise the raw bytes are read in the local encoding. An entry
// with neither gives an empty name, which unpackArchive refuses.
QString entryName(archive_entry *entry)
{
    if (const char *utf8 = archive_entry_pathname_utf8(entry))
        return QString::fromUtf8(utf8);
    if (const char *raw = archive_entry_pathname(entry))
        return QString::fromLocal8Bit(raw);
    return {};
}

} // namespace

QString safeEntryPath(const QString &entryName)
{
    QString name = entryName;
    // Done before the tests, so that the ".." in a name such as a\..\b is seen as a step on every
    // platform.
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.contains(QChar(0)))
        return {};
    // "C:..." names a drive on Windows, wherever it appears first.
    if (name.size() >= 2 && name.at(1) == QLatin1Char(':'))
        return {};
    QStringList kept;
    // "./bin//tool" becomes "bin/tool", while "a/../b" is refused rather than resolved. A name
    // such as "./" leaves nothing and returns the same empty text as a refused one, so the caller
    // must look at the raw name to tell them apart.
    for (const QString &part : name.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".."))
            return {};
        if (part == QLatin1String("."))
            continue;
        if (part.contains(QLatin1Char(':')))
            return {}; // alternate data streams and drive letters on Windows
        kept.append(part);
    }
    return kept.join(QLatin1Char('/'));
}

bool unpackArchive(const QString &archivePath, const QString &stage, qint64 maxTotalBytes)
{
    const QString root = QDir::cleanPath(QFileInfo(stage).absoluteFilePath());
    if (!QFileInfo(root).isDir())
        return false;
    std::unique_ptr<archive, ReaderDeleter> reader(archive_read_new());
    if (!reader)
        return false;
    archive_read_support_format_zip(reader.get());
    archive_read_support_format_tar(reader.get());
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_filter_none(reader.get());
#ifdef Q_OS_WIN
    const std::wstring wide = QDir::toNativeSeparators(archivePath).toStdWString();
    if (archive_read_open_filename_w(reader.get(), wide.c_str(), 64 * 1024) != ARCHIVE_OK)
        return false;
#else
    const QByteArray native = QFile::encodeName(archivePath);
    if (archive_read_open_filename(reader.get(), native.constData(), 64 * 1024) != ARCHIVE_OK)
        return false;
#endif

    bool sawEntry = false;
    qint64 total = 0;
    archive_entry *entry = nullptr;
    for (;;) {
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            break;
        // A warning still leaves a usable entry; any other status ends the run.
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN)
            return false;
        sawEntry = true;
        // Links are refused before any path is built, because a link inside the stage could lead a
        // later entry out of it.
        if (archive_entry_hardlink(entry) || archive_entry_symlink(entry))
            return false;
        const QString relative = safeEntryPath(entryName(entry));
        const auto type = archive_entry_filetype(entry);
        if (relative.isEmpty()) {
            // A bare "./" folder entry is harmless; any other unusable name is not.
            const QString raw = entryName(entry);
            if (type == AE_IFDIR && !raw.isEmpty() && !raw.startsWith(QLatin1Char('/')) && !raw.contains(QLatin1String("..")))
                continue;
            return false;
        }
        const QString target = QDir::cleanPath(root + QLatin1Char('/') + relative);
        // The slash belongs to the prefix: with the root /tmp/s, a target of /tmp/sx/f does not
        // pass.
        if (!target.startsWith(root + QLatin1Char('/')))
            return false;
        if (type == AE_IFDIR) {
            if (!QDir().mkpath(target))
                return false;
            continue;
        }
        if (type != AE_IFREG)
            return false;
        const QString parent = QFileInfo(target).path();
        if (!QDir().mkpath(parent))
            return false;
        // Never follow something already standing at the target.
        if (QFileInfo(target).isSymLink() || QFileInfo(target).isDir())
            return false;
        QFile out(target);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return false;
        const void *block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        qint64 written = 0;
        for (;;) {
            const int r = archive_read_data_block(reader.get(), &block, &size, &offset);
            if (r == ARCHIVE_EOF)
                break;
            if (r != ARCHIVE_OK && r != ARCHIVE_WARN)
                return false;
            // Counted as the data arrives: the sizes an entry declares may lie.
            total += static_cast<qint64>(size);
            // The offset is bounded as well as the total, because a few bytes placed at a huge
            // offset would still make a huge file.
            if (total > maxTotalBytes || offset > maxTotalBytes)
                return false;
            // Sparse entries come with gaps; fill them by seeking.
            if (offset != written && !out.seek(offset))
                return false;
            if (out.write(static_cast<const char *>(block), static_cast<qint64>(size)) != static_cast<qint64>(size))
                return false;
            // After 10 bytes at offset 0, a block at offset 50 finds written at 10 and makes the
            // seek above skip 40.
            written = offset + static_cast<qint64>(size);
        }
        // QFile buffers its writes, so a full disk may show only here.
        if (!out.flush())
            return false;
    }
    // An archive without a single entry counts as a failure.
    return sawEntry;
}
