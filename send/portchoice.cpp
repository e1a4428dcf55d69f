#include "send/portchoice.h"

#include <QFileInfo>

#ifdef Q_OS_WIN

PortChoice choosePort(const QString &given)
{
    // Windows' names take any case.
    const QString name = given.toUpper();
    const std::optional<int> number = comPortNumber(name);
    const std::optional<QString> device = SystemPortResolver().devicePath(name);
    if (!number || !device)
        return {std::nullopt, QStringLiteral("%1: not a port name: on Windows a port is COM1, COM2...").arg(given)};
    return {ChosenPort{given, *device, *number}, {}};
}

#else

PortChoice choosePort(const QString &given, const SystemFiles &files)
{
    // A device named by its path is opened as given; the system's list is
    // read only where the name needs it (COMn, a serial number), as it is
    // most of the time a script's call takes before the first byte.
    if (given.contains(QLatin1Char('/'))) {
        if (!QFileInfo::exists(given))
            return {std::nullopt, QStringLiteral("%1: no such device").arg(given)};
        return {ChosenPort{given, given, 0}, {}};
    }

    const SystemPortResolver resolver(files.ttyClassFolder, files.deviceFolder);
    const QStringList numbered = numberedPorts(resolver.listedPorts());
    if (const std::optional<int> number = comPortNumber(given)) {
        if (*number < 1 || *number > numbered.size())
            return {std::nullopt,
                    numbered.isEmpty()
                        ? QStringLiteral("%1: no such port: this system lists no serial port").arg(given)
                        : QStringLiteral("%1: no such port: this system lists COM1 to COM%2 (see corvanti-ports)")
                              .arg(given)
                              .arg(numbered.size())};
        return {ChosenPort{given, numbered[*number - 1], *number}, {}};
    }
    const QStringList bySerial = devicesWithUsbSerial(given, files);
    if (bySerial.size() == 1)
        return {ChosenPort{given, bySerial.first(), int(numbered.indexOf(bySerial.first()) + 1)}, {}};
    if (bySerial.size() > 1)
        return {std::nullopt, QStringLiteral("%1: the serial number of more than one port (%2): name the device")
                                  .arg(given, bySerial.join(QStringLiteral(", ")))};
    return {std::nullopt, QStringLiteral("%1: no such port: not COMn, a device path, or the serial number of a USB "
                                         "adapter that is plugged in (see corvanti-ports)")
                              .arg(given)};
}

#endif
