#pragma once

// What the lock-file suites share: the system's lock folder and its files,
// as this program writes them, and the component on one device.
#include "serial/devicelock_unix.h"
#include "serial/serialerror.h"
#include "serial/tvacomm.h"
#include "support/mapresolver.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTest>

#include <memory>
#include <utility>

#include <unistd.h>

// The lock folder the component tries first on this system.
inline QString systemLockFolder()
{
    return QFileInfo(DeviceLock::systemFolders().first()).canonicalFilePath();
}

inline QString lockFileOf(const QString &devicePath, const QString &folder = systemLockFolder())
{
    return QDir(folder).filePath(DeviceLock::fileName(devicePath));
}

// What this program writes into its lock file: "%10d\n".
inline QByteArray lockTextOf(qint64 pid)
{
    return QByteArray::number(pid).rightJustified(10, ' ') + '\n';
}

inline QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

inline bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The component with `device` behind COM1.
inline std::unique_ptr<TVaComm> componentOn(const QString &device)
{
    auto comm = std::make_unique<TVaComm>(
        std::make_unique<MapResolver>(QHash<QString, QString>{{QStringLiteral("COM1"), device}}));
    comm->setPortNum(1);
    return comm;
}

// Removes the files named when the case ends, passed or failed.
class RemovedAtEnd
{
public:
    explicit RemovedAtEnd(QStringList paths)
        : m_paths(std::move(paths))
    {
    }
    ~RemovedAtEnd()
    {
        for (const QString &path : m_paths)
            ::unlink(QFile::encodeName(path).constData());
    }
    RemovedAtEnd(const RemovedAtEnd &) = delete;
    RemovedAtEnd &operator=(const RemovedAtEnd &) = delete;

private:
    QStringList m_paths;
};

// Opens the port, or fails the case (an exception would end the whole run).
#define OPEN_OR_FAIL(comm)                                                                          \
    do {                                                                                            \
        try {                                                                                       \
            (comm).open();                                                                          \
        } catch (const SerialError &error) {                                                        \
            QFAIL(qPrintable("the port did not open: " + error.message()));                        \
        }                                                                                           \
    } while (false)
