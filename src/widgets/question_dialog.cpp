/*
 * Asks a yes-or-no question in an OverlayDialog and turns the way it closes into an awaitable
 * bool. openQuestion fills the dialog's panel from a Question, ties the two buttons to accept and
 * reject, and returns the dialog already presented. answerOf takes that dialog and waits for its
 * finished signal, so it can be called separately, or not at all when the answer does not matter.
 */
#include "widgets/question_dialog.h"

#include "core/bounded_wait.h"
#include "widgets/overlay_dialog.h"
#include "widgets/page_chrome.h"
#include "widgets/styled_label.h"
#include "widgets/theme/qovi_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <memory>

OverlayDialog *openQuestion(QWidget *window, const Question &question)
{
    auto *dialog = new OverlayDialog(window, 440);
    dialog->setObjectName(question.name + QStringLiteral("Dialog"));
    dialog->setAccessibleName(question.title);
    QWidget *panel = dialog->panel();
    QVBoxLayout *column = dialog->column();
    column->setSpacing(14);
    column->addWidget(qoviLabel(question.title, TextRole::titleLarge, panel));
    QLabel *message = qoviLabel(question.text, TextRole::bodyMedium, panel);
    message->setWordWrap(true);
    message->setObjectName(question.name + QStringLiteral("Message"));
    column->addWidget(message);
    if (!question.note.isEmpty()) {
        QLabel *note = styledLabel(question.note, QoviTheme::font(TextRole::bodyMedium),
                                   QColor::fromRgba(QoviColors::textSecondary), panel);
        note->setWordWrap(true);
        note->setObjectName(question.name + QStringLiteral("Note"));
        // Said as it stands: a host from outside is no markup.
        note->setTextFormat(Qt::PlainText);
        column->addWidget(note);
    }
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *reject = new QoviButton(
        question.rejectLabel, QString(), [dialog] { dialog->reject(); }, false, false, panel);
    reject->setObjectName(question.name + QStringLiteral("Reject"));
    auto *accept = new QoviButton(
        question.acceptLabel, QString(), [dialog] { dialog->accept(); }, false, true, panel);
    accept->setObjectName(question.name + QStringLiteral("Accept"));
    buttons->addWidget(reject);
    buttons->addWidget(accept);
    column->addLayout(buttons);
    QWidget::setTabOrder(reject, accept);
    // Set when the focus starts on the refusal, so that the dialog's default action refuses as
    // well.
    if (!question.acceptFocused)
        dialog->setDefaultAction([dialog] { dialog->reject(); });
    dialog->present(question.acceptFocused ? accept : reject);
    return dialog;
}

QCoro::Task<bool> answerOf(QPointer<OverlayDialog> dialog)
{
    // A dialog that is gone or closed answers no at once, as its finished signal can no longer be
    // caught here.
    if (!dialog || dialog->closed())
        co_return false;
    // Any way of closing other than the accepting button counts as no.
    auto result = std::make_shared<int>(OverlayDialog::Rejected);
    // Connected before the wait begins, so the result is stored by the time the coroutine resumes.
    // The lambda holds its own share of the value and stays valid even if the coroutine goes
    // first. Should the wait end without the signal, the initial Rejected stands.
    QObject::connect(dialog, &OverlayDialog::finished, dialog, [result](int r) { *result = r; });
    co_await nextEmission(dialog.data(), &OverlayDialog::finished);
    co_return *result == OverlayDialog::Accepted;
}
