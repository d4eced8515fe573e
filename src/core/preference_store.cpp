#include "core/preference_store.h"

#include "core/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryFile>

#include <cerrno>
#include <map>

namespace {
// These two names determine where QSettings keeps the data; after changing either, preferences
// stored earlier would no longer be found.
constexpr auto kOrg = "QOVI";
constexpr auto kApp = "QOVI";
} // namespace

PreferenceStore::PreferenceStore(Kind kind, QString path) : m_kind(kind), m_path(std::move(path))
{
    // The map exists for this kind alone, which lets the methods test the pointer instead of the
    // kind.
    if (kind == Kind::Memory)
        m_memory = std::make_unique<std::map<QString, QString>>();
}

PreferenceStore::~PreferenceStore() = default;

std::unique_ptr<PreferenceStore> PreferenceStore::create(QoviScope &) { return system(); }

std::unique_ptr<PreferenceStore> PreferenceStore::system()
{
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<PreferenceStore>(new PreferenceStore(Kind::System, {}));
}

std::unique_ptr<PreferenceStore> PreferenceStore::atFile(const QString &path)
{
    return std::unique_ptr<PreferenceStore>(new PreferenceStore(Kind::File, path));
}

std::unique_ptr<PreferenceStore> PreferenceStore::inMemory()
{
    return std::unique_ptr<PreferenceStore>(new PreferenceStore(Kind::Memory, {}));
}

std::unique_ptr<QSettings> PreferenceStore::open() const
{
    // The only kind that uses m_path; the others pass an empty one.
    if (m_kind == Kind::File)
        return std::make_unique<QSettings>(m_path, QSettings::IniFormat);
#ifdef Q_OS_WIN
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, QString::fromLatin1(kOrg),
                                       QString::fromLatin1(kApp));
#else
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QString::fromLatin1(kOrg),
                                       QString::fromLatin1(kApp));
#endif
}

std::optional<QString> PreferenceStore::readText(const QString &key) const
{
    if (m_memory) {
        auto it = m_memory->find(key);
        return it == m_memory->end() ? std::nullopt : std::optional<QString>(it->second);
    }
    auto settings = open();
    // Checked before the lookup, because an unreadable store would otherwise look like a missing
    // key.
    if (settings->status() != QSettings::NoError)
        throw PreferenceError("preference store cannot be read");
    const QVariant v = settings->value(key);
    if (!v.isValid())
        return std::nullopt;
    // toString() would quietly convert other types, such as a number in the registry, so the
    // stored type is tested first.
    if (v.typeId() != QMetaType::QString)
        throw PreferenceError("preference holds a value that is not text");
    return v.toString();
}

std::optional<QString> PreferenceStore::writeRefusal(const QString &file) const
{
#ifdef Q_OS_WIN
    if (m_kind == Kind::System)
        return std::nullopt; // the registry is not a file to try
#endif
    if (QFileInfo(file).isDir())
        return qt_error_string(EISDIR);
    // The folder is made here, the user's alone: the stored subscription link carries their token.
    QString reason;
    const QString folder = QFileInfo(file).absolutePath();
    if (!QoviPaths::makePrivatePath(folder, &reason))
        return reason;
    // QSettings replaces the file through a new one beside it.
    QTemporaryFile probe(folder + QStringLiteral("/.qovi-probe-XXXXXX"));
    if (!probe.open())
        return probe.errorString();
    const QByteArray bytes(qMax<qint64>(4096, QFileInfo(file).size()), '\0');
    if (probe.write(bytes) != bytes.size() || !probe.flush())
        return probe.errorString();
    return std::nullopt;
}

QString PreferenceStore::refusal(const QString &file) const
{
    // ERROR_ACCESS_DENIED on Windows: all a refusing registry says.
#ifdef Q_OS_WIN
    return writeRefusal(file).value_or(qt_error_string(5));
#else
    return writeRefusal(file).value_or(qt_error_string(EACCES));
#endif
}

// QSettings keeps a change it could not write and writes it along with the next change to the
// same file, which would store what was refused: the file is tried first, and a change refused
// all the same is taken back.
bool PreferenceStore::writeText(const QString &key, const QString &text, QString *reason)
{
    if (m_memory) {
        (*m_memory)[key] = text;
        return true;
    }
    auto settings = open();
    std::optional<QString> refused = writeRefusal(settings->fileName());
    if (!refused && settings->status() == QSettings::NoError) {
        const QVariant before = settings->value(key);
        settings->setValue(key, text);
        settings->sync();
        if (settings->status() == QSettings::NoError) {
#ifndef Q_OS_WIN
            QFile::setPermissions(settings->fileName(), QFile::ReadOwner | QFile::WriteOwner);
#endif
            return true;
        }
        if (before.isValid())
            settings->setValue(key, before);
        else
            settings->remove(key);
        refused = refusal(settings->fileName());
    }
    if (reason)
        *reason = refused.value_or(refusal(settings->fileName()));
    return false;
}

bool PreferenceStore::removeKey(const QString &key, QString *reason)
{
    if (m_memory) {
        m_memory->erase(key);
        return true;
    }
    auto settings = open();
    std::optional<QString> refused = writeRefusal(settings->fileName());
    if (!refused && settings->status() == QSettings::NoError) {
        const QVariant before = settings->value(key);
        settings->remove(key);
        settings->sync();
        if (settings->status() == QSettings::NoError)
            return true;
        if (before.isValid())
            settings->setValue(key, before);
        refused = refusal(settings->fileName());
    }
    if (reason)
        *reason = refused.value_or(refusal(settings->fileName()));
    return false;
}

QString StorageNotices::text(const QString &reason)
{
    return QString::fromUtf8("Не удалось сохранить настройки: ") + reason;
}
