#pragma once

#include <QString>
#include <QWidget>

class QVariantAnimation;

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
