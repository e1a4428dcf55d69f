#include "serial/devicelock_unix.h"

#include "console/terminaltext.h"
#include "serial/serialerror.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <sys/file.h>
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

using Verdict = DeviceLock::Verdict;

struct Judgement
{
    Verdict verdict;
    qint64 pid;
};

bool isRunning(qint64 pid)
{
    // EPERM: it runs, under another user.
    return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno != ESRCH);
}

bool isYoung(const timespec &modified)
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // A little into the future too: another machine's clock on a shared
    // folder, or ours stepped back.
    const qint64 age = qint64(now.tv_sec) - qint64(modified.tv_sec);
    return age >= -DeviceLock::youngSeconds && age <= DeviceLock::youngSeconds;
}

// What the lock file at `path` says; nothing when there is none. Anything
// that is not a regular file is held: reading a fifo would block, a device
// might be a tty whose opening pulses its lines. Only a bounded prefix is
// read.
std::optional<Judgement> judge(const QByteArray &path)
{
    struct stat status{};
    if (::lstat(path.constData(), &status) != 0)
        return errno == ENOENT ? std::nullopt : std::optional(Judgement{Verdict::Unreadable, 0});
    if (!S_ISREG(status.st_mode))
        return Judgement{Verdict::NotRegular, 0};
    // Non-blocking and not following links all the same: it may have been
    // replaced since.
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        return Judgement{errno == ELOOP ? Verdict::NotRegular : Verdict::Unreadable, 0};
    }
    const auto closed = qScopeGuard([fd] { ::close(fd); });
    if (::fstat(fd, &status) != 0)
        return Judgement{Verdict::Unreadable, 0};
    if (!S_ISREG(status.st_mode))
        return Judgement{Verdict::NotRegular, 0};
    char contents[128];
    ssize_t n;
    do {
        n = ::read(fd, contents, sizeof contents);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return Judgement{Verdict::Unreadable, 0};
    const qint64 pid = DeviceLock::ownerPid(QByteArray(contents, n));
    if (isRunning(pid))
        return Judgement{Verdict::HeldByPid, pid};
    // Qt's holder keeps its file flock()ed; the shared probe is dropped at
    // once with the descriptor.
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        return Judgement{Verdict::HeldByFlock, pid};
    // Made with O_EXCL, its pid not written yet, or left by a crash: held
    // for a while only, so a garbage file does not block for ever.
    if (pid == 0 && isYoung(status.st_mtim))
        return Judgement{Verdict::BeingWritten, 0};
    return Judgement{Verdict::Stale, pid};
}

// The same folder may be listed under two names (/var/lock -> /run/lock).
QStringList existingFolders(const QStringList &folders)
{
    QStringList existing;
    for (const QString &folder : folders) {
        const QString canonical = QFileInfo(folder).canonicalFilePath();
        if (!canonical.isEmpty() && QFileInfo(canonical).isDir() && !existing.contains(canonical))
            existing.append(canonical);
    }
    return existing;
}

