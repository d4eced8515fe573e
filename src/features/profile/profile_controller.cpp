#include "features/profile/profile_controller.h"

#include "core/boot_values.h"
#include "core/endpoints.h"
#include "core/paths.h"
#include "core/preference_store.h"
#include "core/private_file.h"
#include "core/qovi_scope.h"
#include "data/external/external_config.h"
#include "data/http_get.h"
#include "data/json_text.h"

#include <QDir>
#include <QFile>
#include <QUrl>

#include <algorithm>
#include <cctype>
#include <climits>
#include <map>

namespace {

// Holds a link or the marker from storedConfigMarker(); the constructor tells them apart.
const QString kSubUrlKey = QStringLiteral("qovi_sub_url");

bool hasWhiteSpace(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSpace(); });
}

// One line that names a scheme: a link, whatever the scheme.
bool isLinkShaped(const QString &text)
{
    return text.contains(QLatin1String("://")) && !hasWhiteSpace(text);
}

// A link that is fetched rather than read as a configuration.
bool isHttpLink(const QString &text)
{
    return isLinkShaped(text) &&
           (text.startsWith(QLatin1String("http://")) || text.startsWith(QLatin1String("https://")));
}

// A single line of Base64 can look like a token; it is a configuration when it decodes to links.
// The reading is kept for the import, so that the text is read once.
std::optional<ImportedOutbounds> base64Configuration(const QString &text)
{
    if (!ExternalConfig::maybeBase64(text))
        return std::nullopt;
    ImportedOutbounds read = ExternalConfig::readText(text);
    if (read.outbounds.empty())
        return std::nullopt;
    return read;
}

// Unix seconds the date type can hold; larger values count as a failed profile request.
constexpr qint64 kMaxExpireSeconds = 8'640'000'000'000LL;

// Query parameters of a link, decoded, plus signs read as spaces; a repeated key keeps its last value.
std::map<QString, QString> queryParameters(const QString &link)
{
    std::map<QString, QString> out;
    // The fragment is cut first, so a question mark behind the '#' is not taken for the start of a
    // query.
    QString query = link.section(QLatin1Char('#'), 0, 0);
    const qsizetype q = query.indexOf(QLatin1Char('?'));
    if (q < 0)
        return out;
    query = query.mid(q + 1);
    for (QString pair : query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        // Plus signs are replaced before percent-decoding, so an encoded plus survives: "a+b%2Bc"
        // becomes "a b+c".
        pair.replace(QLatin1Char('+'), QLatin1Char(' '));
        // The first '=' splits the pair, so a value may contain more of them; a pair without one
        // is kept with an empty value.
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        const QString key = QUrl::fromPercentEncoding((eq < 0 ? pair : pair.left(eq)).toUtf8());
        out[key] = eq < 0 ? QString() : QUrl::fromPercentEncoding(pair.mid(eq + 1).toUtf8());
    }
    return out;
}

HttpGetOptions profileRequest()
{
    HttpGetOptions options;
    options.userAgent = "QOVI";
    // Any status will do, since refresh judges the answer by its headers and not by its status.
    options.acceptAnyStatus = true;
    options.keepBody = false; // only the headers matter
    return options;
}

ProfileState failedState(ProfileFault kind, const QString &message)
{
    ProfileState s;
    s.error = message;
    s.errorKind = kind;
    return s;
}

// ---- storing the profile -----------------------------------------------------------------------
// Each returns the system's reason when the profile could not be stored, none when it was.

std::optional<QString> storeLink(QoviScope &scope, const QString &link)
{
    QString reason;
    if (scope.read<PreferenceStore>().writeText(kSubUrlKey, link, &reason))
        return std::nullopt;
    return reason;
}

