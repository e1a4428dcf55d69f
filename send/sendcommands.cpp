/*
 * Turns the words of a command line or the lines of a script into a list of checked commands, each
 * holding the exact bytes to send or the pause to keep. parseWords and parseScript differ in how
 * they cut their input; both hand each word to parseCommand, which picks a text, pause or board
 * command by its prefix or length. Helpers report a failure through refuse, and the first failure
 * empties the list, so a caller gets either the full sequence or an error with its position.
 */
#include "send/sendcommands.h"

#include "console/codepage.h"
#include "console/commands.h"

#include <QRegularExpression>

namespace sendcommands {

namespace {

const QString kWaitPrefix = QStringLiteral("wait:");
const QString kTextPrefix = QStringLiteral("text:");

QString validCommands()
{
    return QStringLiteral("the commands are +A..+S (relay on), -A..-S (off), 1A..1S (positive logic), "
                          "0A..0S (negative logic), @X (factory reset), @Z (reinitialize), wait:DURATION "
                          "(a pause: %1) and text:TEXT (a free command line)")
        .arg(durationForms());
}

QString quoted(const QString &word)
{
    return QLatin1Char('"') + word + QLatin1Char('"');
}

std::optional<Command> refuse(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return std::nullopt;
}

// Needs a word of exactly two characters whose first is one of +-10@; parseCommand checks both
// before it calls, so the indexing here stays in range.
std::optional<Command> boardCommand(const QString &word, QString *error)
{
    const QChar action = word[0];
    const QChar letter = word[1];
    if (action == QLatin1Char('@')) {
        if (word == commands::kFactoryReset || word == commands::kReinitialize)
            return Command{Command::Kind::Board, word, word, codepage::toBytes(word)};
        return refuse(error, QStringLiteral("%1: the board-wide commands are @X (factory reset) and @Z "
                                            "(reinitialize)")
                                 .arg(quoted(word)));
    }
    // Tested before the general letter check so that "+a" is answered with the suggestion "+A"
    // instead of "there is no relay a".
    if (letter.isLower() && commands::isRelayLetter(letter.toUpper()))
        return refuse(error, QStringLiteral("%1: relay letters are upper-case, A to S: %2")
                                 .arg(quoted(word), QString(action) + letter.toUpper()));
    if (!commands::isRelayLetter(letter))
        return refuse(error, QStringLiteral("%1: there is no relay %2; the relays are A to S")
                                 .arg(quoted(word), QString(letter)));
    return Command{Command::Kind::Relay, word, word, codepage::toBytes(word)};
}

std::optional<Command> textCommand(const QString &word, QString *error)
{
    const QString text = word.mid(kTextPrefix.size());
    if (text.isEmpty())
        return refuse(error, QStringLiteral("%1 sends nothing: the text goes after the colon, as in text:+A-B")
                                 .arg(quoted(word)));
    // The window's conversion makes '?' of what the code page lacks; a
    // script is told instead.
    const QByteArray bytes = codepage::toBytes(text);
    // Converting back shows which characters were replaced: a typed '?' returns as itself and
    // passes, while a substituted one differs from the original.
    const QString back = codepage::fromBytes(bytes);
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (back[i] != text[i]) {
            // A character beyond U+FFFF takes two QChars; joining them makes the message name
            // U+1F600, not its first half, U+D83D.
            const char32_t code = text[i].isHighSurrogate() && i + 1 < text.size()
                                    ? QChar::surrogateToUcs4(text[i], text[i + 1])
                                    : text[i].unicode();
            return refuse(error, QStringLiteral("%1: U+%2 is not in the Windows-1252 code page the board speaks")
                                     .arg(quoted(word),
                                          QString::number(uint(code), 16).toUpper().rightJustified(4, QLatin1Char('0'))));
        }
    }
    if (bytes.size() > kLongestText)
        return refuse(error, QStringLiteral("a text of %1 bytes is too long: at most %2 go out at once")
                                 .arg(bytes.size())
                                 .arg(kLongestText));
    return Command{Command::Kind::Text, word, text, bytes};
}

} // namespace

QString durationForms()
{
    return QStringLiteral("500ms, 2s, 1.5s or 1min, to the millisecond, up to 24h");
}

