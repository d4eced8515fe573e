/*
 * Offers running programs in a searchable list and adds the chosen one to the excluded apps. The
 * constructor fills the list once; typing then hides and shows items without reading the programs
 * again. A click, Enter and the file dialog all end in choose, which closes the picker on success
 * and leaves it open with a notice on failure. Focus stays in the search field, so eventFilter
 * turns its arrow and page keys into moves of the list's current row.
 */
#include "features/settings/app_picker_dialog.h"

#include "core/qovi_scope.h"
#include "data/tunnel/singbox_service.h"
#include "features/settings/app_row.h"
#include "features/settings/settings_controller.h"
#include "platform/app_paths.h"
#include "widgets/page_chrome.h"
#include "widgets/screen_icons.h"
#include "widgets/snack_bar.h"
#include "widgets/text_field.h"
#include "widgets/theme/qovi_theme.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

namespace {

// In pixels; eventFilter also divides it by the row height to get the length of a page step.
constexpr int kListHeight = 300;

// The chooser used until setFileChooser replaces it. It returns an empty string when the user
// cancels, and an empty filter lets any file be picked.
QString pickFile(QWidget *parent)
{
#ifdef Q_OS_WIN
    const QString filter = QString::fromUtf8("Программы (*.exe)");
#else
    const QString filter;
#endif
    return QFileDialog::getOpenFileName(parent, QString::fromUtf8("Выберите приложение"), QString(), filter);
}

QString listStyle()
{
    // QColor::name gives #rrggbb, so any alpha in the theme colour is dropped.
    const auto hex = [](QRgb c) { return QColor::fromRgba(c).name(); };
    return QStringLiteral("QListWidget{background:transparent;border:none;outline:none;}"
                          "QListWidget::item{border-radius:%1px;padding:0 10px;}"
                          "QListWidget::item:hover{background:%2;}"
                          "QListWidget::item:selected{background:%3;}")
        .arg(int(QoviRadius::small))
        .arg(hex(QoviColors::surface), hex(QoviColors::surfaceRaised));
}

} // namespace

AppPickerDialog::AppPickerDialog(QoviScope &scope, QWidget *window, Source source)
    : OverlayDialog(window, kMaxWidth)
    , m_scope(&scope)
    , m_chooser(pickFile)
{
    setObjectName(QStringLiteral("appPicker"));
    initScreenIcons();
    const QString title = QString::fromUtf8("Выберите приложение");
    setAccessibleName(title);
    QWidget *panel = this->panel();
    QVBoxLayout *column = this->column();
    column->addWidget(qoviLabel(title, TextRole::titleLarge, panel));

    m_search = new QoviTextField(panel);
    m_search->setObjectName(QStringLiteral("appSearch"));
    m_search->setPlaceholderText(QString::fromUtf8("Поиск по названию"));
    m_search->setFont(QoviTheme::font(TextRole::field));
    m_search->setMinimumHeight(44);
    m_search->installEventFilter(this);
    column->addWidget(m_search);

    m_list = new QListWidget(panel);
    m_list->setObjectName(QStringLiteral("appList"));
    m_list->setFixedHeight(kListHeight);
    // The focus stays in the search field; the arrows there move through the list.
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setStyleSheet(listStyle());
    m_list->setAccessibleName(QString::fromUtf8("Запущенные приложения"));
    // Already excluded programs, the client and its core are never offered.
    QStringList skip = settingsProvider(scope).value().excludedApps;
    skip << QCoreApplication::applicationFilePath() << SingboxService::coreExe();
    // The skip list applies to runningApps alone; what a given source returns is shown unfiltered.
    const QList<RunningApp> apps = source ? source() : runningApps(skip);
    for (const RunningApp &app : apps) {
        auto *item = new QListWidgetItem(m_list);
        // The item carries the path and the name itself, because filter, currentPath and the click
        // handler read them from these roles and never from the row widget.
        item->setData(Qt::UserRole, app.path);
        item->setData(Qt::AccessibleTextRole, app.name);
        item->setToolTip(app.path);
        auto *row = new AppRow(app.name, app.path, false);
        // A widget set on an item does not size that item, so the height has to be passed on by
        // hand or the rows would not fit their content.
        item->setSizeHint(QSize(0, row->sizeHint().height()));
        m_list->setItemWidget(item, row);
    }
    connect(m_list, &QListWidget::itemClicked, this,
            [this](QListWidgetItem *item) { choose(item->data(Qt::UserRole).toString()); });
    column->addWidget(m_list);
    m_nothing = qoviLabel(QString::fromUtf8("Ничего не найдено"), TextRole::bodyMedium, panel);
    m_nothing->setObjectName(QStringLiteral("appNothing"));
    m_nothing->setAlignment(Qt::AlignCenter);
    column->addWidget(m_nothing);

    m_file = new QoviButton(QString::fromUtf8("Выбрать файл…"), QStringLiteral("folder"), [this] { chooseFile(); },
                            false, false, panel);
    m_file->setObjectName(QStringLiteral("appFile"));
    column->addWidget(m_file);

    connect(m_search, &QLineEdit::textChanged, this, &AppPickerDialog::filter);
    // An empty text matches each name, so this call shows the whole list, makes its first row
    // current and sets the empty notice. It needs the list filled and m_nothing created.
    filter(QString());
    setDefaultAction([this] {
        if (const QString path = currentPath(); !path.isEmpty())
            choose(path);
    });
    present(m_search);
}

