/*
 * Keeps text preferences under string keys, in a map or through QSettings. The factory functions
 * fix the kind at construction, and the presence of m_memory then sends each read, write and
 * removal to the map. Otherwise open() makes a new QSettings for the single call. Reads report
 * trouble by throwing PreferenceError, while writes and removals return false.
 */
#include "core/preference_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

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

bool PreferenceStore::writeText(const QString &key, const QString &text)
{
    if (m_memory) {
        (*m_memory)[key] = text;
        return true;
    }
    auto settings = open();
    if (settings->status() != QSettings::NoError)
        return false;
#ifndef Q_OS_WIN
    // The stored subscription link carries the user's token: keep the file to its owner.
    const QFileInfo file(settings->fileName());
    // Done before sync(), which would otherwise create the folder with default permissions. A
    // folder that already exists is left as it is.
    if (!file.dir().exists()) {
        QDir().mkpath(file.absolutePath());
        QFile::setPermissions(file.absolutePath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
#endif
    settings->setValue(key, text);
    // setValue() only changes the value in memory; sync() writes it out and updates the status,
    // hence the second check.
    settings->sync();
    if (settings->status() != QSettings::NoError)
        return false;
#ifndef Q_OS_WIN
    // The file is sure to exist only after sync(), so its permissions are set last.
    QFile::setPermissions(settings->fileName(), QFile::ReadOwner | QFile::WriteOwner);
#endif
    return true;
}

bool PreferenceStore::removeKey(const QString &key)
{
    if (m_memory) {
        m_memory->erase(key);
        return true;
    }
    auto settings = open();
    if (settings->status() != QSettings::NoError)
        return false;
    // Removing an absent key is no error: like the map branch, this still returns true.
    settings->remove(key);
    settings->sync();
    return settings->status() == QSettings::NoError;
}
