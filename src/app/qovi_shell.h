#pragma once

#include "widgets/navigation.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class NavBar;
class QoviScope;
class QStackedWidget;
class QStackedLayout;
class QHBoxLayout;
class UpdateBanner;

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
    // Focus, with its ring, on the first control of the screen shown (or of the navigation when
    // the screen has none): where it goes when the control that had it went away.
    void focusHome();
    int bannersShown() const { return m_bannersShown; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuild();
    void buildMain();
    void applyLayout(int width);
    void applyIndex(int index);
    // Builds screen `index` into its place in the stack unless it is there already.
    void ensureScreen(int index);
    void followUpdate(const std::optional<QString> &available);
    void placeBanner();
    void tellBannerRoom(bool shown);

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
