#include "features/profile/profile_controller.h"

#include "core/boot_values.h"
#include "core/endpoints.h"
#include "core/preference_store.h"
#include "core/qovi_scope.h"
#include "data/external_config.h"
#include "data/http_get.h"

#include <QUrl>

#include <cctype>
#include <map>

namespace {

const QString kSubUrlKey = QStringLiteral("qovi_sub_url");

// Unix seconds the date type can hold; larger values count as a failed profile request.
constexpr qint64 kMaxExpireSeconds = 8'640'000'000'000LL;

std::optional<qint64> parseInteger(QString text)
{
    text = text.trimmed();
    bool negative = false;
    if (text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-'))) {
        negative = text.startsWith(QLatin1Char('-'));
        text = text.mid(1);
    }
    int base = 10;
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        base = 16;
        text = text.mid(2);
    }
    if (text.isEmpty())
        return std::nullopt;
    for (QChar c : std::as_const(text))
        if (!(c.isDigit() && c.unicode() < 128) && !(base == 16 && c.unicode() < 128 && std::isxdigit(c.unicode())))
            return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok, base);
    if (!ok)
        return std::nullopt;
    return negative ? -value : value;
}

// Query parameters of a link, decoded, plus signs read as spaces; a repeated key keeps its last value.
std::map<QString, QString> queryParameters(const QString &link)
{
    std::map<QString, QString> out;
    QString query = link.section(QLatin1Char('#'), 0, 0);
    const qsizetype q = query.indexOf(QLatin1Char('?'));
    if (q < 0)
        return out;
    query = query.mid(q + 1);
    for (QString pair : query.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
        pair.replace(QLatin1Char('+'), QLatin1Char(' '));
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
    options.acceptAnyStatus = true;
    options.keepBody = false; // only the headers matter
    return options;
}

HttpGetOptions externalRequest()
{
    HttpGetOptions options;
    options.userAgent = "sing-box";
    options.acceptAnyStatus = true;
    return options;
}

ProfileState failedState(const QString &message)
{
    ProfileState s;
    s.error = message;
    return s;
}

} // namespace

ProfileController::ProfileController(QoviScope &scope) : m_scope(&scope)
{
    const std::optional<QString> boot = scope.read<BootValues>().bootSubUrl;
    if (boot && !boot->isEmpty())
        importToken(*boot, false);
}

QString ProfileController::failedDownloadText()
{
    return QStringLiteral("Не удалось загрузить подписку.");
}

QString ProfileController::skippedText(int count)
{
    return QString::fromUtf8("Пропущено серверов: %1 — ядро не поддерживает их параметры.").arg(count);
}

QString ProfileController::unrecognisedText()
{
    return QStringLiteral("Не распознан конфиг. Поддерживаются vless/vmess/trojan/ss/hysteria2/tuic и подписки "
                          "(base64 / sing-box / Clash).");
}

QCoro::Task<> ProfileController::importToken(QString input, bool persist)
{
    ++m_generation;
    const QString text = trimText(input);
    const Endpoints &endpoints = m_scope->read<Endpoints>();
    if (!text.isEmpty() && ExternalConfig::isExternal(text, endpoints.serviceBase)) {
        co_await _importExternal(text, persist);
        co_return;
    }

    QString link;
    QString token;
    const QString prefix = endpoints.serviceLinkPrefix();
    const QUrl url(text, QUrl::TolerantMode);
    if (text.isEmpty()) {
        link = prefix + endpoints.demoToken;
    } else if (!text.contains(QLatin1String("://"))) {
        link = prefix + text;
        token = text;
    } else if (url.isValid() && url.scheme() == QLatin1String("dadirara")) {
        const std::map<QString, QString> query = queryParameters(text);
        auto param = [&query](const char *key) -> std::optional<QString> {
            auto it = query.find(QString::fromLatin1(key));
            return it == query.end() ? std::nullopt : std::optional<QString>(it->second);
        };
        const std::optional<QString> givenLink = param("url");
        const std::optional<QString> givenToken = param("token");
        link = givenLink.value_or(QString());
        if (link.isEmpty())
            link = givenToken && !givenToken->isEmpty() ? prefix + *givenToken : QString();
        token = givenToken ? *givenToken : _lastSeg(link);
    } else {
        link = text;
        token = _lastSeg(text);
    }

    ProfileState next;
    next.signedIn = true;
    next.displayName = token.isEmpty() ? QStringLiteral("id —") : QStringLiteral("id ") + token.left(8);
    next.subUrl = link;
    install(next);
    if (persist && !link.isEmpty() && !link.contains(QLatin1String("demo")))
        _persist(link);
    refresh();
}

QCoro::Task<> ProfileController::refresh()
{
    const ProfileState &s = current();
    if (!s.signedIn || s.external || s.subUrl.isEmpty() || s.subUrl.contains(QLatin1String("demo")))
        co_return;
    const quint64 generation = m_generation;
    const QString link = s.subUrl;
    install(current().copyWith({.loading = true}));

    QPointer<ProfileController> self(this);
    std::optional<HttpResponse> response;
    try {
        response = co_await httpGet(QUrl(link), profileRequest());
    } catch (const std::exception &) {
    }
    if (!self || generation != m_generation)
        co_return; // the profile was replaced meanwhile

    const std::optional<QByteArray> userinfo = response ? response->header("subscription-userinfo") : std::nullopt;
    if (!userinfo) {
        install(current().copyWith({.loading = false}));
        co_return;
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
            co_return;
        }
        changes.expiry = QDateTime::fromSecsSinceEpoch(expire).toLocalTime();
    }
    const std::optional<QByteArray> plan = response->header("profile-plan");
    changes.plan = plan ? QString::fromUtf8(*plan) : QString();
    install(current().copyWith(changes));
}

