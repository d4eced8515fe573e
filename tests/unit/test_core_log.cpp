// The core's output as it reaches its log file: colour sequences out, the text whole, however the
// output is cut into pieces.
#include "data/tunnel/core_log.h"

#include <QtTest>

// Each row lists the pieces in the order they arrive and the text that must be left once they are
// cleaned and joined.
class TestCoreLog : public QObject {
    Q_OBJECT
private slots:
    void clean_data()
    {
        QTest::addColumn<QStringList>("pieces");
        QTest::addColumn<QString>("expected");
        const QString esc = QStringLiteral("\x1b");
        QTest::newRow("a coloured level and a coloured id, as the core writes them")
            << QStringList{esc + QStringLiteral("[31mERROR") + esc + QStringLiteral("[0m[0000] [") + esc +
                           QStringLiteral("[38;5;82m1392450370") + esc + QStringLiteral("[0m 0ms] dial: refused\n")}
            << QStringLiteral("ERROR[0000] [1392450370 0ms] dial: refused\n");
        QTest::newRow("a sequence cut after its escape")
            << QStringList{QStringLiteral("a") + esc, QStringLiteral("[31mb")} << QStringLiteral("ab");
        // ESC[38;5 ends the first piece and ;82m opens the second, so neither is a whole sequence
        // by itself, and their digits must not leak out as text.
        QTest::newRow("a sequence cut inside its parameters")
            << QStringList{QStringLiteral("a") + esc + QStringLiteral("[38;5"), QStringLiteral(";82mb"), QStringLiteral("c")}
            << QStringLiteral("abc");
        QTest::newRow("plain text and brackets stay")
            << QStringList{QStringLiteral("[0000] готов [ok]\n")} << QStringLiteral("[0000] готов [ok]\n");
        QTest::newRow("an escape that starts no sequence stays")
            << QStringList{esc + QStringLiteral("x")} << esc + QStringLiteral("x");
    }
    void clean()
    {
        QFETCH(QStringList, pieces);
        QFETCH(QString, expected);
        // One object cleans all pieces of a row, because a sequence left open by one piece has to
        // be remembered until the next; a new object per piece would let [31m through in the cut
        // rows.
        CoreLogText text;
        QString out;
        for (const QString &piece : pieces)
            out += text.clean(piece);
        QCOMPARE(out, expected);
    }
};

QTEST_GUILESS_MAIN(TestCoreLog)
#include "test_core_log.moc"
