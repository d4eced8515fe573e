#pragma once

#include "platform/running_apps.h"
#include "widgets/overlay_dialog.h"

#include <QPointer>

#include <functional>

class QListWidget;
class QLabel;
class QoviButton;
class QoviScope;
class QoviTextField;

// "Выберите приложение": the running programs, filtered by name as the user types, and a file
// dialog for any other. Choosing one adds it to the programs that go past the tunnel and closes
// the dialog. Up and Down move through the list, Enter adds the current one, Esc closes.
class AppPickerDialog : public OverlayDialog {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 560;
    static constexpr int kNoticeMs = 4000;
    // The programs to offer; the running ones unless a test gives its own.
    using Source = std::function<QList<RunningApp>()>;
    // The file the user picked in the system's file dialog, or empty.
    using FileChooser = std::function<QString(QWidget *parent)>;

    AppPickerDialog(QoviScope &scope, QWidget *window, Source source = {});

    QoviTextField *search() const { return m_search; }
    QListWidget *list() const { return m_list; }
    QoviButton *fileButton() const { return m_file; }
    // The paths the list shows now, in order, and the current one (empty when none).
    QStringList shownPaths() const;
    QString currentPath() const;

    // Adds the program and closes; a file that is gone or already listed is said and nothing
    // changes.
    void choose(const QString &path);
    // Opens the file dialog and chooses what it gives.
    void chooseFile();
    void setFileChooser(FileChooser chooser) { m_chooser = std::move(chooser); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void filter(const QString &text);
    // Moves the current row by `step` among the shown rows, staying at the ends.
    void move(int step);

    QPointer<QoviScope> m_scope;
    QoviTextField *m_search;
    QListWidget *m_list;
    QLabel *m_nothing;
    QoviButton *m_file;
    FileChooser m_chooser;
};

// Opens the picker over the window of `from`.
AppPickerDialog *openAppPicker(QWidget *from, QoviScope &scope, AppPickerDialog::Source source = {});
