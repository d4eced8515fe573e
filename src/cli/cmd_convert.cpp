// qovi-cli convert [FILE|URL|-]: a configuration of another service to the assembled outbounds.
#include "cli/cli_source.h"
#include "core/endpoints.h"
#include "core/qovi_scope.h"
#include "data/external/external_config.h"
#include "data/external/share_links.h"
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
    if (source == QLatin1String("-")) {
        text = readAll(stdin);
        if (!text) {
            writeErr(QStringLiteral("qovi-cli: cannot read the standard input"));
            co_return 1;
        }
    } else if (source.startsWith(QLatin1Char('@')) || ShareLinks::looksLikeShareLink(source)) {
        text = CliSource::read(source);
    } else if (source.startsWith(QLatin1String("http://")) || source.startsWith(QLatin1String("https://"))) {
        try {
            text = (co_await httpGet(QUrl(source), externalRequest())).text();
        } catch (const std::exception &) {
            writeErr(ProfileController::failedDownloadText());
            co_return 1;
        }
    } else {
        // A bare FILE, as the command has always taken it.
        text = CliSource::read(QLatin1Char('@') + source);
    }
    if (!text)
        co_return 1; // the reader said why

    ImportedOutbounds imported = ExternalConfig::importText(*text);
    for (const DroppedOutbound &dropped : imported.dropped)
        writeErr(OutboundCheck::droppedLine(dropped));
    if (imported.outbounds.empty()) {
        writeErr(ProfileController::unrecognisedText());
        co_return 2;
    }
    const AssembledOutbounds built =
        ExternalConfig::buildOutbounds(std::move(imported.outbounds), scope.read<Endpoints>().checkUrl);
    writeOut(QByteArray::fromStdString(built.assembled.dump(2)) + '\n');
    co_return 0;
}
