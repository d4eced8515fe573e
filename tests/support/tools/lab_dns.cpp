// A resolver of the test network: `lab_dns --listen ADDR:PORT [--answer NAME=IPV4]...`.
// Answers A questions for the names given, NXDOMAIN for other names (an empty answer for other
// types of a known name), over UDP. Every question is logged on standard output as
// "CALLER<TAB>NAME<TAB>TYPE", so a test sees who asked a resolver, and for what.

#include <QCoreApplication>
#include <QHostAddress>
#include <QMap>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include <cstdio>

namespace {

QMap<QByteArray, quint32> g_answers; // lower-case name -> IPv4

// The question's name and where the question ends, or an empty name.
QByteArray questionName(const QByteArray &packet, qsizetype &end)
{
    QByteArray name;
    qsizetype at = 12;
    while (at < packet.size()) {
        const int length = quint8(packet[at]);
        if (length == 0) {
            end = at + 1;
            return name;
        }
        if (length > 63 || at + 1 + length > packet.size())
            break;
        if (!name.isEmpty())
            name += '.';
        name += packet.mid(at + 1, length).toLower();
        at += 1 + length;
    }
    return {};
}

QByteArray answer(const QByteArray &query, QString &logged)
{
    qsizetype end = 0;
    const QByteArray name = questionName(query, end);
    if (name.isEmpty() || end + 4 > query.size())
        return {};
    const quint16 type = quint16(quint8(query[end]) << 8 | quint8(query[end + 1]));
    logged = QString::fromLatin1(name) + QLatin1Char('\t') + QString::number(type);
    const bool known = g_answers.contains(name);
    const bool withAddress = known && type == 1;
    QByteArray reply = query.left(end + 4);
    reply[2] = char(0x81); // a response, recursion desired kept
    reply[3] = char(known ? 0x80 : 0x83); // recursion available; NXDOMAIN for unknown names
    reply[6] = 0;
    reply[7] = char(withAddress ? 1 : 0); // answers
    reply[8] = reply[9] = reply[10] = reply[11] = 0;
    if (withAddress) {
        const quint32 ip = g_answers.value(name);
        reply += QByteArray("\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04", 12);
        for (int shift = 24; shift >= 0; shift -= 8)
            reply += char((ip >> shift) & 0xff);
    }
    return reply;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    QString listen;
    for (qsizetype i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--listen"))
            listen = args[i + 1];
        else if (args[i] == QLatin1String("--answer"))
            g_answers.insert(args[i + 1].section(QLatin1Char('='), 0, 0).toLower().toLatin1(),
                             QHostAddress(args[i + 1].section(QLatin1Char('='), 1)).toIPv4Address());
    }
    const qsizetype colon = listen.lastIndexOf(QLatin1Char(':'));
    QUdpSocket socket;
    if (colon < 0 || !socket.bind(QHostAddress(listen.left(colon)), quint16(listen.mid(colon + 1).toUInt()))) {
        std::fprintf(stderr, "usage: lab_dns --listen ADDR:PORT [--answer NAME=IPV4]... (%s)\n", qPrintable(socket.errorString()));
        return 2;
    }
    QObject::connect(&socket, &QUdpSocket::readyRead, &socket, [&socket] {
        while (socket.hasPendingDatagrams()) {
            const QNetworkDatagram query = socket.receiveDatagram();
            QString logged;
            const QByteArray reply = answer(query.data(), logged);
            if (reply.isEmpty())
                continue;
            QHostAddress caller = query.senderAddress();
            bool v4 = false;
            const quint32 mapped = caller.toIPv4Address(&v4);
            std::printf("%s\t%s\n", qPrintable(v4 ? QHostAddress(mapped).toString() : caller.toString()), qPrintable(logged));
            std::fflush(stdout);
            socket.writeDatagram(query.makeReply(reply));
        }
    });
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
