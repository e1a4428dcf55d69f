// Text from outside (devices, other users, the system) made safe to print.
#include "console/terminaltext.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QList>
#include <QTest>

// Table-driven checks of the functions that make outside text printable. Each slot ending in _data
// fills a table, and Qt Test then runs the slot of the same name once per row, so a new case is
// normally just a new row. The byte and the QString forms of escaped() are checked separately,
// then decoded(), which replaces bad bytes but escapes nothing, and printableJson(), whose output
// must still parse to the same document. No state passes from one test to the next.
class TerminalTextTest : public QObject
{
    Q_OBJECT

private slots:
    void bytes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("shown");
        // Plain text of real devices and of every script passes unchanged.
        QTest::newRow("ascii") << QByteArray("FT232R USB UART") << QStringLiteral("FT232R USB UART");
        QTest::newRow("accents") << QByteArray("Placa de relés Ação") << QStringLiteral("Placa de relés Ação");
        QTest::newRow("cyrillic") << QByteArray("Плата реле") << QStringLiteral("Плата реле");
        QTest::newRow("cjk") << QByteArray("继电器板") << QStringLiteral("继电器板");
        QTest::newRow("emoji") << QByteArray("relay \xf0\x9f\x94\x8c") << QStringLiteral("relay \U0001F50C");
        QTest::newRow("empty") << QByteArray() << QString();
        // What would drive the terminal is written out.
        QTest::newRow("clear screen") << QByteArray("\x1b[2J\x1b[H") << QStringLiteral("\\x1b[2J\\x1b[H");
        QTest::newRow("window title") << QByteArray("\x1b]0;owned\x07") << QStringLiteral("\\x1b]0;owned\\x07");
        QTest::newRow("lone esc") << QByteArray("a\x1b") << QStringLiteral("a\\x1b");
        QTest::newRow("bel") << QByteArray("\x07") << QStringLiteral("\\x07");
        QTest::newRow("backspaces") << QByteArray("ok\x08\x08no") << QStringLiteral("ok\\x08\\x08no");
        QTest::newRow("carriage return") << QByteArray("safe\rEVIL") << QStringLiteral("safe\\x0dEVIL");
        QTest::newRow("newline and tab") << QByteArray("a\nb\tc") << QStringLiteral("a\\x0ab\\x09c");
        // The length is given because a QByteArray built from a bare literal would end at the NUL
        // and hold only "a".
        QTest::newRow("nul") << QByteArray("a\0b", 3) << QStringLiteral("a\\x00b");
        QTest::newRow("del") << QByteArray("\x7f") << QStringLiteral("\\x7f");
        QTest::newRow("c1 csi, encoded") << QByteArray("\xc2\x9b" "2J") << QStringLiteral("\\u009b2J");
        QTest::newRow("c1 csi, raw byte") << QByteArray("\x9b" "2J") << QStringLiteral("\\x9b2J");
        QTest::newRow("right-to-left override") << QByteArray("abc\xe2\x80\xae" "fdp.exe")
                                                << QStringLiteral("abc\\u202efdp.exe");
        QTest::newRow("isolate") << QByteArray("\xe2\x81\xa6x\xe2\x81\xa9") << QStringLiteral("\\u2066x\\u2069");
        QTest::newRow("zero width space") << QByteArray("a\xe2\x80\x8b" "b") << QStringLiteral("a\\u200bb");
        QTest::newRow("byte order mark") << QByteArray("\xef\xbb\xbfx") << QStringLiteral("\\ufeffx");
        QTest::newRow("line separator") << QByteArray("a\xe2\x80\xa8" "b") << QStringLiteral("a\\u2028b");
        // The four bytes decode to U+E0001, which does not fit in four digits, so this row covers
        // the eight-digit form.
        QTest::newRow("tag character") << QByteArray("\xf3\xa0\x80\x81") << QStringLiteral("\\U000e0001");
        // A backslash is doubled, so an escape cannot be faked.
        QTest::newRow("backslash") << QByteArray("C:\\x1b") << QStringLiteral("C:\\\\x1b");
        // Bytes that are not UTF-8, each on its own.
        QTest::newRow("latin-1") << QByteArray("rel\xe9") << QStringLiteral("rel\\xe9");
        // E2 80 starts a three-byte character that never ends. Both bytes are written out, so no
        // input is lost or merged into one mark.
        QTest::newRow("truncated sequence") << QByteArray("\xe2\x80") << QStringLiteral("\\xe2\\x80");
        QTest::newRow("overlong slash") << QByteArray("\xc0\xaf") << QStringLiteral("\\xc0\\xaf");
        // A lax decoder would read E0 80 9B as 0x1B, an ESC. Overlong forms must fail to decode,
        // and each of their bytes is then shown as a byte.
        QTest::newRow("overlong esc") << QByteArray("\xe0\x80\x9b") << QStringLiteral("\\xe0\\x80\\x9b");
        QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << QStringLiteral("\\xed\\xa0\\x80");
        // These bytes would give 0x110000, one past the last Unicode code point, U+10FFFF.
        QTest::newRow("beyond unicode") << QByteArray("\xf4\x90\x80\x80") << QStringLiteral("\\xf4\\x90\\x80\\x80");
        QTest::newRow("stray continuation") << QByteArray("\x80z") << QStringLiteral("\\x80z");
        QTest::newRow("0xff") << QByteArray("\xff") << QStringLiteral("\\xff");
    }

    void bytes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, shown);
        QCOMPARE(terminaltext::escaped(QByteArrayView(bytes)), shown);
    }

    // Whatever comes in, nothing that a terminal acts on comes out, and the
    // result is valid text that prints as it is.
    void everyByteAndPairIsInert()
    {
        for (int first = 0; first < 256; ++first) {
            for (int second = 0; second < 256; ++second) {
                // Each of the 65536 pairs is followed by E2 80, an unfinished sequence, so a lead
                // byte in the pair meets a byte that cannot continue it, and the input always ends
                // in the middle of a character. The array has no terminator and may hold zeros,
                // hence the explicit size.
                const char pair[] = {char(first), char(second), '\xe2', '\x80'};
                const QString shown = terminaltext::escaped(QByteArrayView(pair, sizeof pair));
                // Whole code points are tested, not UTF-16 halves, so characters above U+FFFF are
                // judged as such. A backslash passes whatever needsEscape() says of it, since
                // every escape begins with one.
                for (char32_t c : shown.toUcs4()) // toUcs4() gives a QList<uint>
                    QVERIFY2(c >= 0x20 && c != 0x7f && !terminaltext::needsEscape(c) || c == U'\\',
                             qPrintable(QString::number(first, 16) + QLatin1Char(' ') + QString::number(second, 16)));
                QVERIFY(shown.toUtf8().isValidUtf8());
            }
        }
    }

    void decodedText_data()
    {
        // Here the text is already UTF-16, so there are no bad bytes; what can be malformed is a
        // surrogate without its partner.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << QStringLiteral("Relé Ω 继") << QStringLiteral("Relé Ω 继");
        QTest::newRow("controls") << QStringLiteral("\x1b[31m\u0085") << QStringLiteral("\\x1b[31m\\u0085");
        QTest::newRow("override") << QStringLiteral("\u202e") << QStringLiteral("\\u202e");
        // U+1F50C is stored as the pair D83D DC0C. Together they pass unchanged; the next two rows
        // take one half each, which must be escaped. Those halves are built from QChar because a
        // literal cannot name a surrogate.
        QTest::newRow("pair kept") << QStringLiteral("\U0001F50C") << QStringLiteral("\U0001F50C");
        QTest::newRow("lone high surrogate") << QString(QChar(0xd83d)) + QLatin1Char('x') << QStringLiteral("\\ud83dx");
        QTest::newRow("lone low surrogate") << QString(QChar(0xdc0c)) << QStringLiteral("\\udc0c");
        QTest::newRow("backslash") << QStringLiteral("\\u202e") << QStringLiteral("\\\\u202e");
    }

    void decodedText()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QCOMPARE(terminaltext::escaped(QStringView(text)), shown);
    }

    // The text that JSON carries: nothing changed but each byte that is not
    // UTF-8, which becomes U+FFFD.
    void decodedBytes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << QByteArray("Relé Ω 继 \xf0\x9f\x94\x8c") << QStringLiteral("Relé Ω 继 \U0001F50C");
        QTest::newRow("controls stay") << QByteArray("\x1b[2J\r\xc2\x9b") << QStringLiteral("\x1b[2J\r\u009b");
        QTest::newRow("byte order mark stays") << QByteArray("\xef\xbb\xbfx") << QStringLiteral("\ufeffx");
        // E9 is followed by "z", which cannot continue it, so it gives one U+FFFD and the "z"
        // survives. The cut-off E2 80 gives two, one for each byte.
        QTest::newRow("each bad byte") << QByteArray("a\xe9z\xe2\x80") << QStringLiteral("a\ufffdz\ufffd\ufffd");
        QTest::newRow("overlong, surrogate") << QByteArray("\xc0\xaf\xed\xa0\x80")
                                             << QString(5, QChar(QChar::ReplacementCharacter));
    }

    void decodedBytes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QCOMPARE(terminaltext::decoded(QByteArrayView(bytes)), text);
    }

    // QJsonDocument leaves DEL, C1 and the characters that reorder text as
    // they are; printed, they would act. Escaped, the JSON means the same.
    void printableJson_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("printed"); // the value's JSON string
        QTest::newRow("plain") << QStringLiteral("Relé 继 \U0001F50C") << QByteArray("\"Relé 继 \xf0\x9f\x94\x8c\"");
        // QJsonDocument has already escaped these. printableJson() must leave its backslashes
        // alone, as doubling them would change the value.
        QTest::newRow("c0 and quotes, by QJsonDocument") << QStringLiteral("\x1b\"\\") << QByteArray("\"\\u001b\\\"\\\\\"");
        QTest::newRow("del") << QStringLiteral("\x7f") << QByteArray("\"\\u007f\"");
        QTest::newRow("c1") << QStringLiteral("\u009b2J\u0085") << QByteArray("\"\\u009b2J\\u0085\"");
        QTest::newRow("override, separator") << QStringLiteral("\u202e\u2028") << QByteArray("\"\\u202e\\u2028\"");
        // JSON escapes hold just four digits, so U+E0041 is written as its surrogate pair, DB40
        // and DC41.
        QTest::newRow("tag, as a pair") << QStringLiteral("\U000E0041") << QByteArray("\"\\udb40\\udc41\"");
    }

    void printableJson()
    {
        QFETCH(QString, value);
        QFETCH(QByteArray, printed);
        // The second element and the indented layout show that what surrounds the value, line
        // breaks included, comes through untouched.
        const QJsonDocument document(QJsonArray{value, QStringLiteral("x")});
        const QByteArray json = terminaltext::printableJson(document.toJson(QJsonDocument::Indented));
        QCOMPARE(json, "[\n    " + printed + ",\n    \"x\"\n]\n");
        QJsonParseError error;
        // Parsing the printed text must give back an equal document, which proves that the escapes
        // changed its looks and not its meaning.
        QCOMPARE(QJsonDocument::fromJson(json, &error), document);
        QCOMPARE(error.error, QJsonParseError::NoError);
    }
};

QTEST_APPLESS_MAIN(TerminalTextTest)
#include "tst_terminaltext.moc"