// The text whole into the data folder, the store pointing at it. When the store refuses, the
// file goes back to what it held, so that the two still agree.
std::optional<QString> storeConfig(QoviScope &scope, const QString &text)
{
    try {
        const QString path = ProfileController::storedConfigPath();
        std::optional<QByteArray> before;
        if (QFile old(path); old.open(QIODevice::ReadOnly))
            before = old.readAll();
        if (const std::optional<QString> why = writePrivateFile(path, text.toUtf8()))
            return why;
        PreferenceStore &store = scope.read<PreferenceStore>();
        std::optional<QString> stored;
        try {
            stored = store.readText(kSubUrlKey);
        } catch (const PreferenceError &) {
            // An unreadable store is written below, as if it held nothing.
        }
        QString reason;
        if (stored == ProfileController::storedConfigMarker() ||
            store.writeText(kSubUrlKey, ProfileController::storedConfigMarker(), &reason))
            return std::nullopt;
        if (before)
            writePrivateFile(path, *before);
        else
            QFile::remove(path);
        return reason;
    } catch (const std::exception &e) {
        // No data folder: the system's reason for it.
        QString reason = QString::fromUtf8(e.what());
        QoviPaths::makePrivatePath(QoviPaths::plannedRoot(), &reason);
        return reason;
    }
}

// The profile that stays when a new one cannot be stored: the one the store still holds.
ProfileState keptProfile(ProfileState stored, const QString &reason)
{
    stored.loading = false;
    stored.error = StorageNotices::text(reason);
    stored.errorKind = ProfileFault::storageFailed;
    return stored;
}

} // namespace

ProfileController::ProfileController(QoviScope &scope) : m_scope(&scope)
{
    // Single-shot, so a timed refresh plans the next one after its own request has ended.
    m_refreshTimer.setSingleShot(true);
    connect(&m_refreshTimer, &QTimer::timeout, this, [this] { backgroundRefresh(); });
    const std::optional<QString> boot = scope.read<BootValues>().bootSubUrl;
    if (boot && *boot == storedConfigMarker()) {
        // A pasted configuration comes back from its file; nothing is restored when it is gone.
        QString text;
        try {
            // A file above kMaxBodyBytes is not read and counts as missing: the text stays empty
            // and no import starts.
            QFile file(storedConfigPath());
            if (file.open(QIODevice::ReadOnly) && file.size() <= kMaxBodyBytes)
                text = QString::fromUtf8(file.readAll());
        } catch (const std::exception &) {
            // An unreadable file leaves nothing to restore, as when it is gone.
        }
        if (!trimText(text).isEmpty())
            importToken(text, false);
    } else if (boot && !boot->isEmpty()) {
        // The value came from storage, so it is not written back. QCoro starts a task at once, so
        // a stored service link is already in the state when the constructor returns.
        importToken(*boot, false);
    }
}

QString ProfileController::failedDownloadText()
{
    return QStringLiteral("Не удалось загрузить подписку.");
}

QString ProfileController::skippedText(int count)
{
    return QString::fromUtf8("Пропущено серверов: %1 — ядро не поддерживает их параметры.").arg(count);
}

QString ProfileController::notFoundText()
{
    return QString::fromUtf8("Подписка не найдена — проверьте токен или ссылку.");
}

QString ProfileController::tooLargeText()
{
    return QString::fromUtf8("Подписка слишком большая");
}

QString ProfileController::unrecognisedText()
{
    return QStringLiteral("Не распознан конфиг. Поддерживаются vless/vmess/trojan/ss/hysteria2/tuic и подписки "
                          "(base64 / sing-box / Clash).");
}

std::optional<QString> ProfileController::sourceHost(const QString &text, const QString &serviceBase)
{
    const QString trimmed = trimText(text);
    QString link = trimmed;
    if (QUrl(trimmed, QUrl::TolerantMode).scheme() == QLatin1String("dadirara")) {
        // The same parameter the import reads.
        const std::map<QString, QString> query = queryParameters(trimmed);
        const auto given = query.find(QStringLiteral("url"));
        link = given == query.end() ? QString() : given->second;
    }
    if (!link.contains(QLatin1String("://")))
        return std::nullopt;
    const QString host = QUrl(link, QUrl::TolerantMode).host();
    if (!host.isEmpty() && host == QUrl(serviceBase).host())
        return std::nullopt;
    return host.isEmpty() ? link : host;
}

bool ProfileController::isTokenShaped(const QString &text)
{
    // A plain character test first: this runs on every start over the whole stored profile text.
    return !text.isEmpty() &&
           std::all_of(text.cbegin(), text.cend(),
                       [](QChar c) {
                           const char16_t u = c.unicode();
                           return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
                                  u == u'.' || u == u'_' || u == u'~' || u == u'-';
                       }) &&
           Endpoints::isToken(text);
}

