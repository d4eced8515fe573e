/*
 * Converts the settings record to and from JSON and its stored text. encode() dumps what toJson()
 * builds; tryDecode() parses the text and hands the object to fromJson(), which starts from the
 * defaults and overlays the keys it finds. Text with fewer keys therefore still loads, and unknown
 * keys are ignored.
 */
#include "core/qovi_settings.h"

namespace {

using Json = nlohmann::ordered_json;

// A boolean key: absent or null keeps the default, a boolean is taken, anything else fails.
bool readBool(const Json &json, const char *key, bool &field)
{
    const auto it = json.find(key);
    if (it == json.end() || it->is_null())
        return true;
    if (!it->is_boolean())
        return false;
    field = it->get<bool>();
    return true;
}

} // namespace

Json QoviSettings::toJson() const
{
    // Started as an explicit array so that an empty list is written as [] and not as null.
    Json apps = Json::array();
    for (const QString &app : excludedApps)
        apps.push_back(app.toStdString());
    return Json{
        {"killSwitch", killSwitch}, {"autoConnect", autoConnect}, {"tunMode", tunMode},
        {"systemProxy", systemProxy}, {"closeToTray", closeToTray}, {"routing", routing},
        {"excludedApps", apps},
    };
}

std::optional<QoviSettings> QoviSettings::fromJson(const Json &json)
{
    if (!json.is_object())
        return std::nullopt;
    QoviSettings s;
    if (!readBool(json, "killSwitch", s.killSwitch) || !readBool(json, "autoConnect", s.autoConnect)
        || !readBool(json, "tunMode", s.tunMode) || !readBool(json, "systemProxy", s.systemProxy)
        || !readBool(json, "closeToTray", s.closeToTray) || !readBool(json, "routing", s.routing))
        return std::nullopt;
    const auto apps = json.find("excludedApps");
    if (apps != json.end() && !apps->is_null()) {
        if (!apps->is_array())
            return std::nullopt;
        // Items that are not strings are kept as their JSON text, so 42 becomes "42", rather than
        // failing the whole record.
        for (const Json &item : *apps)
            s.excludedApps.append(QString::fromStdString(item.is_string() ? item.get<std::string>() : item.dump()));
    }
    return s;
}

std::optional<QoviSettings> QoviSettings::tryDecode(const std::optional<QString> &text)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    // With exceptions off, malformed text gives a discarded value, which the object check below
    // turns into none.
    const Json json = Json::parse(text->toStdString(), nullptr, /*allow_exceptions=*/false);
    if (!json.is_object())
        return std::nullopt;
    return fromJson(json);
}

QString QoviSettings::encode() const
{
    // The indent of -1 keeps the text on one line. Invalid UTF-8 is replaced, where the default
    // handler would throw.
    return QString::fromStdString(toJson().dump(-1, ' ', false, Json::error_handler_t::replace));
}

QoviSettings QoviSettings::copyWith(const Changes &c) const
{
    // Starting from a full copy carries systemProxy over, which Changes has no member for.
    QoviSettings next = *this;
    next.killSwitch = c.killSwitch.value_or(killSwitch);
    next.autoConnect = c.autoConnect.value_or(autoConnect);
    next.tunMode = c.tunMode.value_or(tunMode);
    next.closeToTray = c.closeToTray.value_or(closeToTray);
    next.routing = c.routing.value_or(routing);
    // A present but empty list clears the exclusions; only an absent one keeps them.
    if (c.excludedApps)
        next.excludedApps = *c.excludedApps;
    return next;
}
