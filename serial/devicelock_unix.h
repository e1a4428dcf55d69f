#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The lock file that serial programs on Unix agree on (UUCP/FHS style):
// /run/lock/LCK..ttyUSB0 holding the owner's pid as "%10d\n". A lock whose
// pid is no running process is stale and taken over; a live one refuses.
// Lock files in the other common forms ("%10d name user", a binary 4-byte
// pid) are understood too.
//
// Where no lock folder can be written, no lock file is made (as picocom and
// minicom do): flock() and TIOCEXCL on the device then keep other programs
// out. A lock file is never made in any other folder.
//
// The file is removed when the lock is destroyed, and by the process on its
// way out through exit() or std::terminate(), so a lost X connection or an
// escaping exception leaves no stale lock behind.
class DeviceLock
{
public:
    // The system's lock folders, in the order they are tried.
    static QStringList systemFolders();

    // Takes the lock for `devicePath` (/dev/ttyUSB0); throws SerialError
    // naming the holder when a live process holds it.
    explicit DeviceLock(const QString &devicePath, const QStringList &folders = systemFolders());
    ~DeviceLock();
    DeviceLock(const DeviceLock &) = delete;
    DeviceLock &operator=(const DeviceLock &) = delete;

    // The lock file made, empty when no lock folder could be written.
    QString path() const { return QString::fromLocal8Bit(m_path); }

    // "LCK..ttyUSB0" for /dev/ttyUSB0, "LCK..pts_3" for /dev/pts/3.
    static QString fileName(const QString &devicePath);

    // The pid a lock file names, in any of the common forms; 0 when it names
    // none.
    static qint64 ownerPid(const QByteArray &contents);

private:
    QByteArray m_path;
};
