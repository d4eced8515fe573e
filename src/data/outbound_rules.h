#pragma once

// The per-protocol rules of the outbound checks; internal to them (see outbound_check.h).

#include "data/outbound_check.h"

#include <QByteArray>

#include <algorithm>
#include <iterator>
#include <optional>

namespace OutboundCheck::detail {

// Drops the dial settings that only hold on the machine the configuration was written on and
// moves a dial-field domain strategy into the resolver option.
void mendDial(Json &o);

template <size_t N> bool oneOf(const QString &value, const char *const (&list)[N])
{
    return std::any_of(std::begin(list), std::end(list), [&value](const char *k) { return value == QLatin1String(k); });
}

// Base64 in either alphabet, padding optional; none for anything else or nothing.
std::optional<QByteArray> decodeBase64Any(QString text);
bool isHex(const QString &s);

// The stream's layers (outbound_stream_rules.cpp): each mended in place or refused.
void mendTls(Json &o, const QString &type);
void mendTransport(Json &o);
void mendMultiplex(Json &o);

// Mends one proxy outbound in place; throws Refused with the reason it cannot go to the core.
void mendOrRefuse(Json &o);

} // namespace OutboundCheck::detail
