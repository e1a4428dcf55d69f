// Exclusive use of a serial port, as the other serial programs on Unix expect
// it: the lock file in the system's lock folder, flock() on the device and
// TIOCEXCL, against pseudo-terminals the cases make. A case that writes into
// the real lock folder removes what it wrote when it ends, however it ends.
//
// Cases that need another user, or a lock folder of their own, start this
// binary again in one of its child modes (see main() at the end); those run
// as root only.
#include "serial/devicelock_unix.h"
#include "serial/serialerror.h"
#include "serial/tvacomm.h"
#include "support/childprocess.h"
#include "support/emulation.h"
#include "support/lockfiles.h"
#include "support/processinfo.h"
#include "support/testboard.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// Child mode: `--as-nobody SCENARIO ARGUMENTS...` (see runAsNobody()).
constexpr const char *kNobodyMode = "--as-nobody";

// How other serial programs write their pid into a lock file.
enum class LockFormat { Ascii, NameAndUser, Binary };

QByteArray lockContents(LockFormat format, qint32 pid)
{
    switch (format) {
    case LockFormat::Ascii:
        return lockTextOf(pid);
    case LockFormat::NameAndUser:
        return QByteArray::number(pid).rightJustified(10, ' ') + " minicom root\n";
    case LockFormat::Binary:
        return QByteArray(reinterpret_cast<const char *>(&pid), sizeof pid);
    }
    return {};
}

// Sets a file's times `age` seconds into the past and returns its status.
struct stat agedBy(const QString &path, int seconds)
{
    const QByteArray name = QFile::encodeName(path);
    timespec times[2] = {};
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= seconds;
    times[1] = times[0];
    ::utimensat(AT_FDCWD, name.constData(), times, 0);
    struct stat status = {};
    ::stat(name.constData(), &status);
    return status;
}

// The file creation mask while it lives.
class UmaskFor
{
public:
    explicit UmaskFor(mode_t mask)
        : m_previous(::umask(mask))
    {
    }
    ~UmaskFor() { ::umask(m_previous); }
    UmaskFor(const UmaskFor &) = delete;
    UmaskFor &operator=(const UmaskFor &) = delete;

private:
    mode_t m_previous;
};

// A process that runs until dropped, and dies with the test if the test dies.
class LiveProcess
{
public:
    LiveProcess()
        : m_pid(::fork())
    {
        if (m_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            for (;;)
                ::pause();
        }
    }
    ~LiveProcess()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    LiveProcess(const LiveProcess &) = delete;
    LiveProcess &operator=(const LiveProcess &) = delete;

    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid;
};

// Another program holding flock() on the device until released.
class FlockHolder
{
public:
    FlockHolder(const QString &device, int operation)
    {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return;
        const QByteArray path = QFile::encodeName(device);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            const char held = fd >= 0 && ::flock(fd, operation | LOCK_NB) == 0 ? 'y' : 'n';
            [[maybe_unused]] const ssize_t n = ::write(ready[1], &held, 1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char held = 'n';
        m_held = m_pid > 0 && ::read(ready[0], &held, 1) == 1 && held == 'y';
        ::close(ready[0]);
    }
    ~FlockHolder() { release(); }
    FlockHolder(const FlockHolder &) = delete;
    FlockHolder &operator=(const FlockHolder &) = delete;

    bool held() const { return m_held; }
    void release()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        m_pid = -1;
        m_held = false;
    }

private:
    pid_t m_pid = -1;
    bool m_held = false;
};

// Opens a fifo's other end after a while, which lets anyone blocked opening
// it go on: a regression then fails the case instead of hanging the run.
class FifoReleaser
{
public:
    FifoReleaser(const QString &fifo, int seconds)
    {
        if (::pipe2(m_fired, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        const QByteArray path = QFile::encodeName(fifo);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::sleep(unsigned(seconds));
            // Read and write: a fifo opened so never waits for a partner.
            [[maybe_unused]] const int fd = ::open(path.constData(), O_RDWR | O_NONBLOCK);
            [[maybe_unused]] const ssize_t n = ::write(m_fired[1], "f", 1);
            for (;;)
                ::pause();
        }
        ::close(m_fired[1]);
    }
    ~FifoReleaser()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        ::close(m_fired[0]);
    }
    FifoReleaser(const FifoReleaser &) = delete;
    FifoReleaser &operator=(const FifoReleaser &) = delete;

    bool fired() const
    {
        char byte;
        return ::read(m_fired[0], &byte, 1) == 1;
    }

private:
    pid_t m_pid = -1;
    int m_fired[2] = {-1, -1};
};

// A symbolic link at `link` to `target`, the folders on its way made.
bool makeLink(const QString &target, const QString &link)
{
    return QDir().mkpath(QFileInfo(link).path()) && QFile::link(target, link);
}

// This binary in one of its child modes, as user nobody: one line of output
// per answer.
class NobodyChild : public ChildProcess
{
public:
    explicit NobodyChild(const QStringList &arguments)
    {
        process.start(QCoreApplication::applicationFilePath(), QStringList{QLatin1String(kNobodyMode)} + arguments);
    }

    // Every answer until the child ends, once its input is closed.
    QList<QByteArray> rest()
    {
        process.closeWriteChannel();
        process.waitForFinished(10000);
        QList<QByteArray> lines = takeOutput().split('\n');
        lines.removeAll(QByteArray());
        return lines;
    }

    qint64 pid() const { return process.processId(); }
    int exitCode() const { return process.state() == QProcess::NotRunning ? process.exitCode() : -1; }
};

// When dropped, removes those of the lock files that name `pid`: what a
// child of the test left where it should have made nothing.
auto removedIfMadeBy(qint64 pid, const QStringList &paths)
{
    return qScopeGuard([pid, paths] {
        for (const QString &path : paths)
            if (DeviceLock::ownerPid(fileBytes(path)) == pid)
                QFile::remove(path);
    });
}