QStringList AppPickerDialog::shownPaths() const
{
    QStringList paths;
    for (int i = 0; i < m_list->count(); ++i)
        if (!m_list->item(i)->isHidden())
            paths << m_list->item(i)->data(Qt::UserRole).toString();
    return paths;
}

// A hidden current item counts as none, so Enter cannot add a program the user does not see.
QString AppPickerDialog::currentPath() const
{
    const QListWidgetItem *item = m_list->currentItem();
    return item && !item->isHidden() ? item->data(Qt::UserRole).toString() : QString();
}

void AppPickerDialog::filter(const QString &text)
{
    const QString wanted = text.trimmed();
    QListWidgetItem *first = nullptr;
    for (int i = 0; i < m_list->count(); ++i) {
        QListWidgetItem *item = m_list->item(i);
        // The match ignores case and outer spaces and may fall anywhere in the name: " fire "
        // finds Firefox. Text made of spaces alone shows everything.
        const bool shown = item->data(Qt::AccessibleTextRole).toString().contains(wanted, Qt::CaseInsensitive);
        item->setHidden(!shown);
        if (shown && !first)
            first = item;
    }
    // Each change of the text moves the current row to the first match. With no match this clears
    // it, and Enter then does nothing.
    m_list->setCurrentItem(first);
    if (first)
        m_list->scrollToItem(first);
    m_nothing->setVisible(!first);
}

void AppPickerDialog::move(int step)
{
    QList<int> rows;
    for (int i = 0; i < m_list->count(); ++i)
        if (!m_list->item(i)->isHidden())
            rows << i;
    if (rows.isEmpty())
        return;
    const qsizetype at = rows.indexOf(m_list->currentRow());
    // Steps count shown rows, not list rows. With rows 0, 3 and 7 shown and 3 current, a step of 1
    // gives position 2, which is row 7; a step of 5 is clamped to the same row. If the current row
    // is not among them, the first shown one is taken.
    const qsizetype to = at < 0 ? 0 : qBound<qsizetype>(0, at + step, rows.size() - 1);
    m_list->setCurrentRow(rows.at(to));
    m_list->scrollToItem(m_list->currentItem());
}

bool AppPickerDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_search && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        // With rows 60 pixels high a page is 300 / 60 = 5 rows. An empty list reports a height of
        // -1; the inner qMax prevents a bad divisor, and the outer one keeps a step of at least
        // one row when rows are taller than the list.
        const int page = qMax(1, kListHeight / qMax(1, m_list->sizeHintForRow(0)));
        const int step = key == Qt::Key_Down ? 1 : key == Qt::Key_Up ? -1 : key == Qt::Key_PageDown ? page
                         : key == Qt::Key_PageUp ? -page : 0;
        if (step != 0) {
            move(step);
            return true;
        }
    }
    return OverlayDialog::eventFilter(watched, event);
}

void AppPickerDialog::choose(const QString &path)
{
    // Once the dialog has closed, a late click or Enter must not add a second program.
    if (!m_scope || closed() || path.isEmpty())
        return;
    if (!m_scope->read<SettingsController>().addExcludedApp(path)) {
        // addExcludedApp reports just success or failure, so the reason is worked out afterwards:
        // a path that does not resolve is reported as missing, anything else as already listed.
        const QString why = AppPaths::resolved(path).isEmpty() ? QString::fromUtf8("Файл не найден: %1").arg(path)
                                                               : QString::fromUtf8("Это приложение уже в списке");
        SnackBar::show(this, why, kNoticeMs, NoticeKind::failure);
        return;
    }
    accept();
}

void AppPickerDialog::chooseFile()
{
    // The file dialog runs its own event loop, and this picker may be destroyed in the meantime.
    // The guarded pointer is tested before any member is touched again.
    QPointer<AppPickerDialog> self(this);
    const QString path = m_chooser ? m_chooser(window()) : QString();
    if (self && !path.isEmpty())
        choose(path);
}

// The constructor ends by presenting the dialog, so the caller need not show it. Passing the
// top-level window lets `from` be any widget inside it.
AppPickerDialog *openAppPicker(QWidget *from, QoviScope &scope, AppPickerDialog::Source source)
{
    return new AppPickerDialog(scope, from->window(), std::move(source));
}
