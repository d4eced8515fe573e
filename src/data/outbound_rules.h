#pragma once

// The per-protocol rules of the outbound checks; internal to them (see outbound_check.h).

#include "data/outbound_check.h"

namespace OutboundCheck::detail {

// Drops the dial settings that only hold on the machine the configuration was written on and
// moves a dial-field domain strategy into the resolver option.
void mendDial(Json &o);

// Mends one proxy outbound in place; throws Refused with the reason it cannot go to the core.
void mendOrRefuse(Json &o);

} // namespace OutboundCheck::detail
