#pragma once

#include "widgets/navigation.h"

#include <QList>
#include <QWidget>

#include <functional>

class HoverTap;
class NavButtonFace;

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
