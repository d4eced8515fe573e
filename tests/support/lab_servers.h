#pragma once

#include "core/endpoints.h"
#include "support/net_lab.h"
#include "support/real_core.h"

#include <QList>
#include <QString>

// The remote host's servers: one real core serving every protocol a provider hands out, each on a
// port of its own, with keys and a certificate made for this run, and the web (lab_http) on port 80
// (HTTP) and 443 (HTTPS) of both addresses. `link` is the share link a provider would give for it.
struct LabServer {
    QString name;  // also the link's fragment and the tag in the documents
    QString link;
    bool udp = false; // served over QUIC
};

class LabServers {
public:
    static constexpr int kWebPort = 80;
    static constexpr int kWebTlsPort = 443;
    static constexpr int kDeadPort = 4999; // nothing listens there

    LabServers(NetLab &lab, const RealCore &core, const QString &dir);

    // Empty when every server is up, else what failed.
    QString error() const { return m_error; }
    // The certificate the TLS servers show; the client trusts it through SSL_CERT_FILE.
    QString certFile() const { return m_dir + QStringLiteral("/cert.pem"); }
    // The web's files: a file put under it is served at its path.
    QString webRoot() const { return m_dir + QStringLiteral("/web"); }
    // What the web has been asked, "CALLER<TAB>METHOD<TAB>TARGET" a line.
    QByteArray webLog() const { return m_web ? m_web->out : QByteArray(); }
    // Who asked the web for `path`, in order.
    QStringList webCallers(const QString &path) const;
    // The client's addresses in this network, for a client run in the test's own process.
    Endpoints endpoints() const;
    // The resolvers, each logging "CALLER<TAB>NAME<TAB>TYPE": the one the client's TUN mode is
    // pointed at (on the remote host, also the remote host's own), and the user's network's one
    // (on the gateway). Both know kWebName.
    static constexpr const char *kWebName = "web.lab.example";
    QByteArray remoteDnsLog() const { return m_remoteDns ? m_remoteDns->out : QByteArray(); }
    QByteArray localDnsLog() const { return m_localDns ? m_localDns->out : QByteArray(); }

    const QList<LabServer> &servers() const { return m_servers; }
    // Every server above in a Clash document and in a sing-box document of another client.
    QString clashDocument() const;
    QString singboxDocument() const;
    // A Trojan server leaving through the remote host's second address, and one that is down.
    QString altTrojanLink(const QString &name) const;
    QString deadTrojanLink(const QString &name) const;
    // Outbounds in the client's format for those two (the service's served list is made of these).
    QString trojanOutbound(const QString &tag, bool alt, bool dead) const;

    // The client's environment on the user host: its own data folder, the lab's web for every
    // outside address, and the lab's certificate trusted.
    QProcessEnvironment clientEnv(const QString &home) const;
    // The connectivity check, over HTTPS: the core's delay test refuses plain HTTP addresses.
    static QString checkUrl();

private:
    QString generate(const QStringList &args);

    NetLab &m_lab;
    RealCore m_core;
    QString m_dir;
    QString m_error;
    QString m_uuid, m_realityPrivate, m_realityPublic, m_ssKey;
    QList<LabServer> m_servers;
    NetLab::Proc *m_web = nullptr;
    NetLab::Proc *m_remoteDns = nullptr;
    NetLab::Proc *m_localDns = nullptr;
};