QString ProfileController::storedConfigPath()
{
    return QDir(QoviPaths::root()).filePath(QStringLiteral("external-profile.txt"));
}

QString ProfileController::storedConfigMarker()
{
    // The constructor looks for exactly this text, so changing it would cut off configurations
    // that are already saved.
    return QStringLiteral("file:external-profile");
}

std::optional<qint64> ProfileController::refreshDueIn() const
{
    if (!m_refreshTimer.isActive())
        return std::nullopt;
    // This is the whole planned interval in milliseconds, not the time that remains of it.
    return m_refreshTimer.interval();
}

void ProfileController::_scheduleRefresh(double hours)
{
    // Remembered so that a request without an answer can be planned again at the same pace.
    m_refreshHours = hours;
    // At 3,600,000 ms an hour, 12 h give 43,200,000. The bounds keep the value positive and the
    // conversion to int in range.
    m_refreshTimer.start(int(std::clamp<double>(hours * double(m_hourMs), 1.0, double(INT_MAX))));
}

bool ProfileController::isDemo(const QString &link) const
{
    return m_scope && m_scope->read<Endpoints>().isDemo(link);
}

QCoro::Task<> ProfileController::importToken(QString input, bool persist)
{
    ++m_generation;
    m_refreshTimer.stop();
    m_refreshHours = kDefaultRefreshHours;
    const QString text = trimText(input);
    const Endpoints &endpoints = m_scope->read<Endpoints>();
    // Links of other services and share links are external; anything that is neither a link nor
    // a token is a configuration pasted as text and is read here, never sent to the service.
    const bool tokenShaped = !text.isEmpty() && !isLinkShaped(text) && isTokenShaped(text);
    std::optional<ImportedOutbounds> read = tokenShaped ? base64Configuration(text) : std::nullopt;
    const bool configuration = !text.isEmpty() && !isLinkShaped(text) && (!tokenShaped || read);
    if (configuration || (!text.isEmpty() && ExternalConfig::isExternal(text, endpoints.serviceBase))) {
        co_await _importExternal(text, persist, std::move(read));
        co_return;
    }

    QString link;
    QString token;
    const QUrl url(text, QUrl::TolerantMode);
    if (text.isEmpty()) {
        link = endpoints.serviceLinkPrefix() + endpoints.demoToken;
    } else if (!text.contains(QLatin1String("://"))) {
        // Token-shaped, or it would have been read as a configuration.
        link = endpoints.serviceLink(text).value_or(QString());
        token = text;
    } else if (url.isValid() && url.scheme() == QLatin1String("dadirara")) {
        const std::map<QString, QString> query = queryParameters(text);
        auto param = [&query](const char *key) -> std::optional<QString> {
            auto it = query.find(QString::fromLatin1(key));
            return it == query.end() ? std::nullopt : std::optional<QString>(it->second);
        };
        const std::optional<QString> givenLink = param("url");
        const std::optional<QString> givenToken = param("token");
        // A link from outside must not choose the service's path or query through its token.
        if (givenToken && !givenToken->isEmpty() && !Endpoints::isToken(*givenToken)) {
            install(failedState(ProfileFault::unrecognised, unrecognisedText()));
            co_return;
        }
        link = givenLink.value_or(QString());
        if (link.isEmpty() && givenToken && !givenToken->isEmpty())
            link = endpoints.serviceLink(*givenToken).value_or(QString());
        token = givenToken ? *givenToken : _lastSeg(link);
    } else {
        link = text;
        token = _lastSeg(text);
    }

    // The service is asked before anything is stored: a token or link it does not know is no
    // profile. Without an answer the import goes on, and the refresh timer tries again.
    const bool asked = persist && !link.isEmpty() && !endpoints.isDemo(link);
    std::optional<HttpReply> answer;
    if (asked) {
        const quint64 generation = m_generation;
        const ProfileState before = current();
        install(before.copyWith({.loading = true, .clearError = true}));
        QPointer<ProfileController> self(this);
        try {
            answer = co_await httpGet(QUrl(link), profileRequest());
        } catch (const std::exception &) {
            // No answer is no verdict on the token.
        }
        if (!self || !m_scope || generation != m_generation)
            co_return;
        if (answer && (answer->status == 404 || answer->status == 401 || answer->status == 403)) {
            ProfileState kept = before;
            kept.loading = false;
            kept.error = notFoundText();
            kept.errorKind = ProfileFault::notFound;
            install(std::move(kept));
            if (before.signedIn)
                _scheduleRefresh(m_refreshHours);
            co_return;
        }
    }

    ProfileState next;
    next.signedIn = true;
    next.displayName = token.isEmpty() ? QStringLiteral("id —") : QStringLiteral("id ") + token.left(8);
    next.subUrl = link;
    // Stored before it is shown: a profile the store refuses is not taken, as after a restart.
    if (asked) {
        if (const std::optional<QString> why = storeLink(*m_scope, link)) {
            install(keptProfile(current(), *why));
            m_scope->read<StorageNotices>().report(*why);
            if (current().signedIn)
                _scheduleRefresh(m_refreshHours);
            co_return;
        }
        _dropStoredConfig();
    }
    install(next);
    if (asked)
        _takeProfileReply(answer);
    else
        refresh();
}