// The names the device goes by: its node first, then the path given and
// every link of the system's serial folders that leads to the node.
QStringList deviceNames(const QString &devicePath, const QString &deviceFolder)
{
    const QString given = QDir::cleanPath(QFileInfo(devicePath).absoluteFilePath());
    const QString node = QFileInfo(devicePath).canonicalFilePath();
    if (node.isEmpty())
        return {given};
    QStringList names{node};
    if (given != node)
        names.append(given);
    const QDir devices(QDir::cleanPath(deviceFolder));
    QStringList links;
    for (const QString &sub : {QStringLiteral("serial/by-id"), QStringLiteral("serial/by-path")}) {
        const QDir folder(devices.filePath(sub));
        for (const QString &entry : folder.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
            links.append(folder.filePath(entry));
    }
    // /dev/serial0 and the like (the folder /dev/serial itself is no link).
    for (const QString &entry :
         devices.entryList({QStringLiteral("serial*")}, QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
        links.append(devices.filePath(entry));
    for (const QString &link : links) {
        const QFileInfo info(link);
        if (info.isSymLink() && info.canonicalFilePath() == node && !names.contains(link))
            names.append(link);
    }
    return names;
}

// The lock file's name for one of those names: a path under the device
// folder is named as if that folder were /dev.
QString lockNameOf(const QString &name, const QString &deviceFolder)
{
    const QString prefix = QDir::cleanPath(deviceFolder) + QLatin1Char('/');
    if (name.startsWith(prefix))
        return DeviceLock::fileName(QStringLiteral("/dev/") + name.mid(prefix.size()));
    return DeviceLock::fileName(name);
}

SerialError refusal(const QString &devicePath, const DeviceLock::LockFile &found)
{
    // Names from /dev and the lock folders: shown, never obeyed.
    const QString device = terminaltext::escaped(QStringView(devicePath));
    const QString lock = terminaltext::escaped(QStringView(found.path));
    switch (found.verdict) {
    case Verdict::HeldByPid:
        return SerialError(QStringLiteral("%1 is in use by process %2 (%3)").arg(device, QString::number(found.pid), lock),
                           SerialError::Reason::InUse);
    case Verdict::HeldByFlock:
        return SerialError(QStringLiteral("%1 is in use: its lock file %2 is held").arg(device, lock),
                           SerialError::Reason::InUse);
    case Verdict::BeingWritten:
        return SerialError(QStringLiteral("%1 is in use: its lock file %2 is being made").arg(device, lock),
                           SerialError::Reason::InUse);
    case Verdict::NotRegular:
        return SerialError(QStringLiteral("%1 is in use: its lock file %2 is not a regular file").arg(device, lock),
                           SerialError::Reason::InUse);
    case Verdict::Unreadable:
    case Verdict::Stale:
        break;
    }
    return SerialError(QStringLiteral("%1 is in use: its lock file %2 cannot be read").arg(device, lock),
                       SerialError::Reason::InUse);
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
    // A number past any pid_t would name another process once cut down.
    return ok && pid > 0 && pid <= std::numeric_limits<pid_t>::max() ? pid : 0;
}

QList<DeviceLock::LockFile> DeviceLock::lockFiles(const QString &devicePath, const QStringList &folders,
                                                 const QString &deviceFolder)
{
    QList<LockFile> found;
    const QStringList names = deviceNames(devicePath, deviceFolder);
    for (const QString &folder : existingFolders(folders)) {
        QStringList seen;
        for (const QString &name : names) {
            const QString lockName = lockNameOf(name, deviceFolder);
            if (seen.contains(lockName))
                continue;
            seen.append(lockName);
            const QString path = QDir(folder).filePath(lockName);
            if (const std::optional<Judgement> judged = judge(QFile::encodeName(path)))
                found.append({path, name, judged->verdict, judged->pid});
        }
    }
    return found;
}

DeviceLock::DeviceLock(const QString &devicePath, const QStringList &folders, const QString &deviceFolder)
{
    // Another program may keep its lock in any of the folders, under any of
    // the device's names.
    for (const LockFile &found : lockFiles(devicePath, folders, deviceFolder)) {
        if (found.held())
            throw refusal(devicePath, found);
    }

    const QString name = lockNameOf(deviceNames(devicePath, deviceFolder).first(), deviceFolder);
    for (const QString &folder : existingFolders(folders)) {
        const QString path = QDir(folder).filePath(name);
        const QByteArray encoded = QFile::encodeName(path);
        // A stale lock is removed and the file made again; someone quicker
        // may take it in between, so a few tries.
        for (int attempt = 0; attempt < 3; ++attempt) {
            const int fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
            if (fd >= 0) {
                // Locked before the pid is in: a Qt program that finds it
                // empty meanwhile sees it held. Failing that (someone's
                // probe at this very moment), the pid alone still holds it
                // for every other program.
                ::flock(fd, LOCK_EX | LOCK_NB);
                const QByteArray pid = QByteArray::number(qint64(::getpid())).rightJustified(10, ' ') + '\n';
                // Readable by every user whatever the umask: their programs
                // must be able to tell that it is held.
                if (::fchmod(fd, 0644) != 0 || ::write(fd, pid.constData(), size_t(pid.size())) != pid.size()) {
                    ::unlink(encoded.constData());
                    ::close(fd);
                    break;
                }
                m_path = encoded;
                m_fd = fd;
                HeldLockFiles::instance().add(m_path);
                return;
            }
            if (errno != EEXIST)
                break; // not ours to write: the next folder
            const std::optional<Judgement> judged = judge(encoded);
            if (!judged)
                continue; // gone meanwhile
            if (judged->verdict != Verdict::Stale)
                throw refusal(devicePath, {path, devicePath, judged->verdict, judged->pid});
            if (::unlink(encoded.constData()) != 0 && errno != ENOENT)
                break; // a stale lock we may not remove: left as it is, the next folder
        }
    }
    // No folder could take the lock file: flock() and TIOCEXCL alone.
}

DeviceLock::~DeviceLock()
{
    if (m_path.isEmpty())
        return;
    // Only our own file: a process that found it stale may have replaced it.
    struct stat ours{};
    struct stat there{};
    if (::fstat(m_fd, &ours) == 0 && ::lstat(m_path.constData(), &there) == 0 && ours.st_dev == there.st_dev
        && ours.st_ino == there.st_ino)
        ::unlink(m_path.constData());
    ::close(m_fd);
    HeldLockFiles::instance().remove(m_path);
}
