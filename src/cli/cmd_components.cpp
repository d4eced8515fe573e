/*
 * Checks every component through the UpdaterController and prints the result as a text table.
 * checkAll fills the controller's state, tableRows turns that state into strings, and printTable
 * measures, pads and writes them. The table goes to standard output and check errors to standard
 * error.
 */
#include "cli/cli_command.h"
#include "core/qovi_scope.h"
#include "data/updater/updater.h"

#include <QTextStream>

#include <cstdio>

namespace {

QString orDash(const std::optional<QString> &text) { return text ? *text : QString::fromUtf8("—"); }

QList<QStringList> tableRows(const QList<CompStatus> &statuses)
{
    QList<QStringList> rows;
    rows.append(QStringList{QString::fromUtf8("Компонент"), QString::fromUtf8("Установлено"), QString::fromUtf8("Последняя"),
                            QString::fromUtf8("Актуально")});
    for (const CompStatus &s : statuses)
        rows.append(QStringList{s.label, orDash(s.installed), orDash(s.latest),
                                s.upToDate() ? QString::fromUtf8("да") : QString::fromUtf8("нет")});
    return rows;
}

// Prints the table with columns padded to their widest cell; returns whether every check worked.
bool printTable(const QList<CompStatus> &statuses)
{
    const QList<QStringList> rows = tableRows(statuses);
    // The header row is there even without statuses, so first() is valid and widths start from the
    // headings.
    QList<qsizetype> widths(rows.first().size(), 0);
    for (const QStringList &row : rows)
        for (qsizetype i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    QTextStream out(stdout);
    for (const QStringList &row : rows) {
        QString line;
        // Two spaces separate the columns, so a widest cell of 9 characters gives a column of 11.
        // The last cell is not padded, which avoids trailing blanks.
        for (qsizetype i = 0; i < row.size(); ++i)
            line += i + 1 < row.size() ? row[i].leftJustified(widths[i] + 2) : row[i];
        out << line << "\n";
    }
    // Flushed before the errors are written, so on a shared terminal the table comes first.
    out.flush();
    QTextStream err(stderr);
    bool allChecked = true;
    for (const CompStatus &s : statuses) {
        if (s.error) {
            err << s.label << ": " << *s.error << "\n";
            allChecked = false;
        }
    }
    return allChecked;
}

} // namespace

QCoro::Task<int> runComponents(QoviScope &scope, QStringList arguments)
{
    if (!arguments.isEmpty()) {
        QTextStream(stderr) << "usage: qovi-cli components\n";
        co_return 2;
    }
    UpdaterController &updater = scope.read<UpdaterController>();
    co_await updater.checkAll();
    co_return printTable(updater.state().value()) ? 0 : 1;
}