QCoro::Task<> ProfileController::refresh()
{
    const ProfileState &s = current();
    if (!s.signedIn || s.external || s.subUrl.isEmpty() || isDemo(s.subUrl))
        co_return;
    const quint64 generation = m_generation;
    const QString link = s.subUrl;
    install(current().copyWith({.loading = true}));

    QPointer<ProfileController> self(this);
    std::optional<HttpReply> response;
    try {
        response = co_await httpGet(QUrl(link), profileRequest());
    } catch (const std::exception &) {
        // No answer: the profile stays as it is and the next refresh tries again.
    }
    if (!self || generation != m_generation)
        co_return; // the profile was replaced meanwhile
    _takeProfileReply(response);
}

void ProfileController::_takeProfileReply(const std::optional<HttpReply> &response)
{
    _scheduleRefresh(response ? _refreshHours(response->header("profile-update-interval")) : m_refreshHours);

    const std::optional<QByteArray> userinfo = response ? response->header("subscription-userinfo") : std::nullopt;
    if (!userinfo) {
        install(current().copyWith({.loading = false}));
        return;
    }
    const QMap<QString, qint64> values = _parseUserinfo(QString::fromUtf8(*userinfo));
    ProfileState::Changes changes{.loading = false};
    if (values.contains(QStringLiteral("download")))
        changes.usedGb = double(values.value(QStringLiteral("download"))) / 1e9;
    if (values.contains(QStringLiteral("total")))
        changes.totalGb = double(values.value(QStringLiteral("total"))) / 1e9;
    const qint64 expire = values.value(QStringLiteral("expire"), 0);
    if (expire != 0) {
        if (expire > kMaxExpireSeconds || expire < -kMaxExpireSeconds) {
            install(current().copyWith({.loading = false}));
            return;
        }
        changes.expiry = QDateTime::fromSecsSinceEpoch(expire).toLocalTime();
    }
    const std::optional<QByteArray> plan = response->header("profile-plan");
    changes.plan = plan ? QString::fromUtf8(*plan) : QString();
    install(current().copyWith(changes));
}

void ProfileController::signOut()
{
    // Forgotten by the store first: a sign-out it refuses leaves the profile it still holds.
    if (m_scope) {
        QString reason;
        if (!m_scope->read<PreferenceStore>().removeKey(kSubUrlKey, &reason)) {
            m_scope->read<StorageNotices>().report(reason);
            return;
        }
    }
    ++m_generation;
    m_refreshTimer.stop();
    _dropStoredConfig();
    install(ProfileState{});
}

