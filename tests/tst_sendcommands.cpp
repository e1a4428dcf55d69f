// corvanti-send's commands as written: what each sends, and every refusal
// with what it says is valid.
#include "send/sendcommands.h"

#include <QTest>

using namespace sendcommands;

namespace {

// A parsed sequence in one line: each command's bytes in hex, a pause as
// "wait N".
QStringList digest(const QList<Command> &commands)
{
    // Pauses come out in whole milliseconds, so "wait:2s" reads "wait 2000". Order is kept, which
    // lets one string list check bytes and pauses together.
    QStringList words;
    for (const Command &command : commands)
        words << (command.isPause() ? QStringLiteral("wait %1").arg(command.pause.count())
                                    : QString::fromLatin1(command.bytes.toHex()));
    return words;
}

} // namespace

// Qt Test finds the private slots by name and runs each one once per row of the slot with the same
// name plus _data. Column names there must match the QFETCH names, and the types must match too.
class SendCommandsTest : public QObject
{
    Q_OBJECT

private slots:
    void accepted_data()
    {
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<QStringList>("sent");
        QTest::newRow("relay on, off") << QStringList{"+A", "-A"} << QStringList{"2b41", "2d41"};
        QTest::newRow("first and last relay") << QStringList{"+A", "+S", "-S"} << QStringList{"2b41", "2b53", "2d53"};
        QTest::newRow("logic") << QStringList{"1A", "0S"} << QStringList{"3141", "3053"};
        QTest::newRow("board-wide") << QStringList{"@X", "@Z"} << QStringList{"4058", "405a"};
        QTest::newRow("pulse") << QStringList{"+A", "wait:2s", "-A"} << QStringList{"2b41", "wait 2000", "2d41"};
        QTest::newRow("text") << QStringList{"text:+A-B"} << QStringList{"2b412d42"};
        QTest::newRow("text with spaces") << QStringList{"text:a b"} << QStringList{"612062"};
        // One byte per character in Windows-1252: ç is e7, ã is e3 and € is 80, where UTF-8 would
        // give two or three bytes each.
        QTest::newRow("text in the code page") << QStringList{"text:ação€"} << QStringList{"61e7e36f80"};
        // Only the first prefix counts: after "text:" the rest is data, so "wait:1s" goes out as
        // seven bytes and makes no pause.
        QTest::newRow("text that looks like a command") << QStringList{"text:wait:1s"} << QStringList{"776169743a3173"};
        QTest::newRow("text of the longest") << QStringList{"text:" + QString(kLongestText, 'x')}
                                             << QStringList{QString::fromLatin1(QByteArray(kLongestText, 'x').toHex())};
    }
    void accepted()
    {
        QFETCH(QStringList, words);
        QFETCH(QStringList, sent);
        const Parsed parsed = parseWords(words);
        // The error is compared first, so that a refused row fails showing its message rather than
        // a list difference.
        QCOMPARE(parsed.error, QString());
        QCOMPARE(digest(parsed.commands), sent);
        // Indexing by word is in range only because the digest matched above and each row has as
        // many entries in "sent" as in "words". A new row must keep one command per word.
        for (qsizetype i = 0; i < words.size(); ++i)
            QCOMPARE(parsed.commands[i].given, words[i]);
    }

    // The message names the command's place and says what is valid.
    void refused_data()
    {
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<QString>("says");
        // Places count from 1, and the valid "+A" before the bad word counts too, hence "command
        // 2".
        QTest::newRow("lower-case letter") << QStringList{"+A", "+a"} << "command 2: \"+a\": relay letters are upper-case, A to S: +A";
        QTest::newRow("lower-case logic") << QStringList{"1s"} << "relay letters are upper-case, A to S: 1S";
        QTest::newRow("past S") << QStringList{"+T"} << "command 1: \"+T\": there is no relay T; the relays are A to S";
        QTest::newRow("digit for a letter") << QStringList{"+1"} << "there is no relay 1";
        QTest::newRow("other board-wide") << QStringList{"@Y"} << "the board-wide commands are @X (factory reset) and @Z";
        QTest::newRow("lower-case board-wide") << QStringList{"@x"} << "the board-wide commands are @X";
        QTest::newRow("unknown") << QStringList{"on"} << "\"on\" is not a command: the commands are +A..+S";
        QTest::newRow("three characters") << QStringList{"+AB"} << "is not a command: the commands are +A..+S";
        QTest::newRow("one character") << QStringList{"+"} << "is not a command";
        QTest::newRow("empty") << QStringList{""} << "an empty command: the commands are";
        QTest::newRow("wait without unit") << QStringList{"wait:500"} << "\"wait:500\": a pause is wait:DURATION, DURATION as 500ms, 2s";
        QTest::newRow("wait negative") << QStringList{"wait:-1s"} << "a pause is wait:DURATION";
        QTest::newRow("wait empty") << QStringList{"wait:"} << "a pause is wait:DURATION";
        // 25h is 90,000,000 ms, over the limit of 86,400,000.
        QTest::newRow("wait past a day") << QStringList{"wait:25h"} << "up to 24h";
        // Half a millisecond is refused, not rounded to 0 or 1.
        QTest::newRow("wait below a millisecond") << QStringList{"wait:0.5ms"} << "to the millisecond";
        QTest::newRow("Wait capitalised") << QStringList{"Wait:1s"} << "is not a command";
        QTest::newRow("empty text") << QStringList{"text:"} << "\"text:\" sends nothing";
        QTest::newRow("text outside the code page") << QStringList{"text:aĀ"} << "U+0100 is not in the Windows-1252 code page";
        // QString holds this character as two UTF-16 units, a surrogate pair; the message has to
        // name the one code point, not either half.
        QTest::newRow("text outside the plane") << QStringList{"text:😀"} << "U+1F600 is not in the Windows-1252";
        // The length follows kLongestText but the message spells out 2048, so changing the
        // constant means changing this row.
        QTest::newRow("text too long") << QStringList{"text:" + QString(kLongestText + 1, 'x')} << "at most 2048 go out at once";
        QTest::newRow("an option after PORT") << QStringList{"+A", "--json"} << "command 2: \"--json\": options go before PORT";
    }
    void refused()
    {
        QFETCH(QStringList, words);
        QFETCH(QString, says);
        const Parsed parsed = parseWords(words);
        // A row may give just part of the message, so this looks for it anywhere in the text; on
        // failure the whole message is printed.
        QVERIFY2(parsed.error.contains(says), qPrintable(parsed.error));
        // A refusal is all or nothing: in the first row the valid "+A" must not be handed back
        // either.
        QVERIFY(parsed.commands.isEmpty());
    }

