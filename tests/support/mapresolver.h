#pragma once

#include "serial/portresolver.h"

#include <QHash>
#include <QString>

// Hands the component test devices (pseudo-terminals, or whatever a
// platform's harness provides) under COM names.
class MapResolver : public PortResolver
{
public:
    explicit MapResolver(QHash<QString, QString> devices)
        : m_devices(std::move(devices))
    {
    }

    std::optional<QString> devicePath(const QString &portName) const override
    {
        const auto found = m_devices.constFind(portName);
        if (found == m_devices.constEnd())
            return std::nullopt;
        return *found;
    }

private:
    QHash<QString, QString> m_devices;
};
