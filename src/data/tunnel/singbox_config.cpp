// The engine's configuration: the outbounds from the service or the profile, built and written
// by CoreConfig.
#include "data/tunnel/singbox_service.h"

#include "data/json_bounded.h"
#include "data/outbound_check.h"
#include "data/tunnel/core_config.h"
#include "data/tunnel/tunnel_http.h"

#include <QUrl>

#include <chrono>
#include <stdexcept>

using namespace std::chrono_literals;
using Json = SingboxService::Json;

namespace {

TunnelHttp::Get subscriptionRequest(const QString &link)
{
    TunnelHttp::Get g;
    g.url = QUrl(link);
    g.headers.append(qMakePair(QByteArray("User-Agent"), QByteArray("sing-box")));
    g.connectTimeout = 20s;
    g.headTimeout = 30s;
    g.bodyTimeout = 30s;
    return g;
}

} // namespace

QCoro::Task<Json> SingboxService::_fetchAndNormalize(QString link)
{
    const HttpReply r = co_await TunnelHttp::get(subscriptionRequest(CoreConfig::withFmt(link)));
    if (!r.answered())
        throw std::runtime_error("subscription request failed: " + r.error.toStdString());
    if (!r.ok())
        throw std::runtime_error("subscription request answered with status " + std::to_string(r.status));
    // parse() throws on text that is not JSON; the failure goes to the caller. A document nested
    // deeper than import accepts fails as the import would.
    Json document;
    try {
        document = parseBoundedJson(r.body.toStdString());
    } catch (const JsonTooDeep &) {
        throw TunnelException::downloadFailed();
    }
    co_return CoreConfig::normalize(std::move(document));
}

QCoro::Task<Json> SingboxService::buildDocument(QString subUrl, std::optional<QString> extOutboundsJson,
                                                QStringList nodeTags, std::optional<QString> selectedTag, bool tun,
                                                QStringList excludedApps)
{
    Json outbounds;
    if (extOutboundsJson && !extOutboundsJson->isEmpty())
        outbounds = CoreConfig::externalOutbounds(*extOutboundsJson);
    else
        outbounds = (co_await _fetchAndNormalize(subUrl))["outbounds"];
    // One server the core would refuse stops it for all; such servers are left out here too,
    // for lists imported before these checks and for the service's own list.
    for (const DroppedOutbound &dropped : OutboundCheck::checkList(outbounds, {QStringLiteral("dns-local")}))
        qWarning("%s", qUtf8Printable(OutboundCheck::droppedLine(dropped)));
    // The final tag is taken before the selection changes any group.
    const QString finalTag = CoreConfig::finalTag(outbounds);
    CoreConfig::applySelection(outbounds, nodeTags, selectedTag);
    co_return CoreConfig::frame(std::move(outbounds), finalTag, tun, excludedApps);
}

QCoro::Task<QString> SingboxService::buildConfig(QString subUrl, std::optional<QString> extOutboundsJson,
                                                 QStringList nodeTags, std::optional<QString> selectedTag, bool tun,
                                                 QStringList excludedApps)
{
    const Json doc = co_await buildDocument(std::move(subUrl), std::move(extOutboundsJson), std::move(nodeTags),
                                            std::move(selectedTag), tun, std::move(excludedApps));
    co_return CoreConfig::write(doc, runDir());
}
