#pragma once

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>

// The user's preferences, an immutable record. Field order is the order of the stored keys.
struct QoviSettings {
    bool killSwitch = true;
    bool autoConnect = false;
    bool tunMode = false;
    bool systemProxy = false; // carried along and written back; nothing changes or reads it
    bool closeToTray = true;
    bool routing = true;
    QStringList excludedApps;

    // Arguments of copyWith; an absent one keeps its field.
    struct Changes {
        std::optional<bool> killSwitch;
        std::optional<bool> autoConnect;
        std::optional<bool> tunMode;
        std::optional<bool> closeToTray;
        std::optional<bool> routing;
        std::optional<QStringList> excludedApps;
    };

    nlohmann::ordered_json toJson() const;
    // None when a known key holds a value of the wrong type.
    static std::optional<QoviSettings> fromJson(const nlohmann::ordered_json &json);
    // None for none, an empty text, text that is not a JSON object, or a failed fromJson.
    static std::optional<QoviSettings> tryDecode(const std::optional<QString> &text);
    // The compact stored text.
    QString encode() const;
    QoviSettings copyWith(const Changes &changes) const;

    bool operator==(const QoviSettings &) const = default;
};
