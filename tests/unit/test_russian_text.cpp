/*
 * Checks the Russian text helpers: the noun form chosen for a number, and the characters that keep
 * short words and lists from being split across lines. Expected strings are compared exactly, and
 * Qt's own line boundary finder then confirms that the unwanted breaks are gone. The table rows
 * feed the test function of the same name.
 */
#include "core/russian_text.h"

#include <QTest>
#include <QTextBoundaryFinder>

namespace {

QString u(const char *text) { return QString::fromUtf8(text); }

// Where a line may break inside `text`, not counting its ends.
QList<qsizetype> lineBreaks(const QString &text)
{
    QList<qsizetype> breaks;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, text);
    // toNextBoundary gives -1 when no boundary is left, which ends the loop, as does the boundary
    // at the end of the text. Empty text yields no breaks.
    for (qsizetype at = finder.toNextBoundary(); at > 0 && at < text.size(); at = finder.toNextBoundary())
        breaks << at;
    return breaks;
}

} // namespace

class TestRussianText : public QObject {
    Q_OBJECT
private slots:
    void counts_data()
    {
        QTest::addColumn<qint64>("n");
        QTest::addColumn<QString>("expected");
        QTest::newRow("0") << qint64(0) << u("0 узлов");
        QTest::newRow("1") << qint64(1) << u("1 узел");
        QTest::newRow("2") << qint64(2) << u("2 узла");
        QTest::newRow("4") << qint64(4) << u("4 узла");
        QTest::newRow("5") << qint64(5) << u("5 узлов");
        // 11 to 14 take the third form although 1 and 2 to 4 do not, so the last digit alone can't
        // decide.
        QTest::newRow("11") << qint64(11) << u("11 узлов");
        QTest::newRow("12") << qint64(12) << u("12 узлов");
        QTest::newRow("14") << qint64(14) << u("14 узлов");
        QTest::newRow("21") << qint64(21) << u("21 узел");
        QTest::newRow("22") << qint64(22) << u("22 узла");
        QTest::newRow("25") << qint64(25) << u("25 узлов");
        QTest::newRow("101") << qint64(101) << u("101 узел");
        // The last two digits count: 111 ends in 11 and takes the third form, while 101 ends in 01
        // and takes the first.
        QTest::newRow("111") << qint64(111) << u("111 узлов");
        QTest::newRow("1004") << qint64(1004) << u("1004 узла");
        QTest::newRow("10000") << qint64(10000) << u("10000 узлов");
    }
    void counts()
    {
        QFETCH(qint64, n);
        QFETCH(QString, expected);
        QCOMPARE(RussianText::count(n, u("узел"), u("узла"), u("узлов")), expected);
    }

    void shortWordsBound_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("preposition") << u("Сворачивать в трей") << u("Сворачивать в\u00A0трей");
        // The blank bound after "и" must still count as the start of the next word, or "к" would
        // stay loose.
        QTest::newRow("several in a row") << u("В дом и к нам") << u("В\u00A0дом и\u00A0к\u00A0нам");
        QTest::newRow("all seven") << u("в к с и а о у конец") << u("в\u00A0к\u00A0с\u00A0и\u00A0а\u00A0о\u00A0у\u00A0конец");
        QTest::newRow("after a bracket and a quote") << u("(и так) «с ним»") << u("(и\u00A0так) «с\u00A0ним»");
        QTest::newRow("inside words untouched") << u("вход ква сова") << u("вход ква сова");
        // No blank follows the last word, so there is nothing to replace.
        QTest::newRow("at the end untouched") << u("раз и") << u("раз и");
        QTest::newRow("other letters untouched") << u("я тут, a b") << u("я тут, a b");
        QTest::newRow("empty") << QString() << QString();
    }
    void shortWordsBound()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(RussianText::bindShortWords(text), expected);
        // A line may no longer break after the bound word.
        const QString bound = RussianText::bindShortWords(text);
        // Takes the last word before each break, splitting at plain blanks only, so a bound pair
        // counts as one word. "Сворачивать в трей" now breaks only after its first word, 11
        // letters long; unbound, it would also break after the single letter "в" and fail.
        for (const qsizetype at : lineBreaks(bound)) {
            const QString before = bound.left(at).trimmed();
            const qsizetype lastBlank = before.lastIndexOf(QLatin1Char(' '));
            // The length check comes first, so back() is never called on an empty string.
            QVERIFY2(before.mid(lastBlank + 1).size() != 1 || !u("вксиаоуВКСИАОУ").contains(before.back()),
                     qPrintable(before));
        }
    }

    void listKeptWhole()
    {
        const QString list = QStringLiteral("vless/vmess/trojan/ss/hysteria2/tuic");
        // The plain list must have breaks, or finding none in the next check would prove nothing.
        QVERIFY(!lineBreaks(list).isEmpty());
        QVERIFY(lineBreaks(RussianText::unbroken(list)).isEmpty());
        // U+2060 is the invisible word joiner; taking it out must give back the exact list, so
        // nothing else was changed.
        QCOMPARE(RussianText::unbroken(list).remove(QChar(0x2060)), list);
        QVERIFY(lineBreaks(RussianText::unbroken(QStringLiteral("sing-box"))).isEmpty());
    }
};

QTEST_MAIN(TestRussianText)
#include "test_russian_text.moc"
