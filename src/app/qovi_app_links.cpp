// Links that reach the client: the launch link at start, those a later start hands over, and
// the clipboard's text from the tray; each import of an outside link is asked about first.
#include "app/qovi_app.h"

#include "app/frame_backend.h"
#include "core/boot_values.h"
#include "core/endpoints.h"
#include "core/qovi_scope.h"
#include "features/profile/profile_controller.h"
#include "features/settings/settings_controller.h"
#include "widgets/overlay_dialog.h"
#include "widgets/question_dialog.h"

#include <QClipboard>
#include <QGuiApplication>

namespace {

QString launchLinkMessage()
{
    return QString::fromUtf8(
        "Открыть подписку из внешней ссылки? Импортируйте её только если доверяете источнику — она "
        "определяет, через какие серверы пойдёт весь ваш трафик.");
}

} // namespace

OverlayDialog *QoviApp::openLaunchLinkDialog(QWidget *window, const QString &link, const QString &serviceBase)
{
    return openQuestion(window, {.name = QStringLiteral("launchLink"),
                                 .title = QString::fromUtf8("Импорт подписки"),
                                 .text = launchLinkMessage(),
                                 .note = QString::fromUtf8("Источник: ") + launchLinkSource(link, serviceBase),
                                 .acceptLabel = QString::fromUtf8("Импортировать"),
                                 .rejectLabel = QString::fromUtf8("Отмена")});
}

QString QoviApp::launchLinkSource(const QString &link, const QString &serviceBase)
{
    return ProfileController::sourceHost(link, serviceBase).value_or(QString::fromUtf8("Сервис QOVI"));
}

QCoro::Task<> QoviApp::_initLinks()
{
    QPointer<QoviApp> self(this);
    QPointer<QoviScope> scope = m_scope;
    if (!scope)
        co_return;
    const std::optional<QString> link = scope->read<BootValues>().pendingLaunchLink;
    if (link) {
        m_offering = true;
        co_await _confirmAndImport(*link);
        if (!self || !scope)
            co_return;
        scope->read<BootValues>().pendingLaunchLink.reset();
        m_offering = false;
        // Links handed over while the first dialog was open come next.
        if (!m_handedLinks.isEmpty())
            _offerQueuedLinks();
    }
    // Decided only after the dialog was answered.
    if (settingsProvider(*scope).value().autoConnect && scope->read<FrameBackend>().state().signedIn)
        scope->read<FrameBackend>().connectTunnel();
}

QCoro::Task<> QoviApp::_confirmAndImport(QString link)
{
    QPointer<QoviApp> self(this);
    if (!isVisible())
        co_return;
    const bool yes = co_await _askLaunchLink(link);
    if (!self || !yes || !isVisible() || !m_scope)
        co_return;
    // Exactly as received; the import runs on its own.
    m_scope->read<FrameBackend>().importToken(link);
}

QCoro::Task<bool> QoviApp::_askLaunchLink(QString link)
{
    const QString serviceBase = m_scope ? m_scope->read<Endpoints>().serviceBase : QString();
    // Named before the await: g++ 12 mishandles temporaries inside a co_await expression.
    QPointer<OverlayDialog> dialog = openLaunchLinkDialog(this, link, serviceBase);
    co_return co_await answerOf(dialog);
}

void QoviApp::offerHandedOver(QString link)
{
    if (m_quitStarted)
        return;
    showWindow();
    // Only what a launch link may be; anything else only brings the window up.
    const std::optional<QString> offered = scanLaunchLink(QStringList{link});
    if (!offered)
        return;
    m_handedLinks.append(*offered);
    if (!m_offering)
        _offerQueuedLinks();
}

QCoro::Task<> QoviApp::_offerQueuedLinks()
{
    QPointer<QoviApp> self(this);
    m_offering = true;
    while (self && !m_handedLinks.isEmpty())
        co_await _confirmAndImport(m_handedLinks.takeFirst());
    if (self)
        m_offering = false;
}

void QoviApp::_importFromClipboard()
{
    try {
        if (!m_scope)
            return;
        const QClipboard *clipboard = QGuiApplication::clipboard();
        const QString text = clipboard ? clipboard->text().trimmed() : QString();
        if (text.isEmpty())
            return;
        m_scope->read<FrameBackend>().importToken(text);
        showWindow();
    } catch (...) {
        // A clipboard that cannot be read is as good as an empty one: nothing to import.
    }
}
