/*
 * Lays out one application as an icon, a column of texts and an optional widget at the end. The
 * file is checked while the row is built, so a row does not notice a file that appears or vanishes
 * later.
 */
#include "features/settings/app_row.h"

#include "widgets/elided_label.h"
#include "widgets/page_chrome.h"
#include "widgets/styled_label.h"
#include "widgets/theme/qovi_theme.h"

#include <QFileIconProvider>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

AppRow::AppRow(const QString &name, const QString &path, bool markMissing, QWidget *trailing, QWidget *parent)
    : QWidget(parent)
    , m_path(path)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 10, 0, 10);
    row->setSpacing(12);
    const QFileInfo file(path);
    // The slot stays where the system gives no icon, so names line up.
    auto *icon = new QLabel(this);
    icon->setFixedSize(kIconSize, kIconSize);
    // The icon is looked up only for a file that exists; otherwise the label stays empty at its
    // fixed size.
    if (file.exists()) {
        const QIcon fromSystem = QFileIconProvider().icon(file);
        if (!fromSystem.isNull())
            icon->setPixmap(fromSystem.pixmap(kIconSize, kIconSize));
    }
    row->addWidget(icon, 0, Qt::AlignVCenter);

    auto *column = new QWidget(this);
    auto *texts = new QVBoxLayout(column);
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    m_name = new ElidedLabel(name, QoviTheme::font(TextRole::titleMedium), QColor::fromRgba(QoviColors::textPrimary), column);
    m_pathLabel = new ElidedLabel(path, QoviTheme::font(TextRole::bodyMedium), QColor::fromRgba(QoviColors::textMuted), column);
    m_pathLabel->setToolTip(path);
    texts->addWidget(m_name);
    texts->addWidget(m_pathLabel);
    if (markMissing && !file.exists()) {
        m_missing = styledLabel(QString::fromUtf8("Файл не найден"), QoviTheme::font(TextRole::bodyMedium),
                                QColor::fromRgba(QoviColors::danger), column);
        m_missing->setObjectName(QStringLiteral("appMissing"));
        texts->addWidget(m_missing);
    }
    // Ignoring the width hint keeps a long path from widening the row. The column takes the space
    // left by the icon and the trailing widget, and the labels shorten their text to fit.
    column->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(column, 1, Qt::AlignVCenter);
    // The row becomes the parent of the given widget and deletes it along with itself, so the
    // caller must not delete it separately afterwards.
    if (trailing) {
        trailing->setParent(this);
        row->addWidget(trailing, 0, Qt::AlignVCenter);
    }
}

QString AppRow::name() const { return m_name->text(); }
