#pragma once

#include <QChar>
#include <QString>

// Commands the relay board understands. Every command is plain text written
// to the line as it stands: no line end, address or checksum.
namespace commands {

// What a relay box sets on the board.
enum class RelaySetting {
    Output, // checked: relay on ("+"), unchecked: relay off ("-")
    Logic,  // checked: positive logic ("1"), unchecked: negative logic ("0")
};

constexpr int kRelayCount = 19;

// Relays are named 'A' to 'S'.
constexpr bool isRelayLetter(QChar letter)
{
    return letter >= QLatin1Char('A') && letter < QLatin1Char('A' + kRelayCount);
}

// The two-character command that puts `setting` of relay `letter` in the
// state its box shows.
QString relayCommand(RelaySetting setting, QChar letter, bool checked);

// Board-wide commands; the letter after '@' names no relay.
inline const QString kFactoryReset = QStringLiteral("@X");
inline const QString kReinitialize = QStringLiteral("@Z");

} // namespace commands