QCoro::Task<> ProfileController::backgroundRefresh()
{
    const std::shared_ptr<const ProfileState> s = m_state.snapshot();
    if (!s->signedIn || s->subUrl.isEmpty() || isDemo(s->subUrl))
        co_return;
    const quint64 generation = m_generation;
    QPointer<ProfileController> self(this);
    if (!s->external) {
        // The profile request plans the next turn; the server list fetches its nodes itself.
        co_await refresh();
        if (self && generation == m_generation)
            emit subscriptionRefreshed();
        co_return;
    }
    if (!isHttpLink(s->subUrl))
        co_return; // a pasted configuration has nothing to fetch

    std::optional<HttpReply> response;
    try {
        response = co_await httpGet(QUrl(s->subUrl), externalRequest());
    } catch (const std::exception &) {
        // No answer: the profile and its nodes stay until the next turn.
    }
    if (!self || generation != m_generation || !m_scope)
        co_return;
    if (!response) {
        _scheduleRefresh(m_refreshHours);
        co_return;
    }
    _scheduleRefresh(_refreshHours(response->header("profile-update-interval")));
    ImportedOutbounds imported = ExternalConfig::importText(response->text());
    if (imported.outbounds.empty())
        co_return; // the nodes stay until a usable answer comes
    AssembledOutbounds built =
        ExternalConfig::buildOutbounds(std::move(imported.outbounds), m_scope->read<Endpoints>().checkUrl);
    QList<QoviNode> nodes = nodesFromProxies(built.servers);
    ProfileState next = current();
    next.displayName = QStringLiteral("Внешний · %1 серв.").arg(nodes.size());
    next.extOutbounds = std::move(built.assembled);
    next.extNodes = std::move(nodes);
    next.extDropped = imported.dropped;
    install(std::move(next));
    emit subscriptionRefreshed();
}

QCoro::Task<> ProfileController::_importExternal(QString text, bool persist, std::optional<ImportedOutbounds> read)
{
    const quint64 generation = m_generation;
    const ProfileState before = current();
    install(current().copyWith({.loading = true, .clearError = true}));

    std::optional<double> refreshHours;
    const bool link = isHttpLink(text);
    if (!link) {
        if (!read)
            read = ExternalConfig::readText(text);
    } else {
        QPointer<ProfileController> self(this);
        std::optional<HttpReply> response;
        ProfileFault failure = ProfileFault::downloadFailed;
        try {
            response = co_await httpGet(QUrl(text), externalRequest());
        } catch (const HttpError &e) {
            if (e.failure == HttpReply::Failure::tooLarge)
                failure = ProfileFault::tooLarge;
        } catch (const std::exception &) {
            // Any other failure of the download is a failed download, said as such below.
        }
        if (!self || generation != m_generation)
            co_return;
        if (!response) {
            install(failedState(failure, failure == ProfileFault::tooLarge ? tooLargeText() : failedDownloadText()));
            co_return;
        }
        read = ExternalConfig::readText(response->text());
        refreshHours = _refreshHours(response->header("profile-update-interval"));
    }

    ImportedOutbounds imported = ExternalConfig::checked(std::move(*read));
    if (imported.outbounds.empty()) {
        ProfileState failed = failedState(ProfileFault::unrecognised, unrecognisedText());
        failed.extDropped = imported.dropped;
        install(std::move(failed));
        co_return;
    }
    if (!m_scope)
        co_return;
    AssembledOutbounds built =
        ExternalConfig::buildOutbounds(std::move(imported.outbounds), m_scope->read<Endpoints>().checkUrl);
    QList<QoviNode> nodes = nodesFromProxies(built.servers);

    ProfileState next;
    next.signedIn = true;
    next.plan = QStringLiteral("Сторонний конфиг");
    next.displayName = QStringLiteral("Внешний · %1 серв.").arg(nodes.size());
    next.subUrl = text;
    next.external = true;
    next.extOutbounds = std::move(built.assembled);
    next.extNodes = std::move(nodes);
    next.extDropped = imported.dropped;
    // Stored before it is shown: a profile the store refuses is not taken, as after a restart.
    if (persist) {
        const std::optional<QString> why = link ? storeLink(*m_scope, text) : storeConfig(*m_scope, text);
        if (why) {
            install(keptProfile(before, *why));
            m_scope->read<StorageNotices>().report(*why);
            if (before.signedIn)
                _scheduleRefresh(m_refreshHours);
            co_return;
        }
        if (link)
            _dropStoredConfig();
    }
    install(std::move(next));
    if (!imported.dropped.isEmpty())
        emit serversSkipped(int(imported.dropped.size()));
    if (refreshHours)
        _scheduleRefresh(*refreshHours);
}

void ProfileController::_dropStoredConfig()
{
    try {
        const QString path = storedConfigPath();
        if (QFile::exists(path))
            QFile::remove(path);
    } catch (const std::exception &) {
        // A file left behind is overwritten by the next pasted configuration.
    }
}

// The holder is reached through the controller, so the reference must not be kept beyond the
// controller's life.
StateHolder<ProfileState> &profileProvider(QoviScope &scope) { return scope.read<ProfileController>().state(); }
