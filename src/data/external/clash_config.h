#pragma once

#include "data/external/imported_outbounds.h"

#include <QString>

// Clash YAML documents: their "proxies" list mapped to outbounds.
namespace ClashConfig {

// Whether a line of the text starts with the "proxies:" key.
bool looksLikeClash(const QString &text);
// The proxies as outbounds with those left out and why; nothing at all when the text is no
// Clash document or has no usable proxy.
ImportedOutbounds read(const QString &text);

} // namespace ClashConfig
