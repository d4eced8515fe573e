#pragma once

// Shared by the outbound checks only: the key tables the core reads and the coercion of values
// into the types it decodes. Not part of the public interface (see outbound_check.h).

#include "data/outbound_check.h"

#include <map>
#include <string>
#include <vector>

namespace OutboundCheck::detail {

// Thrown inside the checks of one outbound; caught by mend().
struct Refused {
    QString reason;
};

[[noreturn]] void refuse(const QString &reason);

QString fromStd(const std::string &s);
Json str(const QString &s);
QString quoted(const QString &s);

[[noreturn]] void badValue(const QString &where);

enum class Kind { Str, Bool, Port, UInt, Int, StrList, Duration, Obj, StrOrObj, BoolOrObj, Headers, Network };

struct Key {
    const char *name;
    Kind kind;
};

using Keys = std::vector<Key>;

extern const Keys kHead;
extern const Keys kServer;
extern const Keys kDial;
extern const std::map<std::string, Keys> kTypeKeys;
extern const Keys kTls;
extern const Keys kEch;
extern const Keys kUtls;
extern const Keys kReality;
extern const Keys kObfs;
extern const Keys kMultiplex;
extern const Keys kBrutal;
extern const Keys kUdpOverTcp;
extern const Keys kResolver;
extern const std::map<std::string, Keys> kTransportKeys;
extern const Keys kSelector;
extern const Keys kUrltest;

// Keeps the keys the core knows, under their exact names (the core matches names without regard
// to case), in the type it decodes. Null values mean the same as absent ones and go.
void normalize(Json &o, const std::vector<const Keys *> &tables, const QString &where);

// The member when it is a string; empty text when it is missing or of any other type.
QString stringMemberOrEmpty(const Json &o, const char *key);
bool flag(const Json &o, const char *key);

} // namespace OutboundCheck::detail
