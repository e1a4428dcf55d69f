#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

// What corvanti-send takes for commands, checked in full before a port is
// opened:
//   +A..+S  -A..-S    relay on, off          (as the relay boxes send them)
//   1A..1S  0A..0S    positive, negative logic
//   @X  @Z            factory reset, reinitialize
//   wait:DURATION     a pause, measured from when what went before has left
//   text:TEXT         a free command line, in the board's code page
// A DURATION is a whole number of milliseconds written as 500ms, 2s, 1.5s or
// 1min, from 0 up to 24 hours.
namespace sendcommands {

struct Command
{
    enum class Kind {
        Relay, // +A, 0S...
        Board, // @X, @Z
        Text,  // text:...
        Wait,
    };
    Kind kind = Kind::Relay;
    QString given;    // as written: "+A", "wait:2s", "text:+A-B"
    QString text;     // what goes out, as characters; empty for a pause
    QByteArray bytes; // the same in the code page
    std::chrono::milliseconds pause{0};

    bool isPause() const { return kind == Kind::Wait; }
};

struct Parsed
{
    QList<Command> commands;
    QString error; // empty when every command is good
};

constexpr std::chrono::milliseconds kLongestPause = std::chrono::hours(24);
// A free command line goes out in one piece: at most the port's queue.
constexpr qsizetype kLongestText = 2048;

// One command as written; nothing with an error.
std::optional<Command> parseCommand(const QString &word, QString *error);

// Each word one command, as on the command line. The first bad one is the
// error, with its position.
Parsed parseWords(const QStringList &words);

// A sequence as a file holds it: commands separated by spaces or line ends,
// `#` at the start of a word making the rest of its line a comment, and
// text:... taking the rest of its line, spaces included (not the line end).
Parsed parseScript(const QString &script);

// "500ms", "2s", "1.5s", "1min" -> milliseconds; nothing for any other form
// and past kLongestPause.
std::optional<std::chrono::milliseconds> parseDuration(const QString &text);

// What a DURATION may be, for messages.
QString durationForms();

} // namespace sendcommands
