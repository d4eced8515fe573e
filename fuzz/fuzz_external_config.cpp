// libFuzzer target: any text through the share-link parser, the configuration forms and the
// outbound assembly. Nothing may crash, hang or trip a sanitizer.
#include "data/external/external_config.h"

#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));

    if (auto one = ExternalConfig::parseLink(text))
        (void)one->dump();
    (void)ExternalConfig::looksLikeShareLink(text);
    (void)ExternalConfig::isExternal(text, QStringLiteral("https://svc.example"));

    OutboundList outbounds = ExternalConfig::outboundsFromText(text);
    if (!outbounds.empty()) {
        const OutboundList assembled = ExternalConfig::buildOutbounds(outbounds, QStringLiteral("https://check.example/204"));
        nlohmann::ordered_json all = nlohmann::ordered_json::array();
        for (const OutboundObject &o : assembled)
            all.push_back(o);
        (void)all.dump();
    }
    return 0;
}
