// libFuzzer target: any text through the share-link parser, the configuration forms and the
// outbound assembly. Nothing may crash, hang or trip a sanitizer.
#include "data/external/external_config.h"
#include "data/external/share_links.h"

#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));

    if (auto one = ShareLinks::parseLink(text))
        (void)one->dump();
    (void)ShareLinks::looksLikeShareLink(text);
    (void)ExternalConfig::isExternal(text, QStringLiteral("https://svc.example"));

    OutboundList outbounds = ExternalConfig::outboundsFromText(text);
    if (!outbounds.empty())
        (void)ExternalConfig::buildOutbounds(std::move(outbounds), QStringLiteral("https://check.example/204"))
            .assembled.dump();
    return 0;
}