std::optional<std::chrono::milliseconds> parseDuration(const QString &text)
{
    // A unit is required and a sign is not accepted. Nine digits at most keep the arithmetic below
    // far inside 64 bits: even 999999999h is about 3.6e15 ms.
    static const QRegularExpression form(QStringLiteral("^(\\d{1,9})(?:\\.(\\d{1,3}))?(ms|s|min|h)$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const QString unit = match.captured(3);
    const qint64 scale = unit == QLatin1String("ms") ? 1
                       : unit == QLatin1String("s")  ? 1000
                       : unit == QLatin1String("min") ? 60'000
                                                      : 3'600'000;
    // The fraction as thousandths of the unit: "1.5" -> 1500.
    const qint64 whole = match.captured(1).toLongLong();
    // Padding on the right keeps the decimal place: ".5" becomes 500 and ".05" becomes 050, while
    // no fraction gives 000. So 1.5min is 1 * 60000 + 500 * 60000 / 1000 = 90000 ms.
    const qint64 thousandths = match.captured(2).leftJustified(3, QLatin1Char('0')).toLongLong();
    // Only the ms unit can fail here, as the other scales are multiples of 1000: "0.5ms" leaves
    // 500 and is refused, "1.0ms" leaves 0 and passes.
    if (!match.captured(2).isEmpty() && (thousandths * scale) % 1000 != 0)
        return std::nullopt; // finer than a millisecond
    const qint64 ms = whole * scale + thousandths * scale / 1000;
    // 24h itself, 86400000 ms, is accepted; 24.001h, 86403600 ms, is not.
    if (ms > kLongestPause.count())
        return std::nullopt;
    return std::chrono::milliseconds(ms);
}

// The order of the tests matters: text: comes first, so whatever follows it is taken as text, even
// if it looks like an option or a pause.
std::optional<Command> parseCommand(const QString &word, QString *error)
{
    if (word.startsWith(kTextPrefix))
        return textCommand(word, error);
    if (word.startsWith(kWaitPrefix)) {
        const std::optional<std::chrono::milliseconds> pause = parseDuration(word.mid(kWaitPrefix.size()));
        if (!pause)
            return refuse(error, QStringLiteral("%1: a pause is wait:DURATION, DURATION as %2")
                                     .arg(quoted(word), durationForms()));
        return Command{Command::Kind::Wait, word, {}, {}, *pause};
    }
    // Must precede the two-character test: a bare "--" would otherwise pass as the action '-' with
    // '-' for its relay letter.
    if (word.startsWith(QLatin1String("--")))
        return refuse(error, QStringLiteral("%1: options go before PORT").arg(quoted(word)));
    static const QString actions = QStringLiteral("+-10@");
    // The size is tested first, so an empty word never reaches word[0] and falls through to its
    // own message below.
    if (word.size() == 2 && actions.contains(word[0]))
        return boardCommand(word, error);
    if (word.isEmpty())
        return refuse(error, QStringLiteral("an empty command: %1").arg(validCommands()));
    return refuse(error, QStringLiteral("%1 is not a command: %2").arg(quoted(word), validCommands()));
}

// An empty list gives no commands and no error.
Parsed parseWords(const QStringList &words)
{
    Parsed parsed;
    for (qsizetype i = 0; i < words.size(); ++i) {
        QString error;
        const std::optional<Command> command = parseCommand(words[i], &error);
        if (!command) {
            parsed.error = QStringLiteral("command %1: %2").arg(i + 1).arg(error);
            parsed.commands.clear();
            return parsed;
        }
        parsed.commands.append(*command);
    }
    return parsed;
}

Parsed parseScript(const QString &script)
{
    Parsed parsed;
    const QStringList lines = script.split(QLatin1Char('\n'));
    for (qsizetype number = 0; number < lines.size(); ++number) {
        QString line = lines[number];
        // A file with CRLF line ends leaves a '\r' after the split; kept, it would become part of
        // the last word or of a text.
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        qsizetype at = 0;
        while (at < line.size()) {
            if (line[at] == QLatin1Char(' ') || line[at] == QLatin1Char('\t')) {
                ++at;
                continue;
            }
            // Seen only where a word starts: in "+A#x" the '#' belongs to the word, which is then
            // refused.
            if (line[at] == QLatin1Char('#'))
                break;
            qsizetype end = at;
            if (QStringView(line).mid(at).startsWith(kTextPrefix)) {
                end = line.size();
            } else {
                while (end < line.size() && line[end] != QLatin1Char(' ') && line[end] != QLatin1Char('\t'))
                    ++end;
            }
            QString error;
            const std::optional<Command> command = parseCommand(line.mid(at, end - at), &error);
            if (!command) {
                // Counts from 1 and includes blank and comment lines, so it matches what an editor
                // shows.
                parsed.error = QStringLiteral("line %1: %2").arg(number + 1).arg(error);
                parsed.commands.clear();
                return parsed;
            }
            parsed.commands.append(*command);
            // A word has at least one character here, so the scan always moves forward.
            at = end;
        }
    }
    return parsed;
}

} // namespace sendcommands
