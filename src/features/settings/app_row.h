#pragma once

#include <QWidget>

class ElidedLabel;
class QLabel;

// One application in a list: its icon where the system gives one, its name in title medium and
// its full path in body medium `textMuted`; "Файл не найден" in `danger` when `markMissing` and
// the file is gone. `trailing`, when given, sits at the right end.
class AppRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kIconSize = 28;

    AppRow(const QString &name, const QString &path, bool markMissing, QWidget *trailing = nullptr,
           QWidget *parent = nullptr);

    QString path() const { return m_path; }
    QString name() const;
    // The line saying the file is gone, or null while it is there.
    QLabel *missingLabel() const { return m_missing; }
    ElidedLabel *pathLabel() const { return m_pathLabel; }

private:
    QString m_path;
    ElidedLabel *m_name;
    ElidedLabel *m_pathLabel;
    QLabel *m_missing = nullptr;
};
