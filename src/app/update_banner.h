#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QLabel;

// The banner that announces a new client version, with "Обновить" and a dismiss button.
class UpdateBanner : public QWidget {
    Q_OBJECT
public:
    UpdateBanner(std::function<void()> onUpdate, QWidget *parent = nullptr);

    void present(const QString &version);
    QString text() const;

signals:
    // The banner went away while one of its buttons had the focus.
    void closedWithFocus();

protected:
    void hideEvent(QHideEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *m_text;
};
