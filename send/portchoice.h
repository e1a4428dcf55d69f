#pragma once

#include "serial/portresolver.h"

#include <QString>

#ifndef Q_OS_WIN
#include "ports/portsurvey.h"
#endif

#include <optional>

// Which device corvanti-send opens for the PORT it was given.
struct ChosenPort
{
    QString given;  // as the user wrote it
    QString device; // what the port component opens: "/dev/ttyUSB0", "COM3"
    int com = 0;    // its COM number, as the console numbers the ports; 0 when it has none or was named by its path
};

struct PortChoice
{
    std::optional<ChosenPort> port;
    QString error; // why there is none: the port is not there
};

#ifdef Q_OS_WIN
// COMn, for any n; the system says at the open whether it has it.
PortChoice choosePort(const QString &given);
#else
// COMn as the console and corvanti-ports number the ports; a device path or
// any link to one; or the serial number of a USB adapter, as corvanti-ports
// shows it. Looks at sysfs and /dev only: opens nothing.
PortChoice choosePort(const QString &given, const SystemFiles &files = {});
#endif

// Hands the port component the chosen device under any name, so that it
// opens what was chosen, not what the listing says a moment later.
class ChosenPortResolver : public PortResolver
{
public:
    explicit ChosenPortResolver(QString device)
        : m_device(std::move(device))
    {
    }
    std::optional<QString> devicePath(const QString &) const override { return m_device; }

private:
    QString m_device;
};
