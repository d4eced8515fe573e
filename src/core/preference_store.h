#pragma once

#include <QString>

#include <map>

#include <memory>
#include <optional>
#include <stdexcept>

class QoviScope;
class QSettings;

struct PreferenceError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The key-value store of text preferences: the registry on Windows, an ini file elsewhere. The
// command-line client uses a store kept in memory only, so that it never changes the user's.
class PreferenceStore {
public:
    enum class Kind { System, File, Memory };

    static std::unique_ptr<PreferenceStore> create(QoviScope &);
    static std::unique_ptr<PreferenceStore> system();
    static std::unique_ptr<PreferenceStore> atFile(const QString &path);
    static std::unique_ptr<PreferenceStore> inMemory();
    ~PreferenceStore();

    // The text under `key`, or none when there is none. Throws PreferenceError when the store
    // cannot be read or the key holds something that is not text.
    std::optional<QString> readText(const QString &key) const;
    // Writes and flushes; false when the store refused.
    bool writeText(const QString &key, const QString &text);
    // Removes the key; false when the store refused.
    bool removeKey(const QString &key);

    Kind kind() const { return m_kind; }

private:
    PreferenceStore(Kind kind, QString path);
    std::unique_ptr<QSettings> open() const;

    Kind m_kind;
    QString m_path;
    std::unique_ptr<std::map<QString, QString>> m_memory;
};
