// Port names on Windows: "COMn" is the device itself.
#include "serial/portresolver.h"

std::optional<QString> SystemPortResolver::devicePath(const QString &portName) const
{
    // Windows numbers COM devices 1 to 255; anything else is refused here, so
    // the system is never asked for it. The device opens COM10 and above
    // through the device namespace itself.
    const std::optional<int> number = comPortNumber(portName);
    if (!number || *number < 1 || *number > 255)
        return std::nullopt;
    return QStringLiteral("COM%1").arg(*number);
}