// Lets user nobody open the device as its owner, as if it were theirs.
bool giveToNobody(const QString &device)
{
    return ::chown(QFile::encodeName(device).constData(), kNobody, kNogroup) == 0;
}

} // namespace

// Child processes as another user need root and a real machine: qemu-user
// 7.2 refuses the clone Qt starts a child process with.
#define SKIP_UNLESS_ROOT()                                                                          \
    do {                                                                                            \
        SKIP_UNDER_EMULATOR("qemu-user 7.2 refuses the clone Qt starts a child process with");      \
        if (::geteuid() != 0)                                                                       \
            QSKIP("needs root, to run a child process as another user");                           \
    } while (false)

Q_DECLARE_METATYPE(LockFormat)

class DeviceLockTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (systemLockFolder().isEmpty())
            QSKIP("this system has no lock folder");
    }

    void fileNames_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("name");
        QTest::newRow("USB adapter") << "/dev/ttyUSB0" << "LCK..ttyUSB0";
        QTest::newRow("built-in UART") << "/dev/ttyS12" << "LCK..ttyS12";
        QTest::newRow("CDC device") << "/dev/ttyACM3" << "LCK..ttyACM3";
        QTest::newRow("pseudo-terminal") << "/dev/pts/3" << "LCK..pts_3";
    }

    void fileNames()
    {
        QFETCH(QString, device);
        QFETCH(QString, name);
        QCOMPARE(DeviceLock::fileName(device), name);
    }

    void ownerPids_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<qint64>("pid");
        QTest::newRow("ASCII") << lockContents(LockFormat::Ascii, 1234) << qint64(1234);
        QTest::newRow("ASCII, largest pid") << lockContents(LockFormat::Ascii, 4194304) << qint64(4194304);
        QTest::newRow("name and user") << lockContents(LockFormat::NameAndUser, 98765) << qint64(98765);
        QTest::newRow("binary") << lockContents(LockFormat::Binary, 1234) << qint64(1234);
        QTest::newRow("binary, large pid") << lockContents(LockFormat::Binary, 3999999) << qint64(3999999);
        // Its bytes read "68" and two zeros: still a binary pid, not pid 68.
        QTest::newRow("binary, bytes that look like digits") << lockContents(LockFormat::Binary, 14390) << qint64(14390);
        QTest::newRow("ASCII unpadded") << QByteArray("31337\n") << qint64(31337);
        QTest::newRow("ASCII unpadded, 4 bytes") << QByteArray("123\n") << qint64(123);
        QTest::newRow("pid 0") << lockContents(LockFormat::Ascii, 0) << qint64(0);
        QTest::newRow("binary pid 0") << lockContents(LockFormat::Binary, 0) << qint64(0);
        QTest::newRow("negative") << QByteArray("        -1\n") << qint64(0);
        QTest::newRow("binary negative") << lockContents(LockFormat::Binary, -5) << qint64(0);
        QTest::newRow("garbage") << QByteArray("not a pid at all\n") << qint64(0);
        // Cut to 32 bits it would be pid 1, which always runs.
        QTest::newRow("past any pid") << QByteArray("4294967297\n") << qint64(0);
        QTest::newRow("digits and garbage") << QByteArray("  12ab34\n") << qint64(0);
        QTest::newRow("empty") << QByteArray() << qint64(0);
        QTest::newRow("blank") << QByteArray("          \n") << qint64(0);
    }

    void ownerPids()
    {
        QFETCH(QByteArray, contents);
        QFETCH(qint64, pid);
        // "123\n" is four bytes too: read as a binary pid it would name no
        // process, and a live holder with a three-digit pid would look stale.
        QCOMPARE(DeviceLock::ownerPid(contents), pid);
    }

    // Another program's lock, held by a process that runs: "Abrir" fails,
    // and neither its lock file nor its device is touched, however old the
    // file and whichever form it has.
    void aLiveHoldersLockRefusesAndIsLeftAlone_data()
    {
        QTest::addColumn<LockFormat>("format");
        QTest::addColumn<int>("ageSeconds");
        QTest::newRow("ASCII") << LockFormat::Ascii << 0;
        QTest::newRow("ASCII, an hour old") << LockFormat::Ascii << 3600;
        QTest::newRow("name and user") << LockFormat::NameAndUser << 0;
        QTest::newRow("name and user, minutes old") << LockFormat::NameAndUser << 5 * 60;
        QTest::newRow("binary") << LockFormat::Binary << 0;
        QTest::newRow("binary, minutes old") << LockFormat::Binary << 10 * 60;
    }

    void aLiveHoldersLockRefusesAndIsLeftAlone()
    {
        QFETCH(LockFormat, format);
        QFETCH(int, ageSeconds);
        TestBoard board;
        const QString lockFile = lockFileOf(board.devicePath());
        const RemovedAtEnd cleanup({lockFile});
        const LiveProcess holder;
        const QByteArray contents = lockContents(format, holder.pid());
        QVERIFY(writeFile(lockFile, contents));
        const struct stat before = agedBy(lockFile, ageSeconds);
        // The holder's line settings, to see that nobody touched its device.
        termios holders = board.lineSettings();
        ::cfsetspeed(&holders, B4800);
        holders.c_cflag |= CRTSCTS;
        board.setLineSettings(holders);

        auto comm = componentOn(board.devicePath());
        QSignalSpy opened(comm.get(), &TVaComm::opened);
        try {
            comm->open();
            QFAIL("opened a port another program holds");
        } catch (const SerialError &error) {
            QVERIFY2(error.message().contains(QString::number(holder.pid())), qPrintable(error.message()));
        }
        QVERIFY(!comm->isOpen());
        QCOMPARE(opened.count(), 0);
        QVERIFY(!comm->writeText("+A"));

        QCOMPARE(fileBytes(lockFile), contents);
        struct stat after = {};
        QCOMPARE(::stat(QFile::encodeName(lockFile).constData(), &after), 0);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        const termios line = board.lineSettings();
        QCOMPARE(uint(cfgetospeed(&line)), uint(B4800));
        QVERIFY(line.c_cflag & CRTSCTS);
        QCOMPARE(line.c_lflag, holders.c_lflag);
        QCOMPARE(line.c_iflag, holders.c_iflag);
    }

    // A lock left by a process that is gone is stale: taken over, however
    // fresh the file; one naming no process at all is stale once it is
    // older than a lock being written can be. Ours is removed on close.
    void aStaleLockIsTakenOver_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<int>("ageSeconds");
        const qint32 dead = processinfo::endedPid();
        const int old = DeviceLock::youngSeconds + 2;
        QTest::newRow("ASCII, dead pid") << lockContents(LockFormat::Ascii, dead) << 0;
        QTest::newRow("name and user, dead pid") << lockContents(LockFormat::NameAndUser, dead) << 0;
        QTest::newRow("binary, dead pid") << lockContents(LockFormat::Binary, dead) << 0;
        QTest::newRow("pid 0, old") << lockContents(LockFormat::Ascii, 0) << old;
        QTest::newRow("binary pid 0, old") << lockContents(LockFormat::Binary, 0) << old;
        // kill(-1, 0) succeeds as long as any process may be signalled.
        QTest::newRow("pid -1, old") << QByteArray("        -1\n") << old;
        QTest::newRow("garbage, old") << QByteArray("garbage\n") << old;
        QTest::newRow("empty, old") << QByteArray() << old;
        QTest::newRow("empty, a day old") << QByteArray() << 24 * 3600;
        QTest::newRow("a megabyte of garbage, old") << QByteArray(1 << 20, 'x') << old;
        // A clock far ahead once: no lock waits for it to come round.
        QTest::newRow("empty, a day in the future") << QByteArray() << -24 * 3600;
    }

    void aStaleLockIsTakenOver()
    {
        QFETCH(QByteArray, contents);
        QFETCH(int, ageSeconds);
        TestBoard board;
        const QString lockFile = lockFileOf(board.devicePath());
        const RemovedAtEnd cleanup({lockFile});
        QVERIFY(writeFile(lockFile, contents));
        agedBy(lockFile, ageSeconds);

        auto comm = componentOn(board.devicePath());
        OPEN_OR_FAIL(*comm);
        QVERIFY(comm->isOpen());
        QCOMPARE(fileBytes(lockFile), lockTextOf(::getpid()));
        comm->close();
        QVERIFY(!QFileInfo::exists(lockFile));
    }

    // Another program makes its lock file with O_EXCL and writes its pid a
    // moment later: found without a pid while young, it is held, and left
    // as it is.
    void aLockNamingNoPidIsHeldWhileYoung_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<int>("ageSeconds");
        QTest::newRow("empty, just made") << QByteArray() << 0;
        QTest::newRow("empty, seconds old") << QByteArray() << DeviceLock::youngSeconds - 3;
        QTest::newRow("blank") << QByteArray("          ") << 0;
        QTest::newRow("pid 0") << lockContents(LockFormat::Ascii, 0) << 0;
        QTest::newRow("binary pid 0") << lockContents(LockFormat::Binary, 0) << 0;
        QTest::newRow("garbage") << QByteArray("garbage\n") << 2;
        QTest::newRow("a megabyte of garbage") << QByteArray(1 << 20, 'x') << 0;
        QTest::newRow("empty, a second in the future") << QByteArray() << -1;
    }

    void aLockNamingNoPidIsHeldWhileYoung()
    {
        QFETCH(QByteArray, contents);
        QFETCH(int, ageSeconds);
        TestBoard board;
        const QString lockFile = lockFileOf(board.devicePath());
        const RemovedAtEnd cleanup({lockFile});
        QVERIFY(writeFile(lockFile, contents));
        const struct stat before = agedBy(lockFile, ageSeconds);

        auto comm = componentOn(board.devicePath());
        try {
            comm->open();
            QFAIL("opened a port whose lock file is being written");
        } catch (const SerialError &error) {
            QVERIFY2(error.message().contains(lockFile), qPrintable(error.message()));
        }
        QVERIFY(!comm->isOpen());
        QCOMPARE(fileBytes(lockFile), contents);
        struct stat after = {};
        QCOMPARE(::stat(QFile::encodeName(lockFile).constData(), &after), 0);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    }

    // Our own lock: "%10d\n" with our pid, readable by every other serial
    // program, there while the port is open and gone however it closes.
    void ourLockLivesAsLongAsThePort_data()
    {
        QTest::addColumn<bool>("destroyed");
        QTest::addColumn<uint>("umask");
        QTest::newRow("closed") << false << 022u;
        QTest::newRow("destroyed while open") << true << 022u;
        QTest::newRow("closed, made under umask 077") << false << 077u;
    }

    void ourLockLivesAsLongAsThePort()
    {
        QFETCH(bool, destroyed);
        QFETCH(uint, umask);
        const UmaskFor creationMask(umask);
        TestBoard board;
        const QString lockFile = lockFileOf(board.devicePath());
        const RemovedAtEnd cleanup({lockFile});
        QVERIFY(!QFileInfo::exists(lockFile));

        auto comm = componentOn(board.devicePath());
        OPEN_OR_FAIL(*comm);
        QCOMPARE(fileBytes(lockFile), lockTextOf(::getpid()));
        struct stat status = {};
        QCOMPARE(::stat(QFile::encodeName(lockFile).constData(), &status), 0);
        QVERIFY(S_ISREG(status.st_mode));
        // Mode 0644 whatever the umask: under 077 nobody else could read the
        // pid, and another user's program would take it for stale.
        QCOMPARE(status.st_mode & 0444, mode_t(0444));
        // Nothing the holder may do with it is another user's to do.
        QCOMPARE(status.st_mode & 0022, mode_t(0));

        if (destroyed)
            comm.reset();
        else
            comm->close();
        QVERIFY(!QFileInfo::exists(lockFile));
    }

    // An open that fails for any reason leaves no lock behind.
    void aRefusedOpenLeavesNoLockFile_data()
    {
        QTest::addColumn<QString>("device"); // the board, a plain file, or a path that does not exist
        QTest::addColumn<qint32>("rate");
        QTest::newRow("rate the system has no speed for") << "board" << 14400;
        QTest::newRow("not a terminal") << "plain file" << 2400;
        QTest::newRow("no such device") << "missing" << 2400;
    }

    void aRefusedOpenLeavesNoLockFile()
    {
        QFETCH(QString, device);
        QFETCH(qint32, rate);
        TestBoard board;
        QTemporaryDir scratch; // names of this run's own: other runs may share the lock folder
        QVERIFY(scratch.isValid());
        if (device == QLatin1String("board"))
            device = board.devicePath();
        else if (device == QLatin1String("plain file"))
            QVERIFY(writeFile(device = scratch.filePath(QStringLiteral("plain")), "not a terminal"));
        else
            device = scratch.filePath(QStringLiteral("missing"));
        const QString lockFile = lockFileOf(device);
        const RemovedAtEnd cleanup({lockFile});

        auto comm = componentOn(device);
        comm->setBaudRate(rate);
        QVERIFY_THROWS_EXCEPTION(SerialError, comm->open());
        QVERIFY(!comm->isOpen());
        QVERIFY(!QFileInfo::exists(lockFile));
    }

    // Programs that skip lock files take flock() instead: a shared or an
    // exclusive one refuses "Abrir", and the port opens once it is let go.
    void anotherProgramsFlockRefuses_data()
    {
        QTest::addColumn<int>("operation");
        QTest::newRow("exclusive") << int(LOCK_EX);
        QTest::newRow("shared") << int(LOCK_SH);
    }

    void anotherProgramsFlockRefuses()
    {
        QFETCH(int, operation);
        TestBoard board;
        const QString lockFile = lockFileOf(board.devicePath());
        const RemovedAtEnd cleanup({lockFile});
        FlockHolder holder(board.devicePath(), operation);
        QVERIFY(holder.held());

        auto comm = componentOn(board.devicePath());
        QSignalSpy opened(comm.get(), &TVaComm::opened);
        QVERIFY_THROWS_EXCEPTION(SerialError, comm->open());
        QVERIFY(!comm->isOpen());
        QCOMPARE(opened.count(), 0);
        // The lock file made on the way in went with the failed open.
        QVERIFY(!QFileInfo::exists(lockFile));

        holder.release();
        OPEN_OR_FAIL(*comm);
        QVERIFY(comm->isOpen());
        QCOMPARE(opened.count(), 1);
    }

    // While the port is open, a program that takes flock() finds it taken.
    void theOpenPortHoldsAnExclusiveFlock()
    {
        TestBoard board;
        const RemovedAtEnd cleanup({lockFileOf(board.devicePath())});
        auto comm = componentOn(board.devicePath());
        OPEN_OR_FAIL(*comm);

        const int other = ::open(QFile::encodeName(board.devicePath()).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (::geteuid() != 0) {
            // TIOCEXCL turns away everyone but root before flock() is reached.
            const int error = errno;
            QCOMPARE(other, -1);
            QCOMPARE(error, EBUSY);
            QSKIP("only root may open the device a second time, to try flock() on it");
        }
        QVERIFY(other >= 0);
        const int locked = ::flock(other, LOCK_SH | LOCK_NB);
        const int error = errno;
        int exclusive = 0;
        const int asked = ::ioctl(other, TIOCGEXCL, &exclusive);
        ::close(other);
        QCOMPARE(locked, -1);
        QCOMPARE(error, EWOULDBLOCK);
        // And TIOCEXCL keeps every other opener but root out.
        SKIP_UNDER_EMULATOR("qemu-user passes no TIOCGEXCL on");
        QCOMPARE(asked, 0);
        QCOMPARE(exclusive, 1);
    }

    // TIOCEXCL: another user's program cannot even open the device while the
    // port is open, though it may before.
    void anotherUserCannotOpenTheOpenPort()
    {
        SKIP_UNLESS_ROOT();
        TestBoard board;
        const RemovedAtEnd cleanup({lockFileOf(board.devicePath())});
        QVERIFY(giveToNobody(board.devicePath()));
        {
            NobodyChild before({QStringLiteral("open"), board.devicePath()});
            QCOMPARE(before.nextLine(), QByteArray("opened"));
        }

        auto comm = componentOn(board.devicePath());
        OPEN_OR_FAIL(*comm);
        {
            NobodyChild during({QStringLiteral("open"), board.devicePath()});
            QCOMPARE(during.nextLine(), QByteArray("EBUSY"));
        }
        // Released on close, to every user.
        comm->close();
        NobodyChild after({QStringLiteral("open"), board.devicePath()});
        // A pseudo-terminal keeps exclusive mode while its other side is
        // open, so close() has to clear it.
        QCOMPARE(after.nextLine(), QByteArray("opened"));
    }

    // Lock folders that cannot be written, as user nobody: no lock file is
    // made anywhere (not in the folder, not in /tmp, not in the system's
    // folder) and nothing is refused for it; a writable folder gets one.
    // A live lock of another user's process is live too (kill() says EPERM).
    // A stale one of another user's in a sticky folder may not be removed:
    // it is left as it was, and the port goes without a lock file.
    void lockFoldersAsAnotherUser_data()
    {
        QTest::addColumn<uint>("folderMode");
        QTest::addColumn<QByteArray>("rootsLock"); // a lock of root's there first: "live", "stale" or none
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        QTest::newRow("folder not writable") << 0755u << QByteArray() << QByteArray("none") << QByteArray("none");
        QTest::newRow("folder writable") << 01777u << QByteArray() << QByteArray("made") << QByteArray("refused");
        QTest::newRow("root's live lock there") << 01777u << QByteArray("live") << QByteArray("refused")
                                                << QByteArray("refused");
        QTest::newRow("root's stale lock there") << 01777u << QByteArray("stale") << QByteArray("none")
                                                 << QByteArray("none");
    }

    void lockFoldersAsAnotherUser()
    {
        SKIP_UNLESS_ROOT();
        QFETCH(uint, folderMode);
        QFETCH(QByteArray, rootsLock);
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        TestBoard board;
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        QCOMPARE(::chmod(QFile::encodeName(folder.path()).constData(), folderMode), 0);
        const QString lockFile = lockFileOf(board.devicePath(), folder.path());
        const QString inTmp = lockFileOf(board.devicePath(), QStringLiteral("/tmp"));
        const QString inSystemFolder = lockFileOf(board.devicePath());
        const bool tmpHadOne = QFileInfo::exists(inTmp);
        const bool systemFolderHadOne = QFileInfo::exists(inSystemFolder);
        const RemovedAtEnd cleanup({lockFile});
        const LiveProcess holder;
        const QByteArray roots = lockTextOf(rootsLock == "live" ? holder.pid() : processinfo::endedPid());
        struct stat before = {};
        if (!rootsLock.isEmpty()) {
            QVERIFY(writeFile(lockFile, roots));
            QCOMPARE(::stat(QFile::encodeName(lockFile).constData(), &before), 0);
        }

        NobodyChild child({QStringLiteral("lock"), folder.path(), board.devicePath()});
        const auto strayLocks = removedIfMadeBy(child.pid(), {inTmp, inSystemFolder});
        const QByteArray firstAnswer = child.nextLine();
        QCOMPARE(firstAnswer.split(' ').first(), first);
        QCOMPARE(child.nextLine(), second);
        if (first == "made") {
            QCOMPARE(firstAnswer, "made " + QFile::encodeName(lockFile));
            QCOMPARE(fileBytes(lockFile), lockTextOf(child.pid()));
        }
        QCOMPARE(child.rest(), QList<QByteArray>());
        QCOMPARE(child.exitCode(), 0);

        // Nothing made elsewhere, nothing left of the child's own.
        QCOMPARE(QFileInfo::exists(inTmp), tmpHadOne);
        QCOMPARE(QFileInfo::exists(inSystemFolder), systemFolderHadOne);
        if (!rootsLock.isEmpty()) {
            QCOMPARE(fileBytes(lockFile), roots);
            struct stat after = {};
            QCOMPARE(::stat(QFile::encodeName(lockFile).constData(), &after), 0);
            QCOMPARE(after.st_ino, before.st_ino);
            QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
                     QStringList{QFileInfo(lockFile).fileName()});
        } else
            QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
                     QStringList());
    }

    // A user's copy on a system whose lock folder they cannot write holds the
    // port with no lock file; a second copy, started as root (which TIOCEXCL
    // does not stop), is kept out by flock() alone.
    void withoutALockFileFlockStillKeepsRootOut()
    {
        SKIP_UNLESS_ROOT();
        TestBoard board;
        const QString lockFile = lockFileOf(board.devicePath());
        const QString inTmp = lockFileOf(board.devicePath(), QStringLiteral("/tmp"));
        if (QFileInfo::exists(lockFile))
            QSKIP("another program holds a lock on the device");
        const RemovedAtEnd cleanup({lockFile});
        const QByteArray tmpBefore = QFileInfo::exists(inTmp) ? "yes" : "no";
        QVERIFY(giveToNobody(board.devicePath()));

        NobodyChild user({QStringLiteral("hold"), board.devicePath()});
        const auto strayLock = removedIfMadeBy(user.pid(), {inTmp});
        const QByteArray opened = user.nextLine();
        if (opened == "no-namespace")
            QSKIP("cannot give the child a lock folder of its own (no mount namespace)");
        QCOMPARE(opened, QByteArray("open"));
        QCOMPARE(user.nextLine(), "lock-folder - tmp " + tmpBefore); // no lock file anywhere
        QCOMPARE(user.nextLine(), QByteArray("second refused"));      // TIOCEXCL, for the same user
        QCOMPARE(user.nextLine(), QByteArray("ready"));

        auto comm = componentOn(board.devicePath());
        QVERIFY_THROWS_EXCEPTION(SerialError, comm->open());
        QVERIFY(!comm->isOpen());
        QVERIFY(!QFileInfo::exists(lockFile));

        QCOMPARE(user.rest(), QList<QByteArray>());
        QCOMPARE(user.exitCode(), 0);
        OPEN_OR_FAIL(*comm);
        QVERIFY(comm->isOpen());
    }

    // Several lock folders: a live lock in any of them refuses; ours goes
    // into the first that takes it, once, however many names it has.
    void lockFolderList_data()
    {
        QTest::addColumn<QStringList>("folders");   // under a scratch folder: a, b, "link" -> a
        QTest::addColumn<QString>("liveLockIn");   // empty: none
        QTest::addColumn<QString>("expectedIn");   // empty: refused
        QTest::newRow("first folder") << QStringList{"a", "b"} << "" << "a";
        QTest::newRow("first folder missing") << QStringList{"missing", "b"} << "" << "b";
        QTest::newRow("live lock in the second folder") << QStringList{"a", "b"} << "b" << "";
        QTest::newRow("live lock in the first folder") << QStringList{"a", "b"} << "a" << "";
        QTest::newRow("one folder under two names") << QStringList{"link", "a"} << "" << "a";
        QTest::newRow("live lock seen through another name") << QStringList{"link", "b"} << "a" << "";
    }

    void lockFolderList()
    {
        QFETCH(QStringList, folders);
        QFETCH(QString, liveLockIn);
        QFETCH(QString, expectedIn);
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        const QDir root(scratch.path());
        QVERIFY(root.mkdir("a") && root.mkdir("b"));
        QVERIFY(QFile::link(root.filePath("a"), root.filePath("link")));
        const QString device = QStringLiteral("/dev/ttyUSB7");
        const LiveProcess holder;
        if (!liveLockIn.isEmpty())
            QVERIFY(writeFile(lockFileOf(device, root.filePath(liveLockIn)), lockTextOf(holder.pid())));
        QStringList paths;
        for (const QString &folder : folders)
            paths << root.filePath(folder);

        std::unique_ptr<DeviceLock> lock;
        try {
            lock = std::make_unique<DeviceLock>(device, paths);
        } catch (const SerialError &) {
        }
        const QString holderText = QString::fromLatin1(lockTextOf(holder.pid()));
        const QString oursText = QString::fromLatin1(lockTextOf(::getpid()));
        const auto contentsIn = [&](const QString &folder) {
            const QString path = lockFileOf(device, root.filePath(folder));
            return QFileInfo::exists(path) ? QString::fromLatin1(fileBytes(path)) : QStringLiteral("-");
        };
        if (expectedIn.isEmpty()) {
            QVERIFY(!lock);
            // The live lock is left as it was; none is made beside it.
            QCOMPARE(contentsIn(liveLockIn), holderText);
            for (const QString &folder : {"a", "b"})
                if (folder != liveLockIn)
                    QCOMPARE(contentsIn(folder), QStringLiteral("-"));
            return;
        }
        QVERIFY(lock);
        QCOMPARE(QFileInfo(lock->path()).canonicalFilePath(),
                 QFileInfo(lockFileOf(device, root.filePath(expectedIn))).canonicalFilePath());
        for (const QString &folder : {"a", "b"})
            QCOMPARE(contentsIn(folder), folder == expectedIn ? oursText : QStringLiteral("-"));
        lock.reset();
        QCOMPARE(contentsIn("a"), QStringLiteral("-"));
        QCOMPARE(contentsIn("b"), QStringLiteral("-"));
    }

    // Qt programs (CuteCom, and every one on Qt Serial Port) judge lock files
    // by QLockFile's rules: an unlocked file whose pid runs some other
    // program, or an old one, is a leftover they remove. Ours is flock()ed:
    // live by those rules too, however old, and left as it is.
    void qtLockFilesTakeOursForLive_data()
    {
        QTest::addColumn<int>("ageSeconds");
        QTest::newRow("just made") << 0;
        QTest::newRow("older than Qt's stale time") << 3600;
    }

    void qtLockFilesTakeOursForLive()
    {
        QFETCH(int, ageSeconds);
        TestBoard board;
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const DeviceLock ours(board.devicePath(), {folder.path()});
        QVERIFY(!ours.path().isEmpty());
        const struct stat before = agedBy(ours.path(), ageSeconds);

        QLockFile qt(ours.path());
        QVERIFY(!qt.tryLock(0));
        QCOMPARE(qt.error(), QLockFile::LockFailedError);
        QCOMPARE(fileBytes(ours.path()), lockTextOf(::getpid()));
        struct stat after = {};
        QCOMPARE(::stat(QFile::encodeName(ours.path()).constData(), &after), 0);
        QCOMPARE(after.st_ino, before.st_ino);
        // Nothing of Qt's left beside it (its ".rmlock" goes with it).
        QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
                 QStringList{DeviceLock::fileName(board.devicePath())});
    }

    // A Qt program's lock, the other way: held while its holder keeps it
    // flock()ed, even when the pid it names is none of ours to see (another
    // pid namespace); stale once let go.
    void aFlockedLockFileIsHeldWhateverItNames()
    {
        TestBoard board;
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString lockFile = lockFileOf(board.devicePath(), folder.path());
        const QByteArray contents = QByteArray::number(processinfo::endedPid()) + "\ncutecom\nsomehost\n";
        QVERIFY(writeFile(lockFile, contents));
        FlockHolder holder(lockFile, LOCK_EX);
        QVERIFY(holder.held());

        const QList<DeviceLock::LockFile> found = DeviceLock::lockFiles(board.devicePath(), {folder.path()});
        QCOMPARE(found.size(), 1);
        QCOMPARE(found[0].verdict, DeviceLock::Verdict::HeldByFlock);
        QVERIFY_THROWS_EXCEPTION(SerialError, DeviceLock(board.devicePath(), {folder.path()}));
        QCOMPARE(fileBytes(lockFile), contents);

        holder.release();
        const DeviceLock ours(board.devicePath(), {folder.path()});
        QCOMPARE(fileBytes(lockFile), lockTextOf(::getpid()));
    }

    // Programs given a link to the device name their lock after the link
    // (minicom: "/dev/serial/by-id/usb-..." -> LCK..serial_by-id_usb-...):
    // a live one refuses; links to other devices, and stale locks, do not,
    // and the stale ones are not ours to remove. Ours is named after the
    // node whichever name the port was opened by. A /dev of the case's own,
    // its links to two pseudo-terminals.
    void locksNamedAfterLinks_data()
    {
        QTest::addColumn<QString>("opened");   // the name opened, under the case's /dev; "NODE": the node
        QTest::addColumn<QString>("lockName"); // "NODE" for the node's own name
        QTest::addColumn<bool>("live");
        QTest::addColumn<bool>("refused");
        const QString byId = QStringLiteral("serial/by-id/usb-Corvanti_Relay_Board_A1B2-if00-port0");
        const QString byPath = QStringLiteral("serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0");
        QTest::newRow("by-id link") << "NODE" << "LCK..serial_by-id_usb-Corvanti_Relay_Board_A1B2-if00-port0" << true << true;
        QTest::newRow("by-path link") << "NODE" << "LCK..serial_by-path_pci-0000:00:14.0-usb-0:2:1.0-port0" << true << true;
        QTest::newRow("serial0") << "NODE" << "LCK..serial0" << true << true;
        QTest::newRow("opened by its by-id link, the node's lock") << byId << "NODE" << true << true;
        QTest::newRow("opened by serial0, the by-path link's lock") << "serial0" << "LCK..serial_by-path_pci-0000:00:14.0-usb-0:2:1.0-port0" << true << true;
        QTest::newRow("opened by a link of its own, its lock") << "myboard" << "LCK..myboard" << true << true;
        QTest::newRow("by-id link, stale") << "NODE" << "LCK..serial_by-id_usb-Corvanti_Relay_Board_A1B2-if00-port0" << false << false;
        QTest::newRow("a link to another device") << "NODE" << "LCK..serial1" << true << false;
        QTest::newRow("another device's by-id link") << "NODE" << "LCK..serial_by-id_usb-Other_Adapter-if00" << true << false;
        QTest::newRow("by-path, opened by its by-id link") << byPath << "LCK..serial_by-id_usb-Corvanti_Relay_Board_A1B2-if00-port0" << true << true;
    }

    void locksNamedAfterLinks()
    {
        QFETCH(QString, opened);
        QFETCH(QString, lockName);
        QFETCH(bool, live);
        QFETCH(bool, refused);
        TestBoard board;
        TestBoard other;
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        const QDir root(scratch.path());
        QVERIFY(root.mkdir("dev") && root.mkdir("lock"));
        const QString dev = root.filePath("dev");
        const QString folder = root.filePath("lock");
        const QDir devices(dev);
        QVERIFY(makeLink(board.devicePath(), devices.filePath("serial/by-id/usb-Corvanti_Relay_Board_A1B2-if00-port0")));
        QVERIFY(makeLink(board.devicePath(), devices.filePath("serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0")));
        QVERIFY(makeLink(board.devicePath(), devices.filePath("serial0")));
        QVERIFY(makeLink(board.devicePath(), devices.filePath("myboard")));
        QVERIFY(makeLink(other.devicePath(), devices.filePath("serial1")));
        QVERIFY(makeLink(other.devicePath(), devices.filePath("serial/by-id/usb-Other_Adapter-if00")));
        const QString device = opened == QLatin1String("NODE") ? board.devicePath() : devices.filePath(opened);
        const QString nodeLock = DeviceLock::fileName(board.devicePath());
        if (lockName == QLatin1String("NODE"))
            lockName = nodeLock;
        const LiveProcess holder;
        const QByteArray contents = lockTextOf(live ? holder.pid() : processinfo::endedPid());
        const QString theirs = QDir(folder).filePath(lockName);
        QVERIFY(writeFile(theirs, contents));

        const QList<DeviceLock::LockFile> found = DeviceLock::lockFiles(device, {folder}, dev);
        QCOMPARE(found.size(), refused || !live ? 1 : 0);
        if (!found.isEmpty()) {
            QCOMPARE(QFileInfo(found[0].path).fileName(), lockName);
            QCOMPARE(found[0].held(), live);
        }

        std::unique_ptr<DeviceLock> lock;
        try {
            lock = std::make_unique<DeviceLock>(device, QStringList{folder}, dev);
        } catch (const SerialError &error) {
            QVERIFY2(refused, qPrintable(error.message()));
            QVERIFY2(error.message().contains(QString::number(holder.pid())), qPrintable(error.message()));
        }
        QCOMPARE(!lock, refused);
        QCOMPARE(fileBytes(theirs), contents);
        QStringList expected{lockName};
        if (lock) {
            QCOMPARE(QFileInfo(lock->path()).fileName(), nodeLock);
            QCOMPARE(fileBytes(lock->path()), lockTextOf(::getpid()));
            expected << nodeLock;
        }
        expected.sort();
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name), expected);
    }

    // Anyone may put something that is no file where a lock file goes. It
    // is held ("Abrir" fails), never waited on (a fifo's open() would block
    // the window for good) and left as it is.
    void aLockThatIsNoFileIsHeldAndLeftAlone_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("fifo") << "fifo";
        QTest::newRow("socket") << "socket";
        QTest::newRow("folder") << "folder";
        QTest::newRow("link to a file naming a dead pid") << "link";
        QTest::newRow("link to nowhere") << "dangling link";
    }

    void aLockThatIsNoFileIsHeldAndLeftAlone()
    {
        QFETCH(QString, kind);
        TestBoard board;
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        const QDir root(scratch.path());
        QVERIFY(root.mkdir("lock"));
        const QString folder = root.filePath("lock");
        const QString lockFile = lockFileOf(board.devicePath(), folder);
        const QByteArray encoded = QFile::encodeName(lockFile);
        const QByteArray linked = lockTextOf(processinfo::endedPid());
        int socketFd = -1;
        const auto closeSocket = qScopeGuard([&socketFd] { if (socketFd >= 0) ::close(socketFd); });
        if (kind == "fifo") {
            QCOMPARE(::mkfifo(encoded.constData(), 0644), 0);
        } else if (kind == "socket") {
            socketFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            QVERIFY(size_t(encoded.size()) < sizeof address.sun_path);
            std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
            QCOMPARE(::bind(socketFd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
        } else if (kind == "folder") {
            QVERIFY(QDir().mkdir(lockFile));
        } else if (kind == "link") {
            QVERIFY(writeFile(root.filePath("elsewhere"), linked));
            QVERIFY(QFile::link(root.filePath("elsewhere"), lockFile));
        } else {
            QVERIFY(QFile::link(root.filePath("nowhere"), lockFile));
        }
        struct stat before = {};
        QCOMPARE(::lstat(encoded.constData(), &before), 0);
        const FifoReleaser releaser(lockFile, 10);

        const QList<DeviceLock::LockFile> found = DeviceLock::lockFiles(board.devicePath(), {folder});
        QCOMPARE(found.size(), 1);
        QCOMPARE(found[0].verdict, DeviceLock::Verdict::NotRegular);
        try {
            const DeviceLock lock(board.devicePath(), {folder});
            QFAIL("took the lock over");
        } catch (const SerialError &error) {
            QVERIFY2(error.message().contains(lockFile), qPrintable(error.message()));
        }
        QVERIFY2(!releaser.fired(), "blocked opening the fifo until its other end was opened");
        struct stat after = {};
        QCOMPARE(::lstat(encoded.constData(), &after), 0);
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mode, before.st_mode);
        if (kind == "link")
            QCOMPARE(fileBytes(root.filePath("elsewhere")), linked);
    }

    // The same through the port, in the system's lock folder: "Abrir" fails
    // at once (the window says "Serial Port not find"), the fifo is left.
    void aFifoInTheLockFolderRefusesTheOpenAtOnce()
    {
        TestBoard board;
        const QString lockFile = lockFileOf(board.devicePath());
        const RemovedAtEnd cleanup({lockFile});
        QCOMPARE(::mkfifo(QFile::encodeName(lockFile).constData(), 0644), 0);
        const FifoReleaser releaser(lockFile, 10);

        auto comm = componentOn(board.devicePath());
        QVERIFY_THROWS_EXCEPTION(SerialError, comm->open());
        QVERIFY2(!releaser.fired(), "blocked opening the fifo until its other end was opened");
        QVERIFY(!comm->isOpen());
        struct stat status = {};
        QCOMPARE(::lstat(QFile::encodeName(lockFile).constData(), &status), 0);
        QVERIFY(S_ISFIFO(status.st_mode));
    }

    // A lock that another process found stale and replaced is its lock now:
    // dropping ours leaves it.
    void aLockReplacedMeanwhileIsLeftToItsOwner()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString device = QStringLiteral("/dev/ttyUSB7");
        const QString path = lockFileOf(device, folder.path());
        const LiveProcess other;
        {
            const DeviceLock lock(device, {folder.path()});
            QCOMPARE(fileBytes(path), lockTextOf(::getpid()));
            QVERIFY(QFile::remove(path));
            QVERIFY(writeFile(path, lockTextOf(other.pid())));
        }
        QCOMPARE(fileBytes(path), lockTextOf(other.pid()));
    }
};

