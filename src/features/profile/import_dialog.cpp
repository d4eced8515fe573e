/*
 * Takes subscription text in an overlay panel and passes it to ProfileController. The activate
 * button and the dialog's default action both run activate(), a coroutine that waits for
 * importToken and then reads the outcome from the shared profile state, since the task itself
 * carries no result. showImportDialog opens the dialog and waits for its finished signal.
 */
#include "features/profile/import_dialog.h"

#include "core/bounded_wait.h"
#include "core/qovi_scope.h"
#include "core/russian_text.h"
#include "features/profile/profile_controller.h"
#include "widgets/page_chrome.h"
#include "widgets/screen_icons.h"
#include "widgets/snack_bar.h"
#include "widgets/theme/qovi_theme.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QVBoxLayout>


ImportDialog::ImportDialog(QoviScope &scope, QWidget *window)
    : OverlayDialog(window)
    , m_scope(&scope)
{
    setObjectName(QStringLiteral("importDialog"));
    initScreenIcons();
    const QString title = QString::fromUtf8("Импорт подписки");
    setAccessibleName(title);
    QWidget *panel = this->panel();
    QVBoxLayout *column = this->column();
    column->addWidget(qoviLabel(title, TextRole::titleLarge, panel));
    QLabel *explain = wrappingLabel(QString::fromUtf8("Вставьте токен/ссылку QOVI — или сторонний конфиг: ") +
                                        RussianText::unbroken(QStringLiteral("vless/vmess/trojan/ss/hysteria2/tuic")) +
                                        QString::fromUtf8(" и подписки (base64 / ") +
                                        RussianText::unbroken(QStringLiteral("sing-box")) +
                                        QString::fromUtf8(" / Clash)."),
                                    TextRole::bodyMedium, panel);
    column->addWidget(explain);

    m_field = new QoviTextField(panel);
    m_field->setObjectName(QStringLiteral("importField"));
    m_field->setAccessibleName(QString::fromUtf8("Токен, ссылка или конфигурация"));
    m_field->setPlaceholderText(QString::fromUtf8("https://qovi…/s/токен"));
    m_field->setFont(QoviTheme::font(TextRole::field));
    m_field->setMinimumHeight(44);
    column->addSpacing(4);
    column->addWidget(m_field);
    column->addSpacing(4);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    m_paste = new QoviButton(QString::fromUtf8("Вставить"), QStringLiteral("content_paste"), [this] { paste(); }, false, false, panel);
    m_paste->setObjectName(QStringLiteral("pasteButton"));
    m_activate = new QoviButton(QString::fromUtf8("Активировать"), QStringLiteral("check"), [this] { activate(); }, false, true, panel);
    m_activate->setObjectName(QStringLiteral("activateButton"));
    buttons->addWidget(m_paste, 1);
    buttons->addWidget(m_activate, 1);
    column->addLayout(buttons);

    // Uses the same path as the activate button, so both ways of confirming behave alike.
    setDefaultAction([this] { activate(); });
    present(m_field);
}

void ImportDialog::paste()
{
    const QMimeData *mime = QApplication::clipboard()->mimeData();
    if (!mime || !mime->hasText())
        return;
    // Clipboard data can claim to have text and still yield an empty string; what the user has
    // already typed is kept in that case.
    const QString text = mime->text();
    if (text.isEmpty())
        return;
    m_field->setText(text);
}

// The import may wait for the network, and meanwhile the dialog can be closed or destroyed and the
// scope can go away. Everything after the co_await therefore depends on the checks that follow it.
QCoro::Task<> ImportDialog::activate()
{
    if (!m_scope || closed())
        co_return;
    // Local guarded pointers live in the coroutine frame. After the wait, self has to be tested
    // before any member is touched, because m_scope is gone together with the dialog.
    QPointer<ImportDialog> self(this);
    QPointer<QoviScope> scope = m_scope;
    const QString text = m_field->text();
    QCoro::Task<> import = scope->read<ProfileController>().importToken(text);
    co_await import;
    if (!self || !scope || closed())
        co_return;
    // A failed import leaves its message in the state's error, even when the previous profile was
    // kept, so signedIn would not tell success from failure.
    const std::optional<QString> error = profileProvider(*scope).value().error;
    if (!error) {
        dismiss();
        co_return;
    }
    SnackBar::show(this, *error, kErrorSnackMs, NoticeKind::failure);
}

ImportDialog *openImportDialog(QWidget *from, QoviScope &scope)
{
    // Resolving to the top-level window lets callers pass any widget inside it.
    return new ImportDialog(scope, from->window());
}

QCoro::Task<> showImportDialog(QWidget *from, QoviScope &scope)
{
    // Guarded because the dialog can be deleted while the caller still waits.
    QPointer<ImportDialog> dialog = openImportDialog(from, scope);
    co_await nextEmission(dialog.data(), &ImportDialog::finished);
}
