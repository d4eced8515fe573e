// qovi-cli convert [FILE|URL|-]: a configuration of another service to the assembled outbounds.
#include "cli/cli_source.h"
#include "core/endpoints.h"
#include "core/qovi_scope.h"
#include "data/external/external_config.h"
#include "data/http_get.h"
#include "features/profile/profile_controller.h"

#include <QFile>
#include <QStringList>
#include <QTextStream>

#include <QCoro/QCoroTask>

#include <cstdio>
#include <optional>

namespace {

// Reads a stream whose length is not known beforehand. None means it could not be opened or went
// over kMaxBodyBytes.
std::optional<QString> readAll(FILE *stream)
{
    QFile in;
    // A QFile opened on an existing FILE does not close it by default, so the caller's stream
    // stays open.
    if (!in.open(stream, QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes;
    // The limit is tested between chunks, so the buffer can pass it by at most one chunk of 65536
    // bytes. The check after the loop then rejects the whole input instead of cutting it short.
    while (!in.atEnd() && bytes.size() <= kMaxBodyBytes)
        bytes += in.read(1 << 16);
    if (bytes.size() > kMaxBodyBytes)
        return std::nullopt;
    return QString::fromUtf8(bytes);
}

std::optional<QString> readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxBodyBytes)
        return std::nullopt;
    return QString::fromUtf8(file.readAll());
}

} // namespace

using CliSource::writeErr;
using CliSource::writeOut;

QCoro::Task<int> runConvert(QoviScope &scope, QStringList arguments)
{
    if (arguments.size() > 1) {
        writeErr(QStringLiteral("usage: qovi-cli convert [FILE|URL|-]"));
        co_return 2;
    }
    const QString source = arguments.value(0, QStringLiteral("-"));
    std::optional<QString> text;
    // The order of the tests matters: whatever is neither "-", a share link nor an http(s) address
    // is taken as a file path.
    if (source == QLatin1String("-")) {
        text = readAll(stdin);
    } else if (ExternalConfig::looksLikeShareLink(source)) {
        text = source;
    } else if (source.startsWith(QLatin1String("http://")) || source.startsWith(QLatin1String("https://"))) {
        try {
            text = (co_await httpGet(QUrl(source), externalRequest())).text();
        } catch (const std::exception &) {
            writeErr(ProfileController::failedDownloadText());
            co_return 1;
        }
    } else {
        text = readFile(source);
        if (!text) {
            writeErr(QStringLiteral("qovi-cli: cannot read '%1'").arg(source));
            co_return 1;
        }
    }
    // Failed downloads and unreadable files have returned above, which leaves standard input as
    // the cause.
    if (!text) {
        writeErr(QStringLiteral("qovi-cli: cannot read the standard input"));
        co_return 1;
    }

    ImportedOutbounds imported = ExternalConfig::importText(*text);
    // Printed before the empty check, so the reasons are visible even when no outbound is left.
    for (const DroppedOutbound &dropped : imported.dropped)
        writeErr(OutboundCheck::droppedLine(dropped));
    OutboundList &outbounds = imported.outbounds;
    if (outbounds.empty()) {
        writeErr(ProfileController::unrecognisedText());
        co_return 2;
    }
    const OutboundList assembled = ExternalConfig::buildOutbounds(outbounds, scope.read<Endpoints>().checkUrl);
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const OutboundObject &o : assembled)
        list.push_back(o);
    // Only the JSON goes to standard output; the messages above use standard error, so the output
    // can be piped into a parser.
    writeOut(QByteArray::fromStdString(list.dump(2)) + '\n');
    co_return 0;
}
