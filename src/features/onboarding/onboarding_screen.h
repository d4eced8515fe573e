#pragma once

#include "widgets/hover_tap.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QoviScope;

// One of the two large buttons of the welcome page: icon and bold label centred; primary on the
// gold gradient, plain on a translucent surface.
class BigButton : public HoverTap {
    Q_OBJECT
public:
    BigButton(const QString &label, const QString &icon, bool primary, std::function<void()> onTap, QWidget *parent = nullptr);
    QString label() const { return m_label; }
    bool primary() const { return m_primary; }

private:
    QString m_label;
    bool m_primary;
};

// The welcome page shown while no profile is loaded: logo, product word, three feature lines and
// the two ways in, importing a subscription or trying the demo.
class QSpacerItem;
class QVBoxLayout;

class OnboardingScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxWidth = 440;
    // Below this height the column closes up its gaps so that both buttons stay in view.
    static constexpr int kFullHeight = 600;

    explicit OnboardingScreen(QoviScope &scope, QWidget *parent = nullptr);

    BigButton *importButton() const { return m_import; }
    BigButton *demoButton() const { return m_demo; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    static constexpr int kMargin = 24;

    QPointer<QoviScope> m_scope;
    QVBoxLayout *m_column;
    QList<std::pair<QSpacerItem *, int>> m_gaps;
    bool m_compact = false;
    BigButton *m_import;
    BigButton *m_demo;
};
