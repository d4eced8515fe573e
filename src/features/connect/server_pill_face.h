#pragma once

#include <QString>
#include <QWidget>

struct QoviNode;

// The selected server: the country code on the accent square, "Сервер" over the name, the
// latency and a chevron.
class ServerPillFace : public QWidget {
public:
    static constexpr int kHeight = 66;

    explicit ServerPillFace(QWidget *parent);

    void set(const QoviNode &node);
    QString pingText() const { return m_ping; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_code;
    QString m_name;
    QString m_ping;
};
