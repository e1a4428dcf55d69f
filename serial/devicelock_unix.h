#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The lock file that serial programs on Unix agree on (UUCP/FHS style):
// /run/lock/LCK..ttyUSB0 holding the owner's pid as "%10d\n". A lock whose
// pid is no running process is stale and taken over; a live one refuses.
// Lock files in the other common forms ("%10d name user", a binary 4-byte
// pid, Qt's "pid\napp\nhost\n") are understood too.
//
// Ours is kept flock()ed for as long as it is held, as Qt's QLockFile keeps
// its own: Qt programs (every one on Qt Serial Port) take an unlocked file
// whose pid runs some other program for a leftover, and replace it.
//
// A device has more names than its node: programs given a link such as
// /dev/serial/by-id/usb-... name their lock after it (LCK..serial_by-id_usb-...),
// so the locks of every link to the node are looked at too. Ours is named
// after the node.
//
// Where no lock folder can be written, no lock file is made (as picocom and
// minicom do): flock() and TIOCEXCL on the device then keep other programs
// out. A lock file is never made in any other folder, and one that may not
// be removed is left as it is.
//
// The file is removed when the lock is destroyed, and by the process on its
// way out through exit() or std::terminate(), so a lost X connection or an
// escaping exception leaves no stale lock behind.
class DeviceLock
{
public:
    // What a lock file found in a lock folder says about its device.
    enum class Verdict {
        HeldByPid,    // names a process that runs, under any user
        HeldByFlock,  // flock()ed by its holder (Qt's way), whatever it names
        BeingWritten, // names no pid (yet) and was changed within youngSeconds
        NotRegular,   // a fifo, socket, device, folder or link: never opened for reading
        Unreadable,   // a file we may not read
        Stale,        // names a process that is gone, or no pid and is older
    };

    // One lock file that concerns a device.
    struct LockFile
    {
        QString path;       // "/run/lock/LCK..serial_by-id_usb-FTDI_..."
        QString deviceName; // the name it is made after: the node or a link to it
        Verdict verdict = Verdict::Stale;
        qint64 pid = 0;     // the pid it names; 0 when none (or not read)

        bool held() const { return verdict != Verdict::Stale; }
    };

    // A file naming no pid is taken for one being written for this long
    // after its modification time, and for stale after.
    static constexpr int youngSeconds = 10;

    // The system's lock folders, in the order they are tried.
    static QStringList systemFolders();

    // Every lock file there is for `devicePath` in `folders`: named after its
    // node, after the path given, or after any link in DEVICEFOLDER/serial/by-id,
    // DEVICEFOLDER/serial/by-path and DEVICEFOLDER/serial* that resolves to the
    // node. Opens no device and makes nothing. The constructor refuses when
    // any of them is held().
    static QList<LockFile> lockFiles(const QString &devicePath, const QStringList &folders = systemFolders(),
                                     const QString &deviceFolder = QStringLiteral("/dev"));

    // Takes the lock for `devicePath` (/dev/ttyUSB0); throws SerialError
    // naming the holder when any of lockFiles() is held.
    explicit DeviceLock(const QString &devicePath, const QStringList &folders = systemFolders(),
                        const QString &deviceFolder = QStringLiteral("/dev"));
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
    int m_fd = -1; // our lock file, open and flock()ed while held
};