namespace {

void say(const QByteArray &line)
{
    std::fputs((line + '\n').constData(), stdout);
    std::fflush(stdout);
}

QByteArray errorName(int error)
{
    switch (error) {
    case EBUSY: return "EBUSY";
    case EACCES: return "EACCES";
    case EPERM: return "EPERM";
    default: return "errno " + QByteArray::number(error);
    }
}

// A lock folder of this process's own, as root may write and nobody may not
// (a system with /run/lock at 0755): a private tmpfs over the system's.
bool privateUnwritableLockFolder()
{
    const QByteArray folder = QFile::encodeName(systemLockFolder());
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
        && ::mount("corvanti-test-locks", folder.constData(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=0755")
               == 0;
}

bool becomeNobody()
{
    return ::setgroups(0, nullptr) == 0 && ::setresgid(kNogroup, kNogroup, kNogroup) == 0
        && ::setresuid(kNobody, kNobody, kNobody) == 0;
}

// The child modes, as user nobody, each answering a line at a time:
//   open DEVICE         opens the device as any program would: "opened" or
//                       the error's name ("EBUSY")
//   lock FOLDER DEVICE  takes two DeviceLocks on DEVICE with FOLDER as the
//                       only lock folder, one after the other, answers for
//                       each "made PATH", "none" (no file) or "refused", and
//                       holds them until its input ends
//   hold DEVICE         with a lock folder it cannot write, opens COM1 on
//                       DEVICE: "open", then "lock-folder FILES tmp yes|no"
//                       (FILES in the lock folder, "-" for none; a lock in
//                       /tmp), then "second open|refused" for a second port
//                       on DEVICE, "ready", and holds the port until its
//                       input ends
int runAsNobody(int argc, char *argv[])
{
    const QByteArray scenario = argc > 2 ? argv[2] : "";
    if (scenario == "hold" && !privateUnwritableLockFolder()) {
        say("no-namespace");
        return 0;
    }
    if (!becomeNobody()) {
        say("cannot become nobody");
        return 3;
    }
    QCoreApplication app(argc, argv);
    if (scenario == "open" && argc == 4) {
        const int fd = ::open(argv[3], O_RDWR | O_NOCTTY | O_NONBLOCK);
        say(fd >= 0 ? QByteArray("opened") : errorName(errno));
        return 0;
    }
    if (scenario == "lock" && argc == 5) {
        const QString folder = QFile::decodeName(argv[3]);
        const QString device = QFile::decodeName(argv[4]);
        const auto attempt = [&]() -> std::unique_ptr<DeviceLock> {
            try {
                auto lock = std::make_unique<DeviceLock>(device, QStringList{folder});
                say(lock->path().isEmpty() ? QByteArray("none") : "made " + QFile::encodeName(lock->path()));
                return lock;
            } catch (const SerialError &) {
                say("refused");
                return nullptr;
            }
        };
        const auto first = attempt();
        const auto second = attempt();
        // Holds them until the test has looked.
        char byte;
        while (::read(STDIN_FILENO, &byte, 1) > 0) {
        }
        return 0;
    }
    if (scenario == "hold" && argc == 4) {
        const QString device = QFile::decodeName(argv[3]);
        auto port = componentOn(device);
        try {
            port->open();
        } catch (const SerialError &error) {
            say("refused " + error.message().toLocal8Bit());
            return 0;
        }
        say("open");
        QStringList files = QDir(systemLockFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
        say("lock-folder " + (files.isEmpty() ? QByteArray("-") : files.join(',').toLocal8Bit()) + " tmp "
            + (QFileInfo::exists(lockFileOf(device, QStringLiteral("/tmp"))) ? "yes" : "no"));
        auto second = componentOn(device);
        try {
            second->open();
            say("second open");
        } catch (const SerialError &) {
            say("second refused");
        }
        say("ready");
        char byte;
        while (::read(STDIN_FILENO, &byte, 1) > 0) {
        }
        return 0;
    }
    say("unknown");
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc >= 2 && std::strcmp(argv[1], kNobodyMode) == 0)
        return runAsNobody(argc, argv);
    QCoreApplication app(argc, argv);
    DeviceLockTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_devicelock.moc"
