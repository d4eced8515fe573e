#pragma once

#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

class OverlayDialog;
class QWidget;

// A yes-or-no question in the window's own dialog: a title, a text, an optional line under it,
// and two buttons, the refusal left.
struct Question {
    QString name; // names the dialog and its parts
    QString title;
    QString text;
    QString note; // a line under the text; none when empty
    QString acceptLabel;
    QString rejectLabel;
    // Where the focus starts, and so what Enter does: the accepting button, or the refusal when
    // accepting cannot be undone.
    bool acceptFocused = true;
};

// Opens the question over `window`. It is named `name` + "Dialog", its parts `name` + "Message",
// "Note", "Accept" and "Reject".
OverlayDialog *openQuestion(QWidget *window, const Question &question);
// Completes when the dialog is closed; true only when the accepting button closed it.
QCoro::Task<bool> answerOf(QPointer<OverlayDialog> dialog);