    void durations_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("ms"); // -1: refused
        QTest::newRow("ms") << "500ms" << qint64(500);
        // Zero is a valid duration, which is why a refusal is marked -1 and not 0.
        QTest::newRow("zero") << "0ms" << qint64(0);
        QTest::newRow("s") << "2s" << qint64(2000);
        QTest::newRow("fraction of s") << "1.5s" << qint64(1500);
        // Decimals are fine as long as the result is whole milliseconds: 0.001s is exactly 1,
        // while 1.0001s below would be 1000.1.
        QTest::newRow("thousandths of s") << "0.001s" << qint64(1);
        QTest::newRow("min") << "1min" << qint64(60000);
        // The limit itself is accepted; the next row is one millisecond more and refused.
        QTest::newRow("h") << "24h" << qint64(86'400'000);
        QTest::newRow("past 24h") << "86400001ms" << qint64(-1);
        QTest::newRow("fraction of ms") << "1.5ms" << qint64(-1);
        QTest::newRow("four decimals") << "1.0001s" << qint64(-1);
        QTest::newRow("no unit") << "5" << qint64(-1);
        QTest::newRow("space") << "5 s" << qint64(-1);
        QTest::newRow("upper-case unit") << "5S" << qint64(-1);
        QTest::newRow("bare dot") << ".5s" << qint64(-1);
        // About 3.6e15 ms, far beyond 32 bits: a product cut short there could pass for a valid
        // duration.
        QTest::newRow("huge") << "999999999h" << qint64(-1);
    }
    void durations()
    {
        QFETCH(QString, text);
        QFETCH(qint64, ms);
        const std::optional<std::chrono::milliseconds> parsed = parseDuration(text);
        QCOMPARE(parsed ? parsed->count() : -1, ms);
    }

    void scripts_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("sent");
        // Empty means the script parses; otherwise it is how the message must begin.
        QTest::addColumn<QString>("error");
        QTest::newRow("a line") << "+A wait:1s -A\n" << QStringList{"2b41", "wait 1000", "2d41"} << "";
        QTest::newRow("lines, tabs, blank lines, CR LF")
            << "+A\r\n\n\t-A  \r\n@X" << QStringList{"2b41", "2d41", "4058"} << "";
        // A # opens a comment where a word would start, whether at the line's beginning or after a
        // space.
        QTest::newRow("comments") << "# a pulse\n+A # on\n#-A\n  -B" << QStringList{"2b41", "2d42"} << "";
        QTest::newRow("# inside a word") << "+A\n-B#off" << QStringList{} << "line 2: \"-B#off\" is not a command";
        // The # and both trailing spaces are sent (23, then 2020 at the end); the line end is not,
        // and the next line is read as commands again.
        QTest::newRow("text takes the rest of its line")
            << "+A text:a b # c  \n-A" << QStringList{"2b41", "612062202320632020", "2d41"}
            << "";
        QTest::newRow("error's line") << "+A\n\n+Z\n" << QStringList{} << "line 3: \"+Z\": there is no relay Z";
        // A script without commands is no error; it gives an empty list.
        QTest::newRow("nothing") << "# only\n\n" << QStringList{} << "";
    }
    void scripts()
    {
        QFETCH(QString, script);
        QFETCH(QStringList, sent);
        QFETCH(QString, error);
        const Parsed parsed = parseScript(script);
        if (!error.isEmpty()) {
            // Stricter than the check for words: the message has to open with the line number.
            QVERIFY2(parsed.error.startsWith(error), qPrintable(parsed.error));
            QVERIFY(parsed.commands.isEmpty());
            // Without this return, a row expecting an error would go on to fail the empty-error
            // check below.
            return;
        }
        QCOMPARE(parsed.error, QString());
        QCOMPARE(digest(parsed.commands), sent);
    }
};

// Runs the slots under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(SendCommandsTest)
#include "tst_sendcommands.moc"
