#include "serial/portresolver.h"

#include <QFile>
#include <QRegularExpression>
#include <QSerialPortInfo>

#include <algorithm>
#include <tuple>

namespace {

int kindRank(const QString &name)
{
    static const QStringList kinds = {QStringLiteral("ttyS"), QStringLiteral("ttyUSB"),
                                      QStringLiteral("ttyACM")};
    for (int i = 0; i < kinds.size(); ++i) {
        if (name.startsWith(kinds[i]) && name.size() > kinds[i].size() && name[kinds[i].size()].isDigit())
            return i;
    }
    return int(kinds.size());
}

// The number a device name ends in ("ttyUSB12" -> 12), so that ttyUSB10
// sorts after ttyUSB9.
qint64 trailingNumber(const QString &name)
{
    qsizetype start = name.size();
    while (start > 0 && name[start - 1].isDigit())
        --start;
    return start == name.size() ? -1 : name.mid(start).toLongLong();
}

#ifndef Q_OS_WIN
// The kernel lists every ttyS slot it reserved; the ones with no UART behind
// them report port type 0 (PORT_UNKNOWN). Read without opening the device.
bool isLegacyUart(const QString &name)
{
    if (!name.startsWith(QStringLiteral("ttyS")))
        return false;
    QFile type(QStringLiteral("/sys/class/tty/%1/type").arg(name));
    if (!type.open(QIODevice::ReadOnly))
        return false;
    return type.readAll().trimmed() == "0";
}
#endif

} // namespace

QStringList numberedPorts(QList<ListedPort> ports)
{
    ports.removeIf([](const ListedPort &port) { return port.legacy; });
    std::sort(ports.begin(), ports.end(), [](const ListedPort &a, const ListedPort &b) {
        return std::make_tuple(kindRank(a.name), trailingNumber(a.name), a.name)
             < std::make_tuple(kindRank(b.name), trailingNumber(b.name), b.name);
    });
    QStringList locations;
    for (const ListedPort &port : ports)
        locations.append(port.systemLocation);
    return locations;
}

std::optional<int> comPortNumber(const QString &portName)
{
    static const QRegularExpression pattern(QStringLiteral("^COM(\\d{1,9})$"));
    const QRegularExpressionMatch match = pattern.match(portName);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toInt();
}

std::optional<QString> SystemPortResolver::devicePath(const QString &portName) const
{
#ifdef Q_OS_WIN
    // Windows numbers COM devices 1 to 255; anything else is refused here, so
    // the system is never asked for it. QSerialPort opens COM10 and above
    // through the device namespace itself.
    const std::optional<int> number = comPortNumber(portName);
    if (!number || *number < 1 || *number > 255)
        return std::nullopt;
    return QStringLiteral("COM%1").arg(*number);
#else
    const std::optional<int> number = comPortNumber(portName);
    if (!number || *number < 1)
        return std::nullopt;
    QList<ListedPort> listed;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
#ifdef Q_OS_MACOS
        // Each port is listed twice; the call-out device is the one to open.
        if (!info.portName().startsWith(QStringLiteral("cu.")))
            continue;
        listed.append({info.portName(), info.systemLocation(), false});
#else
        listed.append({info.portName(), info.systemLocation(), isLegacyUart(info.portName())});
#endif
    }
    const QStringList ports = numberedPorts(listed);
    if (*number > ports.size())
        return std::nullopt;
    return ports[*number - 1];
#endif
}
