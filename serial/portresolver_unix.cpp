// Which device a COM number opens on Unix, from the system's own listing.
// Nothing here opens a device: probing one would pulse its DTR and RTS, on a
// port the user did not choose.
#include "serial/portresolver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <utility>

namespace {

#ifndef Q_OS_MACOS
// The kernel lists every ttyS slot it reserved; the ones with no UART behind
// them report port type 0 (PORT_UNKNOWN).
bool isLegacyUart(const QDir &entry, const QString &name)
{
    if (!name.startsWith(QLatin1String("ttyS")))
        return false;
    QFile type(entry.filePath(QStringLiteral("type")));
    if (!type.open(QIODevice::ReadOnly))
        return false;
    return type.readAll().trimmed() == "0";
}
#endif

} // namespace

SystemPortResolver::SystemPortResolver(QString ttyClassFolder, QString deviceFolder)
    : m_ttyClassFolder(std::move(ttyClassFolder))
    , m_deviceFolder(std::move(deviceFolder))
{
}

QList<ListedPort> SystemPortResolver::listedPorts() const
{
    QList<ListedPort> listed;
    const QDir devices(m_deviceFolder);
#ifdef Q_OS_MACOS
    // Each port is listed twice; the call-out device is the one to open.
    for (const QString &name : devices.entryList({QStringLiteral("cu.*")}, QDir::System | QDir::Files))
        listed.append({name, devices.filePath(name), false});
#else
    // Virtual consoles and pseudo-terminals have no `device` link: only
    // ports with hardware (or a driver standing in for it) are listed.
    const QDir ttys(m_ttyClassFolder);
    for (const QString &name : ttys.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System)) {
        const QDir entry(ttys.filePath(name));
        if (!QFileInfo::exists(entry.filePath(QStringLiteral("device"))))
            continue;
        listed.append({name, devices.filePath(name), isLegacyUart(entry, name)});
    }
#endif
    return listed;
}

std::optional<QString> SystemPortResolver::devicePath(const QString &portName) const
{
    const std::optional<int> number = comPortNumber(portName);
    if (!number || *number < 1)
        return std::nullopt;
    const QStringList ports = numberedPorts(listedPorts());
    if (*number > ports.size())
        return std::nullopt;
    return ports[*number - 1];
}
