/*
 * Shows a strip with the new version's number, an update button and a dismiss button. It stays
 * hidden until present() fills in the text and shows it; either button hides it again, and it can
 * be presented anew. Each hide passes through hideEvent(), which reports when the focus was inside
 * so that the owner can place it elsewhere.
 */
#include "app/update_banner.h"

#include "widgets/hover_tap.h"
#include "widgets/icon_label.h"
#include "widgets/page_chrome.h"
#include "widgets/theme/qovi_theme.h"
#include "widgets/tint_box.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

UpdateBanner::UpdateBanner(std::function<void()> onUpdate, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("updateBanner"));
    // These margins lie outside the painted strip, since paintEvent() fills contentsRect(); the
    // layout's own margins come on top, so the text starts 16 + 18 = 34 px from the left.
    setContentsMargins(16, 10, 16, 12);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(18, 8, 8, 8);
    row->setSpacing(10);
    m_text = qoviLabel(QString(), TextRole::bodyMedium, this);
    QPalette pal = m_text->palette();
    pal.setColor(QPalette::WindowText, QColor::fromRgba(QoviColors::textPrimary));
    m_text->setPalette(pal);
    row->addWidget(m_text, 1);
    auto *update =
        new QoviButton(QString::fromUtf8("Обновить"), QStringLiteral("download_for_offline"), {}, false, true, this);
    update->setObjectName(QStringLiteral("bannerUpdate"));
    update->setAction([this, onUpdate] {
        // Hiding comes first, so closedWithFocus() has been dealt with by directly connected
        // receivers before the update callback runs.
        hide();
        if (onUpdate)
            onUpdate();
    });
    row->addWidget(update);
    auto *cross = new IconLabel(QStringLiteral("close"), 18, QColor::fromRgba(QoviColors::textSecondary));
    // It fills the button and paints the icon in its middle.
    cross->setMinimumSize(0, 0);
    cross->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    auto *dismiss = new HoverTap(cross, [this] { hide(); }, 1.06, this);
    dismiss->setObjectName(QStringLiteral("bannerDismiss"));
    dismiss->setAccessibleName(QStringLiteral("Скрыть"));
    dismiss->setToolTip(QStringLiteral("Скрыть"));
    dismiss->setFocusRadius(-1);
    dismiss->setFixedSize(32, 32);
    row->addWidget(dismiss);
    hide();
}

void UpdateBanner::present(const QString &version)
{
    m_text->setText(QString::fromUtf8("Доступна новая версия QOVI ") + version);
    // The new text may be wider or narrower, so the size is refitted before the banner shows;
    // raise() then puts it above its siblings.
    adjustSize();
    show();
    raise();
}

QString UpdateBanner::text() const
{
    return m_text->text();
}

void UpdateBanner::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    const QWidget *focus = QApplication::focusWidget();
    // isAncestorOf() does not count the banner itself, only widgets inside it.
    if (focus && isAncestorOf(focus))
        emit closedWithFocus();
}

void UpdateBanner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    TintBox::paint(p, contentsRect(), QColor::fromRgba(QoviColors::surfaceRaised),
                   qoviAlpha(QoviColors::goldLight, 0.5), QoviRadius::banner);
}
