/*
 * Builds a relay command by putting the action character before the letter: Output, 'B', checked
 * gives "+B".
 */
#include "console/commands.h"

#include <stdexcept>

namespace commands {

QString relayCommand(RelaySetting setting, QChar letter, bool checked)
{
    // 'T' throws before any text is built.
    if (!isRelayLetter(letter))
        throw std::invalid_argument("not a relay letter");
    const char action = setting == RelaySetting::Output ? (checked ? '+' : '-')
                                                        : (checked ? '1' : '0');
    return QString(QLatin1Char(action)) + letter;
}

} // namespace commands
