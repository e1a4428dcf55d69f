#pragma once

#include <QString>

#include <stdexcept>

// Raised by the serial port component when an operation cannot be carried out.
class SerialError : public std::runtime_error
{
public:
    explicit SerialError(const QString &message)
        : std::runtime_error(message.toStdString())
    {
    }

    QString message() const { return QString::fromStdString(what()); }
};
