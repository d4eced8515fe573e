#pragma once

#include "data/external/imported_outbounds.h"

#include <QString>

#include <optional>

// sing-box JSON documents: the outbounds of kinds that carry traffic.
namespace SingboxDocument {

// The document's servers with those left out and why; none when the text is no such document or
// holds no server.
std::optional<ImportedOutbounds> read(const QString &text);

} // namespace SingboxDocument
