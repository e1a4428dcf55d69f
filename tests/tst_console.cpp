// Command texts, the 8-bit code page and the log's entry texts.
#include "console/codepage.h"
#include "console/logentry.h"
#include "console/commands.h"
#include "console/trafficlog.h"
#include "ui/Unit1.h"

#include <QTest>

using commands::RelaySetting;

// Checks the text helpers of the console as pure input and output, with no port or window
// involved. The data-driven cases pair a slot ending in _data, which fills a table, with the slot
// of the same name, which Qt Test runs once per row. The other slots check fixed values directly,
// and no state passes between cases. The metatype declaration lets the enum travel through such a
// table.
Q_DECLARE_METATYPE(commands::RelaySetting)

class ConsoleTest : public QObject
{
    Q_OBJECT

private slots:
    void relayCommands_data()
    {
        QTest::addColumn<RelaySetting>("setting");
        QTest::addColumn<QChar>("letter");
        QTest::addColumn<bool>("checked");
        QTest::addColumn<QString>("command");
        // Output commands put the sign before the letter, Logic commands a digit: checked gives
        // "+A" or "1S", unchecked "-A" or "0S". The plain literals are stored as QString, matching
        // the column's type.
        QTest::newRow("A on") << RelaySetting::Output << QChar('A') << true << "+A";
        QTest::newRow("A off") << RelaySetting::Output << QChar('A') << false << "-A";
        QTest::newRow("C on") << RelaySetting::Output << QChar('C') << true << "+C";
        QTest::newRow("S positive") << RelaySetting::Logic << QChar('S') << true << "1S";
        QTest::newRow("S negative") << RelaySetting::Logic << QChar('S') << false << "0S";
        QTest::newRow("I negative") << RelaySetting::Logic << QChar('I') << false << "0I";
    }

    void relayCommands()
    {
        QFETCH(RelaySetting, setting);
        QFETCH(QChar, letter);
        QFETCH(bool, checked);
        QFETCH(QString, command);
        QCOMPARE(commands::relayCommand(setting, letter, checked), command);
    }

    void onlyNineteenRelaysExist()
    {
        // A to S is 83 - 65 + 1 = 19 letters; T is the first one past the range, and lower case
        // does not count.
        QVERIFY(commands::isRelayLetter(QChar('A')));
        QVERIFY(commands::isRelayLetter(QChar('S')));
        QVERIFY(!commands::isRelayLetter(QChar('T')));
        QVERIFY(!commands::isRelayLetter(QChar('a')));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument,
                                 commands::relayCommand(RelaySetting::Output, QChar('T'), true));
    }

    void boardCommands()
    {
        QCOMPARE(commands::kFactoryReset, QStringLiteral("@X"));
        QCOMPARE(commands::kReinitialize, QStringLiteral("@Z"));
    }

    void typedTextBecomesOneBytePerCharacter_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("ascii") << "+A-B" << QByteArray("+A-B");
        QTest::newRow("c cedilla") << "ç" << QByteArray("\xE7");
        // The euro sign and curly quotes sit in 0x80 to 0x9F, which Latin-1 leaves to control
        // characters, so a plain Latin-1 conversion would fail these rows.
        QTest::newRow("euro") << "€" << QByteArray("\x80");
        QTest::newRow("curly quotes") << "“x”" << QByteArray("\x93x\x94");
        QTest::newRow("han") << "a中b" << QByteArray("a?b");
        // This character takes two UTF-16 units in a QString, yet must give a single question
        // mark.
        QTest::newRow("outside the plane") << "😀" << QByteArray("?");
        QTest::newRow("lone surrogate") << QString(QChar(0xD800)) << QByteArray("?");
        // Built with an explicit length, because a "\0" literal would be read as an empty array.
        QTest::newRow("zero") << QString(QChar(0)) << QByteArray(1, '\0');
        QTest::newRow("empty") << "" << QByteArray();
    }

    void typedTextBecomesOneBytePerCharacter()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QCOMPARE(codepage::toBytes(text), bytes);
    }

    void everyByteSurvivesTheRoundTrip()
    {
        QByteArray all;
        for (int b = 0; b < 256; ++b)
            all.append(char(b));
        const QString text = codepage::fromBytes(all);
        QCOMPARE(text.size(), 256);
        QCOMPARE(codepage::toBytes(text), all);
        QCOMPARE(text[0xE7], QChar(u'ç'));
        QCOMPARE(text[0x80], QChar(u'€'));
        QCOMPARE(text[0x81], QChar(0x81)); // unassigned in the code page, kept
        QCOMPARE(text[0], QChar(0));
    }

    void defaultErrorTextEndsInAFullStop_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("ends in a letter") << "Port gone" << "Port gone.";
        QTest::newRow("ends in a digit") << "Error 5" << "Error 5.";
        QTest::newRow("already a stop")
            << "Output buffer is full. Please check comm status."
            << "Output buffer is full. Please check comm status.";
        // The last character's code decides: "5" (0x35) sorts after "." (0x2E) and gains a stop,
        // while "!" (0x21) and ")" (0x29) sort before it and gain none.
        QTest::newRow("sorts before the stop") << "Really!" << "Really!";
        QTest::newRow("bracket") << "code (5)" << "code (5)";
        QTest::newRow("empty") << "" << "";
    }

    void defaultErrorTextEndsInAFullStop()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(defaultErrorText(message), shown);
    }

    void entryTexts()
    {
        QCOMPARE(logentry::sent("+A"), QStringLiteral("[>] +A"));
        QCOMPARE(logentry::typed(""), QStringLiteral("> "));
        QCOMPARE(logentry::received(""), QStringLiteral("[<] "));
        // A null character is shown as the visible symbol U+2400, and the text after it is kept.
        QCOMPARE(logentry::displayed(QStringLiteral("a") + QChar(0) + "b"),
                 QStringLiteral("a") + QChar(0x2400) + "b");
    }
};

QTEST_GUILESS_MAIN(ConsoleTest)
#include "tst_console.moc"
