#include "app/main_screens.h"

#include "core/theme/qovi_theme.h"
#include "features/mtproto/mtproto_screen.h"
#include "features/settings/settings_screen.h"
#include "features/updates/updates_screen.h"
#include "widgets/page_chrome.h"
#include "widgets/qovi_background.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

QString mainScreenTitle(int index)
{
    switch (index) {
    case 0:
        return QString::fromUtf8("Защита");
    case 1:
        return QString::fromUtf8("Серверы");
    case 2:
        return QStringLiteral("MTProto");
    case 3:
        return QString::fromUtf8("Обновления");
    case 4:
        return QString::fromUtf8("Настройки");
    case 5:
        return QString::fromUtf8("Профиль");
    default:
        return {};
    }
}

namespace {

// A screen whose own work has not landed yet: its header on the page background.
QWidget *placeholderScreen(int index, QWidget *parent)
{
    auto *page = new QWidget(parent);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(28, 24, 28, 24);
    column->setSpacing(16);
    column->addWidget(new PageHeader(mainScreenTitle(index), QString(), nullptr, page));
    column->addStretch(1);
    return page;
}

class LogoGlow : public QWidget {
public:
    explicit LogoGlow(QWidget *parent)
        : QWidget(parent)
    {
        setFixedSize(140, 140);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        QRadialGradient glow(rect().center(), width() / 2.0);
        glow.setColorAt(0, qoviAlpha(QoviColors::gold, 0.35));
        glow.setColorAt(1, qoviAlpha(QoviColors::gold, 0.0));
        p.fillRect(rect(), glow);
        p.drawPixmap(QRect(30, 30, 80, 80), QPixmap(QStringLiteral(":/icon/logo_mark.png")));
    }
};

} // namespace

QWidget *createMainScreen(int index, QoviScope &scope, QWidget *parent)
{
    // Each screen replaces its line here when it lands.
    switch (index) {
    case 2:
        return new MtprotoScreen(scope, parent);
    case 3:
        return new UpdatesScreen(scope, parent);
    case 4:
        return new SettingsScreen(scope, parent);
    default:
        return placeholderScreen(index, parent);
    }
}

QWidget *createOnboardingScreen(QoviScope &, QWidget *parent)
{
    // Stands in until the onboarding page lands: the logo and the product word on the gold
    // background.
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setAlignment(Qt::AlignCenter);
    column->addWidget(new LogoGlow(content), 0, Qt::AlignHCenter);
    QLabel *word = qoviLabel(QStringLiteral("QOVI"), TextRole::displayLarge, content);
    word->setAlignment(Qt::AlignHCenter);
    column->addWidget(word, 0, Qt::AlignHCenter);
    auto *page = new QoviBackground(QColor::fromRgba(QoviColors::gold), content, parent);
    page->setObjectName(QStringLiteral("onboarding"));
    return page;
}
