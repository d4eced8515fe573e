#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Builds real zip or tar.gz archives in memory with libarchive, including hostile ones (entries
// with "..", absolute names, links) that a careful unpacker must refuse.
class ArchiveBuilder {
public:
    enum class Format { Zip, TarGz };
    enum class Kind { File, Dir, Symlink, Hardlink };

    explicit ArchiveBuilder(Format format) : m_format(format) {}

    ArchiveBuilder &file(const QString &name, const QByteArray &data, int mode = 0644);
    ArchiveBuilder &dir(const QString &name);
    ArchiveBuilder &symlink(const QString &name, const QString &target);
    ArchiveBuilder &hardlink(const QString &name, const QString &target);

    QByteArray build() const;

private:
    struct Entry {
        Kind kind;
        QString name;
        QByteArray data;
        QString target;
        int mode;
    };
    Format m_format;
    QList<Entry> m_entries;
};
