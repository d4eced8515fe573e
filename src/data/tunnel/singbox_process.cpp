// The core as a child process: its launch, its log, its end.
#include "data/tunnel/singbox_service.h"

#include "data/tunnel/core_log.h"
#include "platform/child_tie.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QStringDecoder>
#include <QTimer>

using namespace std::chrono_literals;
using Json = SingboxService::Json;

namespace {

// A core that ignores the terminate signal is killed after this.
constexpr int kKillAfterMs = 5000;

const QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

QStringList coreArguments(const QString &configPath)
{
    return {QStringLiteral("run"), QStringLiteral("-c"), configPath};
}

} // namespace

QProcess *SingboxService::_launch(const QString &configPath)
{
    auto *process = new QProcess(this);
    process->setProgram(coreExe());
    process->setArguments(coreArguments(configPath));
    process->setWorkingDirectory(runDir());
    process->setStandardInputFile(QProcess::nullDevice());
#ifdef Q_OS_WIN
    process->setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments *args) {
        args->flags |= 0x08000000; // CREATE_NO_WINDOW
    });
#endif
    m_coreExited = false;
    m_launchError.clear();
    m_outputTail.clear();
    connect(process, &QProcess::finished, this, [this, process] { _onCoreFinished(process); });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart && process == m_process) {
            m_launchError = process->errorString();
            _onCoreFinished(process);
        }
    });
    ChildTie::prepare(*process);
    m_process = process;
    process->start(QIODevice::ReadOnly);
    ChildTie::adopt(*process);
    return process;
}

void SingboxService::_onCoreFinished(QProcess *process)
{
    if (process != m_process)
        return;
    // Not told to end: the core died or refused to run. Its log stays on disk.
    m_process = nullptr;
    m_coreExited = true;
    disconnect(process, nullptr, this, nullptr);
    process->deleteLater();
    if (!m_running)
        return; // a start still waiting notices it by itself
    m_running = false;
    if (killSwitch() && (m_proxyApplied || m_fenced)) {
        // The proxy stays on the dead port, or the firewall stands: no connection at all.
        ++m_generation;
        emit coreExited();
        return;
    }
    QPointer<SingboxService> self(this);
    [](QPointer<SingboxService> engine) -> QCoro::Task<> {
        co_await engine->stop();
        if (engine)
            emit engine->coreExited();
    }(self);
}

void SingboxService::_release(QProcess *process)
{
    disconnect(process, nullptr, this, nullptr);
    if (process->state() == QProcess::NotRunning) {
        process->deleteLater();
        return;
    }
    connect(process, &QProcess::finished, process, &QObject::deleteLater);
    m_ending.removeIf([](const QPointer<QProcess> &p) { return !p; });
    m_ending.append(process);
#ifdef Q_OS_WIN
    // Windows has no terminate signal for a console program; it ends at once.
    process->kill();
#else
    process->terminate();
    QTimer::singleShot(kKillAfterMs, process, [process] { process->kill(); });
#endif
}

void SingboxService::_attachLog(QProcess *process)
{
    auto *file = new QFile(QDir(runDir()).absoluteFilePath(QStringLiteral("singbox.log")), process);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate, kOwnerOnly)) {
        delete file;
        // The core runs without a log; its output is still read, and dropped, so it never piles
        // up in memory for the whole session.
        auto drop = [process] {
            process->readAllStandardOutput();
            process->readAllStandardError();
        };
        connect(process, &QProcess::readyReadStandardOutput, process, drop);
        connect(process, &QProcess::readyReadStandardError, process, drop);
        drop();
        return;
    }
    file->setPermissions(kOwnerOnly);
    // Each stream keeps its own decoder and cleaner: a piece of one may end inside a character or
    // a colour sequence that the next piece of the same stream completes.
    struct Stream {
        QStringDecoder decoder{QStringDecoder::Utf8};
        CoreLogText text;
    };
    auto out = std::make_shared<Stream>();
    auto err = std::make_shared<Stream>();
    QPointer<SingboxService> self(this);
    auto copy = [file, self](Stream &stream, const QByteArray &bytes) {
        if (bytes.isEmpty())
            return;
        const QString text = stream.text.clean(stream.decoder.decode(bytes));
        file->write(text.toUtf8());
        file->flush();
        if (self)
            self->_keepTail(text);
    };
    connect(process, &QProcess::readyReadStandardOutput, file,
            [process, out, copy] { copy(*out, process->readAllStandardOutput()); });
    connect(process, &QProcess::readyReadStandardError, file,
            [process, err, copy] { copy(*err, process->readAllStandardError()); });
    copy(*out, process->readAllStandardOutput());
    copy(*err, process->readAllStandardError());
}

void SingboxService::_keepTail(const QString &text)
{
    constexpr qsizetype kTail = 8192;
    m_outputTail += text;
    if (m_outputTail.size() > kTail)
        m_outputTail = m_outputTail.right(kTail);
}

std::optional<QString> SingboxService::_tunFailure() const
{
    // "FATAL[0000] start service: start inbound/tun[tun-in]: configure tun interface: ..."
    static const QLatin1String marker("inbound/tun[tun-in]: ");
    const QStringList lines = m_outputTail.split(QLatin1Char('\n'));
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const qsizetype at = it->indexOf(marker);
        if (at >= 0)
            return it->mid(at + marker.size()).trimmed();
    }
    return std::nullopt;
}
