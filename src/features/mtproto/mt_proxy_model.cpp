/*
 * Joins Telegram proxy links and supplies the fixed proxy table.
 */
#include "features/mtproto/mt_proxy_model.h"

QString MtProxy::link() const
{
    // Nothing is percent-encoded here, so server and secret must consist of characters that are
    // plain in a query; port 8443 becomes "&port=8443".
    return QStringLiteral("tg://proxy?server=") + server + QStringLiteral("&port=") + QString::number(port) +
           QStringLiteral("&secret=") + secret;
}

const QList<MtProxy> &builtInMtProxies()
{
    // Deployment values: replace the documentation-range addresses and these secrets with the
    // service's own before a release.
    static const QList<MtProxy> list = {
        {QStringLiteral("NL"), QString::fromUtf8("Нидерланды · NL-3"), QStringLiteral("203.0.113.31"), 8443,
         QStringLiteral("9929c3f45ec4df5d7cd900438342b876")},
        {QStringLiteral("DE"), QString::fromUtf8("Германия · DE-1"), QStringLiteral("203.0.113.11"), 8443,
         QStringLiteral("1c19e143b667862c387453e50a748027")},
        {QStringLiteral("PL"), QString::fromUtf8("Польша · PL-1"), QStringLiteral("203.0.113.21"), 8443,
         QStringLiteral("33752998ce458e9cb906a99388c4b6ac")},
        {QStringLiteral("BG"), QString::fromUtf8("Болгария · BG-1"), QStringLiteral("203.0.113.41"), 8443,
         QStringLiteral("cfee8cd1671f0fdb8cecfcfe2335b6d4")},
    };
    // The list is built on the first call and lives until exit, so the reference stays valid for
    // callers.
    return list;
}
