#pragma once

#include <QObject>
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
    // Writes and flushes. When the store refuses: false, with the system's reason in `reason`
    // when one is given.
    bool writeText(const QString &key, const QString &text, QString *reason = nullptr);
    // Removes the key; false (and the reason) when the store refused.
    bool removeKey(const QString &key, QString *reason = nullptr);

    Kind kind() const { return m_kind; }

private:
    PreferenceStore(Kind kind, QString path);
    std::unique_ptr<QSettings> open() const;
    // Why `file` cannot be written, found by writing beside it (QSettings says only that it could
    // not); none when nothing stops it.
    std::optional<QString> writeRefusal(const QString &file) const;
    // The same after QSettings refused: a reason in any case.
    QString refusal(const QString &file) const;

    Kind m_kind;
    QString m_path;
    std::unique_ptr<std::map<QString, QString>> m_memory;
};

// What the user is told when something could not be stored; the window shows each as a notice.
class StorageNotices : public QObject {
    Q_OBJECT
public:
    // "Не удалось сохранить настройки: " followed by the system's reason.
    static QString text(const QString &reason);
    void report(const QString &reason) { emit failed(text(reason)); }

signals:
    void failed(const QString &text);
};
