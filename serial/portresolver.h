#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Turns a port name such as "COM3" into the device to open.
class PortResolver
{
public:
    virtual ~PortResolver() = default;

    // The device behind `portName`, or nothing when there is no such port.
    virtual std::optional<QString> devicePath(const QString &portName) const = 0;
};

// One serial port as the system lists it.
struct ListedPort
{
    QString name;           // "ttyUSB0"
    QString systemLocation; // "/dev/ttyUSB0"
    bool legacy = false;    // a built-in UART entry with no hardware behind it
};

// The ports that take a COM number, in numbering order: COM1 is the first.
// Legacy entries take no number. Built-in UARTs (ttyS) come first, then
// USB-serial adapters (ttyUSB), USB-CDC devices (ttyACM), and everything
// else; within a kind by device number.
QStringList numberedPorts(QList<ListedPort> ports);

// The system's own mapping. On Windows "COMn" is the device itself. Elsewhere
// COMn is the n-th entry of numberedPorts() over the ports the system lists
// at the moment of the call; listing opens no device.
class SystemPortResolver : public PortResolver
{
public:
#ifdef Q_OS_WIN
    SystemPortResolver() = default;
#else
    // Linux lists the ports from sysfs (`ttyClassFolder`, each entry with a
    // `device` link), named after their nodes in `deviceFolder`.
    explicit SystemPortResolver(QString ttyClassFolder = QStringLiteral("/sys/class/tty"),
                                QString deviceFolder = QStringLiteral("/dev"));
#endif
    std::optional<QString> devicePath(const QString &portName) const override;

#ifndef Q_OS_WIN
    // The ports as the system lists them now.
    QList<ListedPort> listedPorts() const;

private:
    QString m_ttyClassFolder;
    QString m_deviceFolder;
#endif
};

// "COM3" -> 3; nothing for any other text.
std::optional<int> comPortNumber(const QString &portName);
