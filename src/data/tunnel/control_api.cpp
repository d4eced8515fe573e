#include "data/tunnel/control_api.h"

#include "core/endpoints.h"
#include "core/paths.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <nlohmann/json.hpp>

#include <array>

namespace ControlApi {

namespace {

QString &remembered()
{
    static QString secret;
    return secret;
}

std::optional<QString> fromConfigFile()
{
    QFile file(QDir(QoviPaths::sub(QStringLiteral("run"))).absoluteFilePath(QStringLiteral("config.json")));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = file.readAll();
    const auto doc = nlohmann::json::parse(text.constData(), text.constData() + text.size(), nullptr, false);
    const auto secret = doc.is_object() ? doc.value("/experimental/clash_api/secret"_json_pointer, nlohmann::json())
                                        : nlohmann::json();
    if (!secret.is_string() || secret.get<std::string>().empty())
        return std::nullopt;
    return QString::fromStdString(secret.get<std::string>());
}

} // namespace

QString newSecret()
{
    std::array<quint32, 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), qsizetype(words.size()));
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(words.data()), qsizetype(sizeof(words))).toHex());
}

std::optional<QString> secret()
{
    if (!remembered().isEmpty())
        return remembered();
    return fromConfigFile();
}

void remember(const QString &secret) { remembered() = secret; }

TunnelHttp::Get request(const QByteArray &path, std::chrono::milliseconds timeout)
{
    TunnelHttp::Get g;
    g.url = QUrl::fromEncoded("http://127.0.0.1:" + QByteArray::number(kControlPort) + path, QUrl::StrictMode);
    if (const std::optional<QString> s = secret())
        g.headers.append(qMakePair(QByteArray("Authorization"), "Bearer " + s->toLatin1()));
    g.connectTimeout = timeout;
    g.headTimeout = timeout;
    g.bodyTimeout = timeout;
    return g;
}

} // namespace ControlApi
