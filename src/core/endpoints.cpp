#include "core/endpoints.h"

#include <QProcessEnvironment>
#include <QUrl>

#include <algorithm>
#include <memory>

Endpoints Endpoints::defaults()
{
    return Endpoints{
        QStringLiteral("https://sub.qovi.app"),
        QStringLiteral("demo5e1f0a"),
        QStringLiteral("https://qovi.app"),
        QStringLiteral("https://api.ipify.org"),
        QStringLiteral("https://www.gstatic.com/generate_204"),
        QStringLiteral("https://api.github.com"),
        QStringLiteral("https://1.1.1.1"),
    };
}

bool Endpoints::isDemo(const QString &link) const
{
    // Without this check an empty link would equal an empty token and pass as the demo.
    if (demoToken.isEmpty())
        return false;
    if (link == demoToken)
        return true;
    const QString prefix = serviceLinkPrefix();
    if (!link.startsWith(prefix))
        return false;
    // The fragment and then the query are cut off, and the rest must equal the whole token: for a
    // token T, "T?x=1#name" matches, while "T/x" and "xT" do not.
    return link.mid(prefix.size()).section(QLatin1Char('#'), 0, 0).section(QLatin1Char('?'), 0, 0) == demoToken;
}

bool Endpoints::isToken(const QString &text)
{
    if (text.isEmpty() || text == QLatin1String(".") || text.contains(QLatin1String("..")))
        return false;
    for (const char *encoded : {"%2F", "%5C", "%2E"})
        if (text.contains(QLatin1String(encoded), Qt::CaseInsensitive))
            return false;
    return std::none_of(text.cbegin(), text.cend(), [](QChar c) {
        return c == u'/' || c == u'\\' || c == u'?' || c == u'#' || c.isSpace() ||
               c.category() == QChar::Other_Control || c.category() == QChar::Other_Format;
    });
}

std::optional<QString> Endpoints::serviceLink(const QString &token) const
{
    if (!isToken(token))
        return std::nullopt;
    return serviceLinkPrefix() + QString::fromLatin1(QUrl::toPercentEncoding(token));
}

Endpoints Endpoints::fromEnvironment()
{
    Endpoints e = defaults();
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Bases are joined with paths, so a trailing slash is dropped; whole URLs are kept as given.
    auto take = [&env](const char *name, QString &field, bool isBase) {
        const QString v = env.value(QString::fromLatin1(name));
        if (v.isEmpty())
            return;
        field = v;
        while (isBase && field.endsWith(QLatin1Char('/')))
            field.chop(1);
    };
    take("QOVI_SERVICE_BASE", e.serviceBase, true);
    take("QOVI_DOWNLOAD_SITE", e.downloadSite, true);
    take("QOVI_IPECHO_URL", e.ipEchoUrl, false);
    take("QOVI_CHECK_URL", e.checkUrl, false);
    take("QOVI_GITHUB_API", e.githubApi, true);
    take("QOVI_REMOTE_DNS", e.remoteDns, false);
    return e;
}

std::unique_ptr<Endpoints> Endpoints::create(QoviScope &)
{
    return std::make_unique<Endpoints>(fromEnvironment());
}
