#include "features/profile/import_dialog.h"

#include "core/qovi_scope.h"
#include "core/theme/qovi_theme.h"
#include "features/profile/profile_controller.h"
#include "widgets/page_chrome.h"
#include "widgets/screen_support.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QVBoxLayout>

#include <QCoro/QCoroSignal>

namespace {

// The panel: `surface` with a `line` border.
class DialogPanel : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        TintBox::paint(p, rect(), QColor::fromRgba(QoviColors::surface), QColor::fromRgba(QoviColors::line),
                       QoviRadius::panel);
    }
};

} // namespace

ImportDialog::ImportDialog(QoviScope &scope, QWidget *window) : QWidget(window), m_scope(&scope)
{
    setObjectName(QStringLiteral("importDialog"));
    initScreenIcons();
    setFocusPolicy(Qt::StrongFocus);
    m_panel = new DialogPanel(this);
    auto *column = new QVBoxLayout(m_panel);
    column->setContentsMargins(24, 22, 24, 22);
    column->setSpacing(12);
    column->addWidget(qoviLabel(QString::fromUtf8("Импорт подписки"), TextRole::titleLarge, m_panel));
    QLabel *explain = qoviLabel(QString::fromUtf8("Вставьте токен/ссылку QOVI — или сторонний конфиг: vless/vmess/trojan/ss/hysteria2/tuic "
                                                  "и подписки (base64 / sing-box / Clash)."),
                                TextRole::bodyMedium, m_panel);
    explain->setWordWrap(true);
    column->addWidget(explain);

    m_field = new QoviTextField(m_panel);
    m_field->setObjectName(QStringLiteral("importField"));
    m_field->setPlaceholderText(QString::fromUtf8("https://qovi…/s/токен"));
    m_field->setFont(QoviTheme::font(TextRole::field));
    m_field->setMinimumHeight(44);
    column->addSpacing(4);
    column->addWidget(m_field);
    column->addSpacing(4);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    m_paste = new QoviButton(QString::fromUtf8("Вставить"), QStringLiteral("content_paste"), [this] { paste(); }, false, false, m_panel);
    m_paste->setObjectName(QStringLiteral("pasteButton"));
    m_activate = new QoviButton(QString::fromUtf8("Активировать"), QStringLiteral("check"), [this] { activate(); }, false, true, m_panel);
    m_activate->setObjectName(QStringLiteral("activateButton"));
    buttons->addWidget(m_paste, 1);
    buttons->addWidget(m_activate, 1);
    column->addLayout(buttons);

    window->installEventFilter(this);
    place();
    show();
    raise();
    m_field->setFocus();
}

void ImportDialog::place()
{
    QWidget *host = parentWidget();
    setGeometry(host->rect());
    const int w = qMin(kMaxWidth, width() - 32);
    m_panel->setFixedWidth(w);
    const int h = m_panel->heightForWidth(w) > 0 ? m_panel->heightForWidth(w) : m_panel->sizeHint().height();
    m_panel->setGeometry((width() - w) / 2, qMax(16, (height() - h) / 2), w, h);
}

bool ImportDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    return QWidget::eventFilter(watched, event);
}

void ImportDialog::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgba(QoviColors::scrim));
}

void ImportDialog::mousePressEvent(QMouseEvent *event)
{
    // A press on the dimmed area outside the panel dismisses the dialog; nothing goes through.
    if (!m_panel->geometry().contains(event->position().toPoint()))
        dismiss();
    event->accept();
}

void ImportDialog::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        dismiss();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        activate();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ImportDialog::paste()
{
    const QMimeData *mime = QApplication::clipboard()->mimeData();
    if (!mime || !mime->hasText())
        return;
    const QString text = mime->text();
    if (text.isEmpty())
        return;
    m_field->setText(text);
}

QCoro::Task<> ImportDialog::activate()
{
    if (!m_scope || m_closed)
        co_return;
    QPointer<ImportDialog> self(this);
    QPointer<QoviScope> scope = m_scope;
    const QString text = m_field->text();
    QCoro::Task<> import = scope->read<ProfileController>().importToken(text);
    co_await import;
    if (!self || !scope || m_closed)
        co_return;
    const std::optional<QString> error = profileProvider(*scope).value().error;
    if (!error) {
        dismiss();
        co_return;
    }
    SnackBar::show(this, *error, kErrorSnackMs);
}

void ImportDialog::dismiss()
{
    if (m_closed)
        return;
    m_closed = true;
    hide();
    emit finished();
    deleteLater();
}

ImportDialog *openImportDialog(QWidget *from, QoviScope &scope)
{
    return new ImportDialog(scope, from->window());
}

QCoro::Task<> showImportDialog(QWidget *from, QoviScope &scope)
{
    QPointer<ImportDialog> dialog = openImportDialog(from, scope);
    co_await qCoro(dialog.data(), &ImportDialog::finished);
}
