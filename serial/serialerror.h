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
    // What a program may tell its user apart: a port that is not there, one
    // that another program holds, and everything else.
    enum class Reason {
        Failed,
        Missing,
        InUse,
    };

    explicit SerialError(const QString &message, Reason reason = Reason::Failed)
        : std::runtime_error(message.toStdString())
        , m_reason(reason)
    {
    }

    QString message() const { return QString::fromStdString(what()); }
    Reason reason() const { return m_reason; }

private:
    Reason m_reason;
};
