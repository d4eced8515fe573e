#pragma once

#include "widgets/navigation.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QoviScope;
class QStackedWidget;
class QStackedLayout;
class QHBoxLayout;
class QLabel;
class QVariantAnimation;
class HoverTap;

// A rail or bottom-bar item: icon above a small label, accent when selected.
class NavButtonFace : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSelectMs = 220;

    NavButtonFace(QString icon, QString label, bool rail, QWidget *parent = nullptr);

    void setSelected(bool selected);
    bool selected() const { return m_selected; }
    // 0 unselected, 1 selected; the rail animates the fill and border between them.
    qreal emphasis() const { return m_emphasis; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_icon;
    QString m_label;
    bool m_rail;
    bool m_selected = false;
    qreal m_emphasis = 0;
    QVariantAnimation *m_anim;
};

// The navigation items shared by the rail and the bottom bar.
class NavBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kItems = 5;
    static constexpr int kRailWidth = 90;
    static constexpr int kBottomHeight = NavLayout::kBottomHeight;

    NavBar(bool rail, std::function<void(int)> onSelect, QWidget *parent = nullptr);

    void setSelected(int index);
    // The highlighted item, or -1 (the Profile screen has no item).
    int highlighted() const;
    bool rail() const { return m_rail; }
    HoverTap *item(int index) const { return m_items.value(index); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_rail;
    QList<HoverTap *> m_items;
    QList<NavButtonFace *> m_faces;
};

// The banner that announces a new client version, with "Обновить" and a dismiss button.
class UpdateBanner : public QWidget {
    Q_OBJECT
public:
    UpdateBanner(std::function<void()> onUpdate, QWidget *parent = nullptr);

    void present(const QString &version);
    QString text() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *m_text;
};

// Below the title bar: onboarding while no profile is loaded, otherwise the six screens in one
// stack with the rail (700 wide and more) or the bottom bar; announces a new client version.
class QoviShell : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRailMinWidth = NavLayout::kRailMinWidth;

    explicit QoviShell(QoviScope &scope, QWidget *parent = nullptr);

    bool showingOnboarding() const;
    bool railShown() const;
    QStackedWidget *screens() const { return m_screens; }
    NavBar *rail() const { return m_rail; }
    NavBar *bottomBar() const { return m_bottom; }
    UpdateBanner *banner() const { return m_banner; }
    // The onboarding pages or the screens with their navigation, whichever shows.
    QWidget *currentPage() const;
    int bannersShown() const { return m_bannersShown; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void rebuild();
    void buildMain();
    void applyLayout(int width);
    void applyIndex(int index);
    // Builds screen `index` into its place in the stack unless it is there already.
    void ensureScreen(int index);
    void followUpdate(const std::optional<QString> &available);
    void placeBanner();

    QPointer<QoviScope> m_scope;
    QStackedLayout *m_pages;
    QWidget *m_onboarding = nullptr;
    QWidget *m_main = nullptr;
    QStackedWidget *m_screens = nullptr;
    NavBar *m_rail = nullptr;
    NavBar *m_bottom = nullptr;
    UpdateBanner *m_banner;
    QHBoxLayout *m_bannerRow;
    QHBoxLayout *m_mainBannerRow = nullptr;
    bool m_firstShow = true;
    bool m_updateSeen = false;
    std::optional<QString> m_lastUpdate;
    int m_bannersShown = 0;
};
