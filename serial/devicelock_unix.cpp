#include "serial/devicelock_unix.h"

#include "serial/serialerror.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The lock files this process holds, removed on the ways out that skip the
// locks' destructors: exit() (Qt's answer to a lost X connection runs
// static destructors only) and std::terminate().
class HeldLockFiles
{
public:
    static HeldLockFiles &instance()
    {
        static HeldLockFiles held;
        return held;
    }

    void add(const QByteArray &path) { m_paths.emplace_back(path.toStdString()); }

    void remove(const QByteArray &path)
    {
        m_paths.erase(std::remove(m_paths.begin(), m_paths.end(), path.toStdString()), m_paths.end());
    }

    ~HeldLockFiles() { removeAll(); }

private:
    HeldLockFiles()
        : m_owner(::getpid())
    {
        s_previousTerminate = std::set_terminate(&terminate);
    }

    void removeAll()
    {
        // A forked child inherits the list but owns none of the files.
        if (::getpid() != m_owner)
            return;
        for (const std::string &path : m_paths)
            ::unlink(path.c_str());
        m_paths.clear();
    }

    [[noreturn]] static void terminate()
    {
        instance().removeAll();
        if (s_previousTerminate)
            s_previousTerminate();
        std::abort();
    }

    static inline std::terminate_handler s_previousTerminate = nullptr;
    const pid_t m_owner;
    std::vector<std::string> m_paths;
};

// The holder a lock file at `path` names: 0 when there is none, or when it
// names no pid; kUnreadable when it is there but cannot be read, which only
// its owner can tell apart from a live lock.
constexpr qint64 kUnreadable = -1;

qint64 lockHolder(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errno == ENOENT ? 0 : kUnreadable;
    char contents[128];
    const ssize_t n = ::read(fd, contents, sizeof contents);
    ::close(fd);
    if (n < 0)
        return kUnreadable;
    return DeviceLock::ownerPid(QByteArray(contents, n));
}

bool isHeld(qint64 holder)
{
    if (holder == kUnreadable)
        return true;
    // EPERM: it runs, under another user.
    return holder > 0 && (::kill(pid_t(holder), 0) == 0 || errno != ESRCH);
}

enum class Outcome { Made, Held, Stale, Unwritable };

// One attempt at making the lock file; `holder` names the live owner when
// another process holds it.
Outcome tryMake(const QByteArray &path, qint64 &holder)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) {
        const QByteArray pid = QByteArray::number(qint64(::getpid())).rightJustified(10, ' ') + '\n';
        // Readable by every user whatever the umask: their programs must be
        // able to tell that it is held.
        const bool written = ::fchmod(fd, 0644) == 0
                          && ::write(fd, pid.constData(), size_t(pid.size())) == pid.size();
        const bool closed = ::close(fd) == 0;
        if (!written || !closed) {
            ::unlink(path.constData());
            return Outcome::Unwritable;
        }
        return Outcome::Made;
    }
    if (errno != EEXIST)
        return Outcome::Unwritable;
    holder = lockHolder(path);
    return isHeld(holder) ? Outcome::Held : Outcome::Stale;
}

} // namespace

QStringList DeviceLock::systemFolders()
{
    return {QStringLiteral("/run/lock"), QStringLiteral("/var/lock")};
}

QString DeviceLock::fileName(const QString &devicePath)
{
    QString name = devicePath;
    if (name.startsWith(QLatin1String("/dev/")))
        name.remove(0, 5);
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QStringLiteral("LCK..") + name;
}

qint64 DeviceLock::ownerPid(const QByteArray &contents)
{
    // Binary: the pid as the machine's 4-byte integer, nothing else. Such a
    // pid always holds a zero byte (pids stay below 2^22), which no text
    // does, so "123\n" is text and "68\0\0" is pid 14390.
    if (contents.size() == 4 && contents.contains('\0')) {
        qint32 binary = 0;
        std::memcpy(&binary, contents.constData(), sizeof binary);
        return binary > 0 ? binary : 0;
    }
    // ASCII: the pid, padded with spaces, then a newline or " name user".
    const QByteArray first = contents.simplified().split(' ').value(0);
    bool ok = false;
    const qint64 pid = first.toLongLong(&ok);
    return ok && pid > 0 ? pid : 0;
}

DeviceLock::DeviceLock(const QString &devicePath, const QStringList &folders)
{
    // The same folder may be listed under two names (/var/lock -> /run/lock).
    QStringList existing;
    for (const QString &folder : folders) {
        const QString canonical = QFileInfo(folder).canonicalFilePath();
        if (!canonical.isEmpty() && QFileInfo(canonical).isDir() && !existing.contains(canonical))
            existing.append(canonical);
    }

    // Other programs name the lock after the device node itself, not after
    // a link to it such as /dev/serial/by-id/...
    const QString node = QFileInfo(devicePath).canonicalFilePath();
    const QString name = fileName(node.isEmpty() ? devicePath : node);
    const auto lockIn = [&](const QString &folder) { return QFile::encodeName(QDir(folder).filePath(name)); };
    const auto refuse = [&](qint64 holder, const QByteArray &path) {
        if (holder == kUnreadable)
            return SerialError(QStringLiteral("%1 is in use: its lock file %2 cannot be read")
                                   .arg(devicePath, QFile::decodeName(path)));
        return SerialError(QStringLiteral("%1 is in use by process %2 (%3)")
                               .arg(devicePath)
                               .arg(holder)
                               .arg(QFile::decodeName(path)));
    };
    // Another program may keep its lock in any of the folders.
    for (const QString &folder : existing) {
        const qint64 holder = lockHolder(lockIn(folder));
        if (isHeld(holder))
            throw refuse(holder, lockIn(folder));
    }

    for (const QString &folder : existing) {
        const QByteArray path = lockIn(folder);
        // A stale lock is removed and the file made again; someone quicker
        // may take it in between, so a few tries.
        for (int attempt = 0; attempt < 3; ++attempt) {
            qint64 holder = 0;
            const Outcome outcome = tryMake(path, holder);
            if (outcome == Outcome::Made) {
                m_path = path;
                HeldLockFiles::instance().add(m_path);
                return;
            }
            if (outcome == Outcome::Held)
                throw refuse(holder, path);
            if (outcome == Outcome::Unwritable)
                break;
            if (::unlink(path.constData()) != 0 && errno != ENOENT)
                break; // a stale lock we may not remove: try the next folder
        }
    }
    // No folder could take the lock file: flock() and TIOCEXCL alone.
}

DeviceLock::~DeviceLock()
{
    if (m_path.isEmpty())
        return;
    // Only our own file: a process that found it stale may have replaced it.
    if (lockHolder(m_path) == ::getpid())
        ::unlink(m_path.constData());
    HeldLockFiles::instance().remove(m_path);
}
