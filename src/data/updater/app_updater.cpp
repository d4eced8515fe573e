/*
 * Completes update checks at once without touching the published state, and derives the mobile
 * package's address from the configured download site for the system to open.
 */
#include "data/updater/app_updater.h"

#include "core/endpoints.h"
#include "core/qovi_scope.h"
#include "platform/system_actions.h"

#include <QUrl>

AppUpdater::AppUpdater(QoviScope &scope) : m_scope(&scope) {}

QCoro::Task<> AppUpdater::check() { co_return; }

QString AppUpdater::packageUrl() const
{
    // m_scope reads as null once the scope is gone; the default site is used then.
    const QString site = m_scope ? m_scope->read<Endpoints>().downloadSite : Endpoints::defaults().downloadSite;
    QString address = site + QStringLiteral("/dl/version.json");
    address.replace(QStringLiteral("version.json"), QStringLiteral("qovi-arm64.apk"));
    return address;
}

void AppUpdater::openInBrowser()
{
    if (m_scope)
        m_scope->read<SystemActions>().openUrl(QUrl(packageUrl()));
}

StateHolder<AppUpdateState> &appUpdaterProvider(QoviScope &scope) { return scope.read<AppUpdater>().state(); }