void ProfileController::signOut()
{
    ++m_generation;
    _clearPersist();
    install(ProfileState{});
}

QCoro::Task<> ProfileController::_importExternal(QString text, bool persist)
{
    const quint64 generation = m_generation;
    install(current().copyWith({.loading = true, .clearError = true}));

    QString config;
    if (ExternalConfig::looksLikeShareLink(text)) {
        config = text;
    } else {
        QPointer<ProfileController> self(this);
        std::optional<HttpResponse> response;
        try {
            response = co_await httpGet(QUrl(text), externalRequest());
        } catch (const std::exception &) {
        }
        if (!self || generation != m_generation)
            co_return;
        if (!response) {
            install(failedState(failedDownloadText()));
            co_return;
        }
        config = response->text();
    }

    ImportedOutbounds imported = ExternalConfig::importText(config);
    OutboundList &outbounds = imported.outbounds;
    if (outbounds.empty()) {
        ProfileState failed = failedState(unrecognisedText());
        failed.extDropped = imported.dropped;
        install(std::move(failed));
        co_return;
    }
    if (!m_scope)
        co_return;
    OutboundList assembled = ExternalConfig::buildOutbounds(outbounds, m_scope->read<Endpoints>().checkUrl);
    QList<QoviNode> nodes = _nodesFromProxies(outbounds);

    ProfileState next;
    next.signedIn = true;
    next.plan = QStringLiteral("Сторонний конфиг");
    next.displayName = QStringLiteral("Внешний · %1 серв.").arg(nodes.size());
    next.subUrl = text;
    next.external = true;
    next.extOutbounds = std::move(assembled);
    next.extNodes = std::move(nodes);
    next.extDropped = imported.dropped;
    install(std::move(next));
    if (!imported.dropped.isEmpty())
        emit serversSkipped(int(imported.dropped.size()));
    if (persist)
        _persist(text);
}

QMap<QString, qint64> ProfileController::_parseUserinfo(const QString &header)
{
    QMap<QString, qint64> out;
    for (const QString &rawPiece : header.split(QLatin1Char(';'))) {
        const QStringList parts = rawPiece.trimmed().split(QLatin1Char('='));
        if (parts.size() != 2)
            continue;
        const std::optional<qint64> value = parseInteger(parts.at(1));
        if (!value)
            continue;
        out.insert(parts.at(0).trimmed().toLower(), *value);
    }
    return out;
}

void ProfileController::_persist(const QString &link)
{
    if (!m_scope)
        return;
    try {
        m_scope->read<PreferenceStore>().writeText(kSubUrlKey, link);
    } catch (const std::exception &) {
    }
}

void ProfileController::_clearPersist()
{
    if (!m_scope)
        return;
    try {
        m_scope->read<PreferenceStore>().removeKey(kSubUrlKey);
    } catch (const std::exception &) {
    }
}

QList<QoviNode> ProfileController::_nodesFromProxies(const OutboundList &outbounds)
{
    QList<QoviNode> nodes;
    int index = 0;
    for (const OutboundObject &o : outbounds) {
        auto text = [&o](const char *key) {
            auto it = o.find(key);
            if (it == o.end() || it->is_null())
                return QString();
            return it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString::fromStdString(it->dump());
        };
        QString tag = text("tag");
        if (!o.contains("tag"))
            tag = QStringLiteral("node");
        const QString type = text("type");
        QString label;
        QString code;
        if (type == QLatin1String("vless"))
            label = QStringLiteral("VLESS"), code = QStringLiteral("VL");
        else if (type == QLatin1String("vmess"))
            label = QStringLiteral("VMess"), code = QStringLiteral("VM");
        else if (type == QLatin1String("trojan"))
            label = QStringLiteral("Trojan"), code = QStringLiteral("TR");
        else if (type == QLatin1String("shadowsocks"))
            label = QStringLiteral("Shadowsocks"), code = QStringLiteral("SS");
        else if (type == QLatin1String("hysteria2"))
            label = QStringLiteral("Hysteria2"), code = QStringLiteral("H2");
        else if (type == QLatin1String("tuic"))
            label = QStringLiteral("TUIC"), code = QStringLiteral("TU");
        else
            label = type.toUpper(), code = QStringLiteral("··");

        QoviNode node;
        node.id = QStringLiteral("ext-%1-").arg(index) + tag.toLower();
        node.name = tag;
        node.countryCode = code;
        node.host = text("server");
        node.protocols = {label};
        node.protoTags.insert(label, tag);
        nodes.append(node);
        ++index;
    }
    return nodes;
}

QString ProfileController::_lastSeg(const QString &link)
{
    const qsizetype q = link.indexOf(QLatin1Char('?'));
    const QString head = q < 0 ? link : link.left(q);
    const qsizetype slash = head.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? head : head.mid(slash + 1);
}

StateHolder<ProfileState> &profileProvider(QoviScope &scope) { return scope.read<ProfileController>().state(); }
