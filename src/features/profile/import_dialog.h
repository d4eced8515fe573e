#pragma once

#include "widgets/overlay_dialog.h"
#include "widgets/text_field.h"

#include <QPointer>

#include <QCoro/QCoroTask>

class QoviScope;

class QoviButton;

// The import dialog: a panel over the dimmed window that takes a token, a subscription link or an
// external configuration and activates it. It closes itself after a successful activation; a
// failed one leaves it open with its text and shows the error in a snack bar.
class ImportDialog : public OverlayDialog {
    Q_OBJECT
public:
    static constexpr int kErrorSnackMs = 4000;

    ImportDialog(QoviScope &scope, QWidget *window);

    QoviTextField *field() const { return m_field; }
    QoviButton *pasteButton() const { return m_paste; }
    QoviButton *activateButton() const { return m_activate; }

    // "Вставить": the clipboard's plain text replaces the field's content; no text, no change.
    void paste();
    // "Активировать": imports the field's whole text and closes on success.
    QCoro::Task<> activate();
    // Dismisses the dialog.
    void dismiss() { reject(); }

private:
    QPointer<QoviScope> m_scope;
    QoviTextField *m_field;
    QoviButton *m_paste;
    QoviButton *m_activate;
};

// Opens a fresh import dialog over the window of `from`.
ImportDialog *openImportDialog(QWidget *from, QoviScope &scope);
// Opens the import dialog and completes when it is closed.
QCoro::Task<> showImportDialog(QWidget *from, QoviScope &scope);
