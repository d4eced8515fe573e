#pragma once

#include "features/profile/profile_state_model.h"

#include <QDateTime>
#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

class QoviScope;
class QoviButton;
class QLabel;
class HoverTap;
class ElidedLabel;
class TintBox;
class FitLabel;

// One figure card of the Profile screen: icon, value (shrunk to fit), caption.
class Metric : public QWidget {
    Q_OBJECT
public:
    Metric(QString icon, QColor color, QWidget *parent = nullptr);
    void set(const QString &value, const QString &caption);
    QString value() const;
    QString caption() const;
    // The caption as drawn at the card's width.
    QString shownCaption() const;

private:
    FitLabel *m_value;
    ElidedLabel *m_caption;
};

// The Profile screen: plan, validity, traffic, days left and the link of the subscription, with
// refresh, import of another one and sign-out.
class ProfileScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCopiedSnackMs = 2000;

    explicit ProfileScreen(QoviScope &scope, QWidget *parent = nullptr);

    // dd.MM.yyyy, day and month padded to two digits, the year unpadded.
    static QString dateText(const QDateTime &date);
    static QString validityText(const ProfileState &state);
    static QString trafficValue(const ProfileState &state);
    static QString trafficCaption(const ProfileState &state);
    static QString daysValue(const ProfileState &state);

    QoviButton *refreshButton() const { return m_refresh; }
    HoverTap *copyButton() const { return m_copy; }
    QoviButton *importButton() const { return m_import; }
    QoviButton *signOutButton() const { return m_signOut; }
    QString nameText() const;
    QString validityShown() const;
    bool planShown() const;
    QString planText() const;
    Metric *trafficMetric() const { return m_traffic; }
    Metric *daysMetric() const { return m_days; }
    QString linkText() const;

    void copyLink();
    // "Выйти": asks first; a yes ends the connection, then forgets the profile.
    QCoro::Task<> confirmSignOut();

private:
    void rebuild(const ProfileState &state);

    QPointer<QoviScope> m_scope;
    QoviButton *m_refresh;
    ElidedLabel *m_name;
    ElidedLabel *m_validity;
    TintBox *m_plan;
    QLabel *m_planText;
    Metric *m_traffic;
    Metric *m_days;
    ElidedLabel *m_link;
    HoverTap *m_copy;
    QoviButton *m_import;
    QoviButton *m_signOut;
};
