#pragma once

#include "widgets/hover_tap.h"
#include "widgets/theme/qovi_theme.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QMargins>
#include <QPointer>
#include <QTransform>
#include <QWidget>

#include <functional>

class QLabel;
class SpinnerTurn;

// A rounded container: `surface` at 0.55 with a `line` border, `padding` around `child`.
class QoviCard : public QFrame {
    Q_OBJECT
public:
    static constexpr qreal kRadius = QoviRadius::card;

    QoviCard(QWidget *child, QMargins padding, QWidget *parent = nullptr);
    QoviCard(QWidget *child, int padding, QWidget *parent = nullptr)
        : QoviCard(child, QMargins(padding, padding, padding, padding), parent)
    {
    }

    // Paints the card's fill and border into `rect`; shared with the tiles.
    static void paintBox(QPainter &painter, const QRectF &rect, qreal radius = kRadius);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The face of a button: fill, border, icon or spinner, and a caption that shrinks to fit.
class QoviButtonFace : public QWidget {
    Q_OBJECT
public:
    QoviButtonFace(QString label, QString icon, bool primary, QWidget *parent = nullptr);

    void setBusy(bool busy);
    bool busy() const { return m_busy; }
    void setLabel(const QString &label);
    QString label() const { return m_label; }
    bool spinning() const;
    QColor foreground() const;
    // How far the caption is scaled down to fit (1 when it fits).
    qreal captionScale() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int iconSlot() const;
    // Centres the content (icon slot and caption) and shrinks it to fit.
    QTransform contentTransform() const;
    // The part of the face a turn of the spinner repaints.
    QRect spinnerArea() const;

    QString m_label;
    QString m_icon;
    bool m_primary;
    bool m_busy = false;
    SpinnerTurn *m_spinner;
};

// A button: icon (or a spinner while busy) and a one-line caption; a HoverTap at 1.03 whose
// action is `onTap`, with no action while busy.
class QoviButton : public HoverTap {
    Q_OBJECT
public:
    static constexpr qreal kHoverScale = 1.03;

    QoviButton(const QString &label, const QString &icon, std::function<void()> onTap = {}, bool busy = false,
               bool primary = false, QWidget *parent = nullptr);

    void setBusy(bool busy);
    bool busy() const { return m_face->busy(); }
    // Relabels the button in place, so a tap may change its own caption safely.
    void setLabel(const QString &label);
    QString label() const { return m_face->label(); }
    void setAction(std::function<void()> onTap);
    QoviButtonFace *face() const { return m_face; }

private:
    void applyAction();

    QoviButtonFace *m_face;
    std::function<void()> m_action;
};

// A page title in headline medium over a subtitle in body medium; `trailing` sits at the right
// when the header is 480 or wider, else under the titles.
class PageHeader : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBesideWidth = 480;

    PageHeader(const QString &title, const QString &subtitle, QWidget *trailing = nullptr, QWidget *parent = nullptr);

    bool trailingBeside() const { return m_beside; }
    QWidget *trailing() const { return m_trailing; }
    QLabel *titleLabel() const { return m_title; }
    QLabel *subtitleLabel() const { return m_subtitle; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void arrange(int width);

    QLabel *m_title;
    QLabel *m_subtitle;
    QWidget *m_column;
    QPointer<QWidget> m_trailing;
    QBoxLayout *m_row;
    bool m_beside = true;
};

// A row of buttons under cards. A button's face rests inside it by the room its hover growth takes,
// so the row reaches out by that much at either end and the faces line up with the cards' edges.
class FaceRow : public QHBoxLayout {
public:
    using QHBoxLayout::QHBoxLayout;
    void setGeometry(const QRect &rect) override;
};

// A label in one of the theme's text roles.
QLabel *qoviLabel(const QString &text, TextRole role, QWidget *parent = nullptr);
// The same, wrapping onto further lines, with the one-letter words bound to the next word.
QLabel *wrappingLabel(const QString &text, TextRole role, QWidget *parent = nullptr);

// Keeps `page`'s layout to a centred column at most QoviMetrics::columnWidth wide: beyond that
// width its side margins grow, so labels and controls stay together. `margins` are the least
// margins, and all of them while the page is narrower. Every screen keeps to this one column, so
// that moving between them nothing jumps sideways.
void keepToColumn(QWidget *page, QMargins margins);
// The page under `screen` kept to the column (nullptr if none), and the column's rect in it.
QWidget *columnPage(QWidget *screen);
QRect columnRect(const QWidget *page);
