#pragma once

#include "features/mtproto/mt_proxy_model.h"

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <functional>

class QoviScope;
class ClampedLabel;
class HoverTap;

// The explanatory banner over the list: an information symbol and one sentence, tinted gold.
class MtInfoBanner : public QWidget {
    Q_OBJECT
public:
    explicit MtInfoBanner(QWidget *parent = nullptr);
    QString text() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ClampedLabel *m_text;
};

// One proxy: the country badge, the name and the "Включить" button (the only part that reacts).
class MtProxyRow : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal kHoverScale = 1.03;

    MtProxyRow(const MtProxy &proxy, std::function<void()> action, QWidget *parent = nullptr);

    const MtProxy &proxy() const { return m_proxy; }
    HoverTap *button() const { return m_button; }
    ClampedLabel *nameLabel() const { return m_name; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    MtProxy m_proxy;
    ClampedLabel *m_name;
    HoverTap *m_button;
};

// Screen 2: the built-in Telegram proxies, each handed to the Telegram client by a tap.
class MtprotoScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRowStaggerMs = 55;
    static constexpr int kRowEntranceMs = 280;
    static constexpr int kSnackMs = 2000;

    explicit MtprotoScreen(QoviScope &scope, QWidget *parent = nullptr);

    const QList<MtProxyRow *> &rows() const { return m_rows; }
    QWidget *list() const { return m_list; }

private:
    // Opens the entry's link and reports the outcome over `place`'s window, unless `place` is
    // gone by then.
    QCoro::Task<> _open(QPointer<QWidget> place, MtProxy proxy);
    QPointer<QoviScope> m_scope;
    QWidget *m_list;
    QList<MtProxyRow *> m_rows;
};
