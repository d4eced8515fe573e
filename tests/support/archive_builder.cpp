/*
 * Collects archive entries through chained calls and turns them into the bytes of a zip or gzipped
 * tar. The adding methods only record what they are given, without checking it; build() then walks
 * the records in order and lets libarchive write into a QByteArray through a callback. Since
 * build() changes no members, it can be called again, also after more entries were added.
 */
#include "archive_builder.h"

#include <archive.h>
#include <archive_entry.h>

#include <stdexcept>

// The name is kept as given, so "../x" or a name used twice reaches the archive unchanged.
ArchiveBuilder &ArchiveBuilder::file(const QString &name, const QByteArray &data, int mode)
{
    m_entries.append(Entry{Kind::File, name, data, {}, mode});
    return *this;
}

ArchiveBuilder &ArchiveBuilder::dir(const QString &name)
{
    m_entries.append(Entry{Kind::Dir, name, {}, {}, 0755});
    return *this;
}

ArchiveBuilder &ArchiveBuilder::symlink(const QString &name, const QString &target)
{
    m_entries.append(Entry{Kind::Symlink, name, {}, target, 0777});
    return *this;
}

ArchiveBuilder &ArchiveBuilder::hardlink(const QString &name, const QString &target)
{
    m_entries.append(Entry{Kind::Hardlink, name, {}, target, 0644});
    return *this;
}

namespace {

// `client` is the QByteArray that build() passed to archive_write_open. The full length is
// returned because libarchive takes the result as the number of bytes consumed, and a negative one
// as failure.
la_ssize_t appendTo(archive *, void *client, const void *buffer, size_t length)
{
    static_cast<QByteArray *>(client)->append(static_cast<const char *>(buffer), static_cast<qsizetype>(length));
    return static_cast<la_ssize_t>(length);
}

} // namespace

QByteArray ArchiveBuilder::build() const
{
    QByteArray out;
    archive *a = archive_write_new();
    if (m_format == Format::Zip) {
        archive_write_set_format_zip(a);
    } else {
        archive_write_set_format_pax_restricted(a);
        archive_write_add_filter_gzip(a);
    }
    // A value of 1 turns off padding of the last block, so the result ends where the archive data
    // ends.
    archive_write_set_bytes_in_last_block(a, 1);
    if (archive_write_open(a, &out, nullptr, appendTo, nullptr) != ARCHIVE_OK)
        throw std::runtime_error(archive_error_string(a));
    for (const Entry &e : m_entries) {
        archive_entry *entry = archive_entry_new();
        const QByteArray name = e.name.toUtf8();
        archive_entry_set_pathname(entry, name.constData());
        archive_entry_set_perm(entry, static_cast<mode_t>(e.mode));
        // A fixed time keeps the entries' timestamps the same from run to run.
        archive_entry_set_mtime(entry, 1700000000, 0);
        const QByteArray target = e.target.toUtf8();
        switch (e.kind) {
        case Kind::File:
            archive_entry_set_filetype(entry, AE_IFREG);
            // The size goes into the header, so it must be set before the header is written and
            // match the data that follows.
            archive_entry_set_size(entry, e.data.size());
            break;
        case Kind::Dir:
            archive_entry_set_filetype(entry, AE_IFDIR);
            break;
        case Kind::Symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, target.constData());
            break;
        case Kind::Hardlink:
            // A hard link is written as a regular file with a link target; it gets no size and no
            // data.
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, target.constData());
            break;
        }
        if (archive_write_header(a, entry) != ARCHIVE_OK)
            throw std::runtime_error(archive_error_string(a));
        if (e.kind == Kind::File && !e.data.isEmpty())
            archive_write_data(a, e.data.constData(), static_cast<size_t>(e.data.size()));
        archive_entry_free(entry);
    }
    // Closing writes the archive's end and flushes what is still buffered into `out`, so it must
    // come before the return.
    archive_write_close(a);
    archive_write_free(a);
    return out;
}
