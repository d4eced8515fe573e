#pragma once

#include "data/outbound_check.h"

#include <nlohmann/json.hpp>

// A sing-box outbound object: keys keep the order in which they were written.
using OutboundObject = nlohmann::ordered_json;
// Outbound objects as a JSON array, the form the core's configuration holds them in: read,
// checked, stored in the profile and printed without being copied into another container.
using OutboundList = nlohmann::ordered_json;

// An import: the outbounds the core can run, and those left out with the reason.
struct ImportedOutbounds {
    OutboundList outbounds = OutboundList::array();
    QList<DroppedOutbound> dropped;
};
