/*
 * Looks in the lock folders for files named after a device node or its links, and judges each by
 * the process it names: held, stale or blocking. It only reads, so no lock is taken or removed.
 */
#include "ports/portlocks.h"

#include "serial/devicelock_unix.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

// PROVISIONAL: reads the lock files by DeviceLock's public pieces until the
// console's own judgement of a lock file is public; to be replaced by it.
QStringList portLockFolders()
{
    return DeviceLock::systemFolders();
}

QList<PortLock> readPortLocks(const QString &node, const QStringList &links, const QStringList &folders)
{
    QList<PortLock> locks;
    QStringList canonicalFolders;
    for (const QString &folder : folders) {
        const QString canonical = QFileInfo(folder).canonicalFilePath();
        // Two folders can be the same one through a symbolic link, and would list each lock twice.
        // A folder that does not exist has an empty canonical path and is dropped.
        if (!canonical.isEmpty() && !canonicalFolders.contains(canonical))
            canonicalFolders.append(canonical);
    }
    QStringList names{DeviceLock::fileName(node)};
    for (const QString &link : links)
        names.append(DeviceLock::fileName(link));
    for (const QString &folder : canonicalFolders) {
        for (const QString &name : names) {
            const QString path = QDir(folder).filePath(name);
            // O_NONBLOCK keeps a FIFO of that name from hanging the open. A symbolic link is
            // refused, and so counts as blocking.
            const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
            if (fd < 0) {
                if (errno != ENOENT)
                    locks.append({path, PortLock::State::Blocking, 0, QStringLiteral("cannot be read")});
                continue;
            }
            char contents[128];
            const ssize_t n = ::read(fd, contents, sizeof contents);
            ::close(fd);
            // Signal 0 only asks whether the process exists. A refusal such as EPERM still means
            // it does, so only ESRCH makes the lock stale. A pid of 0 is never probed, as kill()
            // would take it for the caller's own group.
            const qint64 pid = n < 0 ? 0 : DeviceLock::ownerPid(QByteArray(contents, int(n)));
            if (n < 0)
                locks.append({path, PortLock::State::Blocking, 0, QStringLiteral("cannot be read")});
            else if (pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno != ESRCH))
                locks.append({path, PortLock::State::Held, pid, {}});
            else
                locks.append({path, PortLock::State::Stale, pid, {}});
        }
    }
    return locks;
}
