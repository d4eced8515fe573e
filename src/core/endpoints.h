#pragma once

#include <QString>

#include <optional>

class QoviScope;

// The core's fixed local ports.
inline constexpr int kMixedPort = 23080;
inline constexpr int kControlPort = 23090;

// Addresses of the outside services. Real defaults live here and nowhere else; each can be
// overridden from the environment for tests and staging.
struct Endpoints {
    QString serviceBase;  // scheme, host and port of the subscription service
    QString demoToken;
    QString downloadSite; // serves /dl/desktop.json and the home page
    QString ipEchoUrl;
    QString checkUrl;     // connectivity check written into urltest groups
    QString githubApi;
    QString remoteDns;    // the resolver TUN mode asks through the tunnel, as TYPE://ADDRESS[:PORT]

    QString serviceLinkPrefix() const { return serviceBase + QStringLiteral("/s/"); }
    // The service link of a token: the token as exactly one path segment under "/s/",
    // percent-encoded; none when it is not a token.
    std::optional<QString> serviceLink(const QString &token) const;
    // Whether text can be that one segment and nothing else: not empty, no separator of a path,
    // query or fragment (nor one percent-encoded, for servers that decode twice), no dot segment,
    // no white space or control character.
    static bool isToken(const QString &text);
    // The demo subscription: the demo token itself or a service link that ends in it. Other
    // links, hosts and names that merely contain the letters are ordinary subscriptions.
    bool isDemo(const QString &link) const;

    static Endpoints defaults();
    // Defaults with the QOVI_* environment overrides applied.
    static Endpoints fromEnvironment();
    static std::unique_ptr<Endpoints> create(QoviScope &);
};
