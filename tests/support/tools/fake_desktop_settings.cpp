// Plays a Linux desktop's settings programs, chosen by the name it is started under (tests link
// it as `gsettings`, `kwriteconfig6`, `kreadconfig6`, `kwriteconfig5`, `kreadconfig5` and
// `dbus-send`). State lives in $FAKE_DESKTOP_DIR:
//   settings  one "name<TAB>value" line per stored value ("org.gnome.system.proxy mode",
//             "kioslaverc/Proxy Settings/ProxyType"); answers come from it and writes go to it;
//   log       every call is appended as one line: the program and its arguments, space-joined;
//   fail      when present, a call whose log line starts with its first line ends with exit
//             code 1 and changes nothing.
#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <optional>

namespace {

using Store = QList<QPair<QString, QString>>;

// Empty when the variable is not set; main ends with 2 in that case before a path is built from
// it.
QString dir()
{
    return qEnvironmentVariable("FAKE_DESKTOP_DIR");
}

// A file that is missing or cannot be opened reads as empty text, so a fresh directory means no
// stored values and no call made to fail.
QString readFile(const QString &name)
{
    QFile f(dir() + QLatin1Char('/') + name);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

Store load()
{
    Store store;
    const QStringList lines = readFile(QStringLiteral("settings")).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        // Only the first tab separates, so a value may hold tabs itself. A line without a tab or
        // with an empty name is dropped, and the next save() does not write it back.
        const qsizetype tab = line.indexOf(QLatin1Char('\t'));
        if (tab > 0)
            store.append({line.left(tab), line.mid(tab + 1)});
    }
    return store;
}

// Replaces the whole file, so the caller must pass the full store from load() with its change
// applied, not just the changed entry.
void save(const Store &store)
{
    QFile f(dir() + QStringLiteral("/settings"));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    for (const auto &[name, value] : store)
        f.write((name + QLatin1Char('\t') + value + QLatin1Char('\n')).toUtf8());
}

std::optional<QString> lookup(const Store &store, const QString &name)
{
    for (const auto &[n, v] : store)
        if (n == name)
            return v;
    return std::nullopt;
}

// The old entry goes first, so a name is held at most once and a changed one moves to the end. No
// value means the name is removed.
void put(Store &store, const QString &name, const std::optional<QString> &value)
{
    store.removeIf([&name](const QPair<QString, QString> &e) { return e.first == name; });
    if (value)
        store.append({name, *value});
}

void print(const QString &text)
{
    std::fputs(text.toUtf8().constData(), stdout);
}

// ---- gsettings ------------------------------------------------------------------------------

struct Key {
    const char *schema;
    const char *key;
    // Written in printed form, quotes included, because current() returns it without passing it
    // through canonical().
    const char *fallback; // the schema's default
    char kind;            // 's' text, 'i' port, 'b' flag, 'a' list, 'm' mode
};

// org.gnome.system.proxy as GNOME ships it, in `list-recursively` order.
const Key kKeys[] = {
    {"org.gnome.system.proxy", "autoconfig-url", "''", 's'},
    {"org.gnome.system.proxy", "ignore-hosts", "['localhost', '127.0.0.0/8', '::1']", 'a'},
    {"org.gnome.system.proxy", "mode", "'none'", 'm'},
    {"org.gnome.system.proxy", "use-same-proxy", "true", 'b'},
    {"org.gnome.system.proxy.ftp", "host", "''", 's'},
    {"org.gnome.system.proxy.ftp", "port", "0", 'i'},
    {"org.gnome.system.proxy.http", "host", "''", 's'},
    {"org.gnome.system.proxy.http", "port", "8080", 'i'},
    {"org.gnome.system.proxy.https", "host", "''", 's'},
    {"org.gnome.system.proxy.https", "port", "0", 'i'},
    {"org.gnome.system.proxy.socks", "host", "''", 's'},
    {"org.gnome.system.proxy.socks", "port", "0", 'i'},
};

// Both parts must match exactly. The result points into the static table and is null for an
// unknown key, which gsettings() turns into exit code 1.
const Key *findKey(const QString &schema, const QString &key)
{
    for (const Key &k : kKeys)
        if (schema == QLatin1String(k.schema) && key == QLatin1String(k.key))
            return &k;
    return nullptr;
}

// The same text is the name in the settings file and the start of a `list-recursively` line, so
// changing it affects both.
QString nameOf(const Key &k)
{
    return QString::fromLatin1(k.schema) + QLatin1Char(' ') + QString::fromLatin1(k.key);
}

QString current(const Store &store, const Key &k)
{
    return lookup(store, nameOf(k)).value_or(QString::fromLatin1(k.fallback));
}

// The value in gsettings' printed form, or none when the key's type refuses it.
std::optional<QString> canonical(const Key &k, const QString &value)
{
    // The size test keeps a lone quote from counting as both the opening and the closing one.
    auto quoted = [](const QString &v) {
        return v.size() >= 2 && v.startsWith(QLatin1Char('\'')) && v.endsWith(QLatin1Char('\''));
    };
    switch (k.kind) {
    case 's':
        // Both abc and 'abc' come out as 'abc', so later reads look the same however the caller
        // quoted the text.
        return quoted(value) ? value : QLatin1Char('\'') + value + QLatin1Char('\'');
    case 'm': {
        // Quoting comes before the comparison, so manual and 'manual' are both accepted and stored
        // as 'manual'.
        const QString v = quoted(value) ? value : QLatin1Char('\'') + value + QLatin1Char('\'');
        if (v != QLatin1String("'none'") && v != QLatin1String("'manual'") && v != QLatin1String("'auto'"))
            return std::nullopt;
        return v;
    }
    case 'i': {
        bool ok = false;
        // Going through a number normalises the text: "08080" is stored as "8080", while "65536"
        // and "abc" are refused.
        const int port = value.toInt(&ok);
        if (!ok || port < 0 || port > 65535)
            return std::nullopt;
        return QString::number(port);
    }
    case 'b':
        if (value != QLatin1String("true") && value != QLatin1String("false"))
            return std::nullopt;
        return value;
    default:
        return value;
    }
}

int gsettings(const QStringList &args)
{
    Store store = load();
    const QString verb = args.value(0);
    if (verb == QLatin1String("list-recursively") && args.size() == 2) {
        bool any = false;
        for (const Key &k : kKeys) {
            const QString schema = QString::fromLatin1(k.schema);
            // The added dot limits the match to child schemas: "org.gnome.system.proxy" also lists
            // "org.gnome.system.proxy.http", but a schema that merely begins with the same letters
            // would not match.
            if (schema == args[1] || schema.startsWith(args[1] + QLatin1Char('.'))) {
                print(nameOf(k) + QLatin1Char(' ') + current(store, k) + QLatin1Char('\n'));
                any = true;
            }
        }
        return any ? 0 : 1;
    }
    // value() gives empty text for a missing argument, so a call that is too short finds no key
    // and ends with 1 here.
    const Key *k = findKey(args.value(1), args.value(2));
    if (!k)
        return 1;
    if (verb == QLatin1String("get") && args.size() == 3) {
        print(current(store, *k) + QLatin1Char('\n'));
        return 0;
    }
    if (verb == QLatin1String("set") && args.size() == 4) {
        const std::optional<QString> v = canonical(*k, args[3]);
        // A refused value returns before put() and save(), so the stored one stays as it was.
        if (!v)
            return 1;
        put(store, nameOf(*k), v);
        save(store);
        return 0;
    }
    return 1;
}

// ---- kwriteconfig / kreadconfig -------------------------------------------------------------

int kconfig(bool write, QStringList args)
{
    QString file, group, key;
    bool remove = false;
    QStringList rest;
    while (!args.isEmpty()) {
        // An option with nothing after it lands in rest as plain text, and so does --delete when
        // reading. When an option is repeated, the last one counts.
        const QString a = args.takeFirst();
        if (a == QLatin1String("--file") && !args.isEmpty())
            file = args.takeFirst();
        else if (a == QLatin1String("--group") && !args.isEmpty())
            group = args.takeFirst();
        else if (a == QLatin1String("--key") && !args.isEmpty())
            key = args.takeFirst();
        else if (a == QLatin1String("--delete") && write)
            remove = true;
        else
            rest << a;
    }
    if (file.isEmpty() || group.isEmpty() || key.isEmpty())
        return 1;
    Store store = load();
    // File "kioslaverc", group "Proxy Settings" and key "ProxyType" give "kioslaverc/Proxy
    // Settings/ProxyType".
    const QString name = file + QLatin1Char('/') + group + QLatin1Char('/') + key;
    if (!write) {
        if (!rest.isEmpty())
            return 1;
        // A key that was never written prints an empty line with exit code 0, just like one stored
        // with an empty value.
        print(lookup(store, name).value_or(QString()) + QLatin1Char('\n'));
        return 0;
    }
    // Deleting takes no value and writing takes exactly one; anything else changes nothing.
    if (remove ? !rest.isEmpty() : rest.size() != 1)
        return 1;
    put(store, name, remove ? std::nullopt : std::optional<QString>(rest.first()));
    save(store);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    const QString program = QFileInfo(QString::fromLocal8Bit(argv[0])).fileName();
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    if (dir().isEmpty())
        return 2;

    // Logged before the failure test, so calls that are made to fail show up in the log too.
    const QString line = (QStringList{program} + args).join(QLatin1Char(' '));
    QFile log(dir() + QStringLiteral("/log"));
    if (log.open(QIODevice::WriteOnly | QIODevice::Append))
        log.write((line + QLatin1Char('\n')).toUtf8());
    log.close();
    // Only the first line counts, as a prefix: "gsettings set" makes every such write fail while
    // `gsettings get` still answers.
    const QString fail = readFile(QStringLiteral("fail")).section(QLatin1Char('\n'), 0, 0);
    if (!fail.isEmpty() && line.startsWith(fail))
        return 1;

    if (program == QLatin1String("gsettings"))
        return gsettings(args);
    if (program == QLatin1String("kwriteconfig6") || program == QLatin1String("kwriteconfig5"))
        return kconfig(true, args);
    if (program == QLatin1String("kreadconfig6") || program == QLatin1String("kreadconfig5"))
        return kconfig(false, args);
    // The call is only logged; there is no bus behind it.
    if (program == QLatin1String("dbus-send"))
        return 0;
    return 127;
}
