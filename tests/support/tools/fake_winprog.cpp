// Stand-in for the Windows programs the client runs, as a real program on PATH: copied under the
// names `reg`, `powershell` and `whoami`, it acts by the name it was started as.
//
// `reg` keeps the Internet Settings values in the JSON file named by QOVI_FAKE_REGISTRY and
// answers in reg's own output format. Every call is appended, one line each, to that file's name
// with ".log" added ("query ProxyServer", "add ProxyEnable=0", "delete ProxyOverride", "refresh",
// "whoami").
// FAKE_REG_REFUSE=1 makes every `reg add` end with status 1.

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <nlohmann/json.hpp>

#include <cstdio>

using Json = nlohmann::ordered_json;

namespace {

QString registryPath()
{
    return qEnvironmentVariable("QOVI_FAKE_REGISTRY");
}

void logCall(const QString &line)
{
    QFile log(registryPath() + QStringLiteral(".log"));
    if (log.open(QIODevice::Append))
        log.write(line.toUtf8() + '\n');
}

Json load()
{
    QFile f(registryPath());
    if (!f.open(QIODevice::ReadOnly))
        return Json::object();
    const Json j = Json::parse(f.readAll().toStdString(), nullptr, false);
    return j.is_object() ? j : Json::object();
}

bool store(const Json &values)
{
    QSaveFile f(registryPath());
    if (!f.open(QIODevice::WriteOnly))
        return false;
    const std::string text = values.dump();
    f.write(text.data(), qint64(text.size()));
    return f.commit();
}

int reg(const QStringList &a)
{
    const QString key = QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings");
    if (a.value(1) != key || a.value(2) != QLatin1String("/v"))
        return 1;
    const std::string name = a.value(3).toStdString();
    Json values = load();
    if (a.value(0) == QLatin1String("query") && a.size() == 4) {
        logCall(QStringLiteral("query ") + a.value(3));
        if (!values.contains(name))
            return 1;
        std::printf("\r\nHKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\r\n"
                    "    %s    %s    %s\r\n\r\n",
                    name.c_str(), values[name]["type"].get<std::string>().c_str(),
                    values[name]["data"].get<std::string>().c_str());
        return 0;
    }
    if (a.value(0) == QLatin1String("add") && a.size() == 9 && a.value(4) == QLatin1String("/t") &&
        a.value(6) == QLatin1String("/d") && a.value(8) == QLatin1String("/f")) {
        logCall(QStringLiteral("add %1=%2").arg(a.value(3), a.value(7)));
        if (qEnvironmentVariable("FAKE_REG_REFUSE") == QLatin1String("1"))
            return 1;
        QString data = a.value(7);
        if (a.value(5) == QLatin1String("REG_DWORD"))
            data = QStringLiteral("0x") + QString::number(data.toUInt(), 16);
        Json v = Json::object();
        v["type"] = a.value(5).toStdString();
        v["data"] = data.toStdString();
        values[name] = v;
        return store(values) ? 0 : 1;
    }
    if (a.value(0) == QLatin1String("delete") && a.size() == 5 && a.value(4) == QLatin1String("/f")) {
        logCall(QStringLiteral("delete ") + a.value(3));
        if (!values.contains(name))
            return 1;
        values.erase(name);
        return store(values) ? 0 : 1;
    }
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // The name it was started as: a copy or a link both work.
    const QString name = QFileInfo(QString::fromLocal8Bit(argv[0])).completeBaseName().toLower();
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (name == QLatin1String("reg"))
        return reg(args);
    if (name == QLatin1String("powershell")) {
        logCall(QStringLiteral("refresh"));
        return 0;
    }
    if (name == QLatin1String("whoami")) {
        logCall(QStringLiteral("whoami"));
        std::printf("Mandatory Label\\Medium Mandatory Level Label S-1-16-8192\r\n");
        return 0;
    }
    std::fprintf(stderr, "fake_winprog: started as %s\n", qPrintable(name));
    return 2;
}
