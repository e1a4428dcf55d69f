#pragma once

#include <QString>

#include <stdexcept>

// Raised by the serial port component when an operation cannot be carried out.
// The message is text for people, shown as it stands (as plain text): a
// device's path or the system's text in it was escaped where it went in
// (terminaltext::escaped()).
class SerialError : public std::runtime_error
{
public:
    explicit SerialError(const QString &message)
        : std::runtime_error(message.toStdString())
    {
    }

    QString message() const { return QString::fromStdString(what()); }
};
