// Port names on Windows: "COMn" is the device itself.
#include "serial/portresolver.h"

std::optional<QString> SystemPortResolver::devicePath(const QString &portName) const
{
    // Any number the system may have given a port: COM256 and above exist
    // too, and the device opens every one through the device namespace.
    const std::optional<int> number = comPortNumber(portName);
    if (!number || *number < 1)
        return std::nullopt;
    return QStringLiteral("COM%1").arg(*number);
}
