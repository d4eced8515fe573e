// What a new core is tried on: the configuration a connect would write now.
#include "core/qovi_scope.h"
#include "data/tunnel/singbox_service.h"
#include "data/updater/core_trial.h"
#include "features/profile/profile_controller.h"
#include "features/servers/servers_controller.h"
#include "features/settings/settings_controller.h"

#include <QPointer>

namespace {

class CurrentConfig final : public CoreTrialConfig {
public:
    explicit CurrentConfig(QoviScope &scope) : m_scope(&scope) {}

    QCoro::Task<nlohmann::ordered_json> document() override
    {
        if (!m_scope)
            throw std::runtime_error("the client is ending");
        // Read before the first await, as a connect started now would read them.
        const std::shared_ptr<const ProfileState> profile = profileProvider(*m_scope).snapshot();
        const bool tun = settingsProvider(*m_scope).value().tunMode;
        QStringList excludedApps = settingsProvider(*m_scope).value().excludedApps;
        // Arguments are named first: g++ 12 mishandles temporaries inside a co_await expression.
        QString subUrl = profile->subUrl;
        std::optional<QString> external;
        QStringList nodeTags;
        std::optional<QString> selectedTag;
        if (subUrl.isEmpty()) {
            // No profile: the frame around a single direct outbound.
            external = QStringLiteral(R"([{"type":"direct","tag":"direct"}])");
        } else {
            const ServersState servers = serversProvider(*m_scope).value();
            selectedTag = servers.selectedTag();
            if (!selectedTag)
                nodeTags = servers.selectedNodeTags();
            if (profile->external)
                external = profile->extOutboundsJson();
        }
        co_return co_await SingboxService::buildDocument(std::move(subUrl), std::move(external), std::move(nodeTags),
                                                         std::move(selectedTag), tun, std::move(excludedApps));
    }

private:
    QPointer<QoviScope> m_scope;
};

} // namespace

std::unique_ptr<CoreTrialConfig> CoreTrialConfig::create(QoviScope &scope) { return std::make_unique<CurrentConfig>(scope); }
