#include "data/core_checksum.h"

#include "core/paths.h"

#include <QCryptographicHash>
#include <QFile>

#include <nlohmann/json.hpp>

namespace CoreChecksum {

std::optional<QByteArray> ofFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return std::nullopt;
    return hash.result().toHex();
}

std::optional<QByteArray> remembered()
{
    try {
        QFile file(QoviPaths::installedManifest());
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        const QByteArray text = file.readAll();
        const auto json =
            nlohmann::ordered_json::parse(text.constData(), text.constData() + text.size(), nullptr, false);
        if (json.is_discarded() || !json.is_object())
            return std::nullopt;
        const auto it = json.find(kManifestKey);
        if (it == json.end() || !it->is_string() || it->get<std::string>().empty())
            return std::nullopt;
        return QByteArray::fromStdString(it->get<std::string>()).trimmed().toLower();
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

bool matches(const QString &coreFile)
{
    const std::optional<QByteArray> expected = remembered();
    if (!expected)
        return true;
    return ofFile(coreFile) == expected;
}

} // namespace CoreChecksum
