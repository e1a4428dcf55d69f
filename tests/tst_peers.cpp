// The console beside the other serial programs Debian ships, each the real
// program run headless on a pseudo-terminal the case makes: their locks keep
// "Abrir" out, and ours keeps them out or is left alone by them.
//
//   tst_peers PEER [QtTest arguments]
//
// runs the cases of one PEER (picocom, minicom, cutecom) and exits with 77
// when the programs it needs are not installed.
#include "serial/devicelock_unix.h"
#include "serial/serialerror.h"
#include "serial/tvacomm.h"
#include "support/lockfiles.h"
#include "support/testboard.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The waits are for things to happen at all on a busy machine.
constexpr int kPatienceMs = 30000;

// Polls `check` with the event loop running until it holds or the time is up.
bool waitFor(const std::function<bool()> &check, int timeoutMs = kPatienceMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!check()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(50);
    }
    return true;
}

// Whether process `pid` has `device` open.
bool holdsOpen(qint64 pid, const QString &device)
{
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString &fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot))
        if (QFileInfo(fds.filePath(fd)).symLinkTarget() == device)
            return true;
    return false;
}

// Whether a process other than this one has `device` open.
bool openElsewhere(const QString &device)
{
    const QDir processes(QStringLiteral("/proc"));
    for (const QString &entry : processes.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (isPid && pid != ::getpid() && holdsOpen(pid, device))
            return true;
    }
    return false;
}

// A peer program on a terminal of its own, as its user would run it:
// script(1) gives it one and passes on what it writes. Ended when dropped.
class Peer
{
public:
    Peer(const QString &command, const QProcessEnvironment &environment)
    {
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        // Its input stays open (and empty) for as long as it runs.
        m_process.start(QStringLiteral("script"),
                        {QStringLiteral("-qfec"), command, QStringLiteral("/dev/null")});
    }
    ~Peer() { stop(); }
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    bool said(const QByteArray &text)
    {
        m_output += m_process.readAll();
        return m_output.contains(text);
    }
    QByteArray output()
    {
        m_output += m_process.readAll();
        return m_output;
    }
    bool finished() { return m_process.state() == QProcess::NotRunning || m_process.waitForFinished(0); }
    int exitCode() const { return m_process.exitCode(); }
    bool waitForFinished() { return waitFor([this] { return finished(); }); }

    // script ends its program when it is told to end.
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

private:
    QProcess m_process;
    QByteArray m_output;
};

// The output of a short command; empty when it fails.
QByteArray outputOf(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForFinished(kPatienceMs) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        process.kill();
        process.waitForFinished(1000);
        return {};
    }
    return process.readAllStandardOutput();
}

// A virtual X display, on a number it picks itself, that takes clients and
// never resets. A server that resets when its last client leaves drops the
// clients still connecting then: CuteCom, starting while a poll of xdotool
// ends, would be refused its display now and then.
class VirtualDisplay
{
public:
    VirtualDisplay()
    {
        // One that fails to start, takes no client or forgets what a client
        // left on it once that client has gone (it reset) is not used.
        for (int attempt = 0; attempt < 3 && m_name.isEmpty(); ++attempt) {
            stop();
            m_server.start(QStringLiteral("sh"), {QStringLiteral("-c"),
                                                  QStringLiteral("exec Xvfb -displayfd 1 -nolisten tcp -noreset "
                                                                 "-screen 0 1024x768x24 2>/dev/null")});
            QByteArray number;
            waitFor([&] {
                number += m_server.readAllStandardOutput();
                return number.contains('\n') || m_server.state() == QProcess::NotRunning;
            });
            if (!number.contains('\n'))
                continue;
            const QString name = QStringLiteral(":") + QString::fromLatin1(number.trimmed());
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("DISPLAY"), name);
            const auto xprop = [&](const QStringList &arguments) {
                return outputOf(QStringLiteral("xprop"), QStringList{QStringLiteral("-root")} + arguments, environment);
            };
            xprop({QStringLiteral("-f"), QStringLiteral("CORVANTI_MARK"), QStringLiteral("8s"), QStringLiteral("-set"),
                   QStringLiteral("CORVANTI_MARK"), QStringLiteral("kept")});
            if (xprop({QStringLiteral("CORVANTI_MARK")}).contains("\"kept\"") && m_server.state() == QProcess::Running)
                m_name = name;
        }
    }
    ~VirtualDisplay() { stop(); }
    VirtualDisplay(const VirtualDisplay &) = delete;
    VirtualDisplay &operator=(const VirtualDisplay &) = delete;

    QString name() const { return m_name; }

private:
    void stop()
    {
        if (m_server.state() == QProcess::NotRunning)
            return;
        m_server.terminate();
        if (!m_server.waitForFinished(5000))
            m_server.kill();
        m_server.waitForFinished(1000);
    }

    QProcess m_server;
    QString m_name;
};

// Mount namespaces of their own for the peers: root only.
bool canMakeNamespaces()
{
    return ::geteuid() == 0 && QProcess::execute(QStringLiteral("unshare"),
                                                 {QStringLiteral("--mount"), QStringLiteral("true")}) == 0;
}

} // namespace

class PeersTest : public QObject
{
    Q_OBJECT

private slots:
    // picocom takes flock() on the device, and no lock file: its flock
    // refuses "Abrir", and ours makes it give up (as root too, whom
    // TIOCEXCL lets in).
    void picocomBothWays()
    {
        TestBoard board;
        const RemovedAtEnd cleanup({lockFileOf(board.devicePath())});
        const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QString picocom = QStringLiteral("picocom --baud 9600 ") + board.devicePath();
        auto comm = componentOn(board.devicePath());
        {
            Peer peer(picocom, environment);
            QVERIFY2(waitFor([&] { return peer.said("Terminal ready") || peer.finished(); }), peer.output());
            QVERIFY2(!peer.finished(), peer.output());
            QVERIFY_THROWS_EXCEPTION(SerialError, comm->open());
            QVERIFY(!comm->isOpen());
        }
        // Told to end, it may take a moment to let the device go.
        QVERIFY(waitFor([&] { return !openElsewhere(board.devicePath()); }));

        OPEN_OR_FAIL(*comm);
        Peer refused(picocom, environment);
        QVERIFY2(refused.waitForFinished(), refused.output());
        QVERIFY2(refused.exitCode() != 0, refused.output());
        QVERIFY2(!refused.said("Terminal ready"), refused.output());
        // Still ours, and working.
        QVERIFY(comm->isOpen());
        QVERIFY(comm->writeText("+A"));
        QCOMPARE(board.read(2), QByteArray("+A"));
    }

#ifdef CORVANTI_SEND
    // corvanti-send beside picocom: picocom's flock refuses it, and it names
    // picocom as corvanti-ports would; its own makes picocom give up.
    void corvantiSendAndPicocom()
    {
        TestBoard board;
        const RemovedAtEnd cleanup({lockFileOf(board.devicePath())});
        const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QString picocom = QStringLiteral("picocom --baud 9600 ") + board.devicePath();
        {
            Peer peer(picocom, environment);
            QVERIFY2(waitFor([&] { return peer.said("Terminal ready") || peer.finished(); }), peer.output());
            QVERIFY2(!peer.finished(), peer.output());
            QProcess refused;
            refused.start(QStringLiteral(CORVANTI_SEND), {board.devicePath(), QStringLiteral("+A")});
            QVERIFY(refused.waitForFinished(kPatienceMs));
            const QByteArray said = refused.readAllStandardError();
            QCOMPARE(refused.exitCode(), 4);
            QVERIFY2(said.contains(": open in picocom (pid "), said.constData());
            QCOMPARE(board.readUntilQuiet(), QByteArray());
        }
        QVERIFY(waitFor([&] { return !openElsewhere(board.devicePath()); }));

        QProcess holding;
        holding.setProcessChannelMode(QProcess::ForwardedChannels);
        holding.start(QStringLiteral(CORVANTI_SEND),
                      {board.devicePath(), QStringLiteral("+A"), QStringLiteral("wait:30s"), QStringLiteral("-A")});
        QCOMPARE(board.read(2, kPatienceMs), QByteArray("+A"));
        {
            Peer refused(picocom, environment);
            QVERIFY2(refused.waitForFinished(), refused.output());
            QVERIFY2(refused.exitCode() != 0, refused.output());
            QVERIFY2(!refused.said("Terminal ready"), refused.output());
        }
        holding.terminate();
        QVERIFY(holding.waitForFinished(kPatienceMs));
        QCOMPARE(holding.exitCode(), 128 + SIGTERM);
        QCOMPARE(board.readUntilQuiet(), QByteArray());
        QVERIFY(!QFile::exists(lockFileOf(board.devicePath())));
    }
#endif

    // minicom keeps a lock file and nothing else, named after the path it
    // was given. Given the device's by-id link, it locks
    // LCK..serial_by-id_...: the console must refuse. Given the node, it
    // finds ours and gives up. minicom's lock folder is fixed (its user
    // settings cannot move it), so it runs in a mount namespace of its own
    // where the case's lock folder and the case's /dev stand in for the
    // system's.
    void minicomOnALinkAndOnTheNode()
    {
        if (!canMakeNamespaces())
            QSKIP("needs root and mount namespaces, to give minicom a lock folder and a /dev of the case's own");
        if (systemLockFolder().isEmpty())
            QSKIP("this system has no lock folder");
        TestBoard board;
        QTemporaryDir scratch;
        QVERIFY(scratch.isValid());
        const QDir root(scratch.path());
        QVERIFY(root.mkpath("locks") && root.mkpath("home") && root.mkpath("dev/serial/by-id") && root.mkpath("dev/pts"));
        QCOMPARE(::chmod(QFile::encodeName(root.filePath("locks")).constData(), 01777), 0);
        const QString locks = root.filePath("locks");
        const QString dev = root.filePath("dev");
        const QString linkName = QStringLiteral("usb-Corvanti_Relay_Board_A1B2-if00-port0");
        QVERIFY(QFile::link(board.devicePath(), QDir(dev).filePath("serial/by-id/" + linkName)));
        for (const char *node : {"null", "tty", "zero"})
            QVERIFY(writeFile(QDir(dev).filePath(QLatin1String(node)), {}));
        QVERIFY(writeFile(root.filePath("home/.minirc.dfl"), {}));

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), root.filePath("home"));
        environment.insert(QStringLiteral("TERM"), QStringLiteral("vt100"));
        environment.insert(QStringLiteral("CORVANTI_LOCKS"), locks);
        environment.insert(QStringLiteral("CORVANTI_DEV"), dev);
        environment.insert(QStringLiteral("CORVANTI_SYSTEM_LOCKS"), systemLockFolder());
        // The case's /dev, with the system's pseudo-terminals and the few
        // nodes a terminal program opens bound into it.
        const auto minicomOn = [&](const QString &device) {
            environment.insert(QStringLiteral("CORVANTI_DEVICE"), device);
            return std::make_unique<Peer>(
                QStringLiteral("unshare --mount --propagation private sh -ec '"
                               "mount --bind \"$CORVANTI_LOCKS\" \"$CORVANTI_SYSTEM_LOCKS\"; "
                               "mount --bind /dev/pts \"$CORVANTI_DEV/pts\"; "
                               "for n in null tty zero; do mount --bind /dev/$n \"$CORVANTI_DEV/$n\"; done; "
                               "mount --rbind \"$CORVANTI_DEV\" /dev; "
                               "exec minicom -D \"$CORVANTI_DEVICE\"'"),
                environment);
        };

        // Its lock through the link refuses us.
        const QString theirs = QDir(locks).filePath(QStringLiteral("LCK..serial_by-id_") + linkName);
        qint64 pid = 0;
        {
            const auto minicom = minicomOn(QStringLiteral("/dev/serial/by-id/") + linkName);
            QVERIFY2(waitFor([&] { return QFileInfo::exists(theirs) || minicom->finished(); }), minicom->output());
            QVERIFY2(!minicom->finished(), minicom->output());
            pid = DeviceLock::ownerPid(fileBytes(theirs));
            QVERIFY(pid > 0);
            const QList<DeviceLock::LockFile> found = DeviceLock::lockFiles(board.devicePath(), {locks}, dev);
            QCOMPARE(found.size(), 1);
            QCOMPARE(found[0].verdict, DeviceLock::Verdict::HeldByPid);
            QCOMPARE(found[0].pid, pid);
            try {
                const DeviceLock lock(board.devicePath(), {locks}, dev);
                QFAIL("took the port minicom holds through a link");
            } catch (const SerialError &error) {
                QVERIFY2(error.message().contains(QString::number(pid)), qPrintable(error.message()));
            }
            QVERIFY(QFileInfo::exists(theirs));
        }
        // Once it has ended, the port is ours.
        QVERIFY2(waitFor([pid] { return ::kill(pid_t(pid), 0) != 0; }), "minicom did not end");
        std::unique_ptr<DeviceLock> ours;
        try {
            ours = std::make_unique<DeviceLock>(board.devicePath(), QStringList{locks}, dev);
        } catch (const SerialError &error) {
            QFAIL(qPrintable("still refused once minicom ended: " + error.message()));
        }
        QCOMPARE(fileBytes(ours->path()), lockTextOf(::getpid()));

        // And minicom on the node finds our lock and does not open it.
        const auto minicom = minicomOn(board.devicePath());
        QVERIFY2(minicom->waitForFinished(), minicom->output());
        QVERIFY2(minicom->said("is locked"), minicom->output());
        QCOMPARE(fileBytes(ours->path()), lockTextOf(::getpid()));
    }

    // CuteCom (Qt Serial Port) judges lock files by QLockFile's rules, and
    // removed an unlocked one of ours whose pid runs another program. Ours
    // is flock()ed: CuteCom leaves it and the device alone. Once the port is
    // closed, CuteCom opens it, and its own lock keeps "Abrir" out.
    void cuteComLeavesOurLockAndTheDevice()
    {
        TestBoard board;
        const QString lockFile = lockFileOf(board.devicePath());
        if (QFileInfo::exists(lockFile))
            QSKIP("another program holds a lock on the device");
        const RemovedAtEnd cleanup({lockFile});
        const VirtualDisplay display;
        QVERIFY2(!display.name().isEmpty(), "no virtual display: Xvfb did not start, took no client or reset");
        QTemporaryDir home;
        QVERIFY(home.isValid());
        QVERIFY(QDir(home.path()).mkpath(".config/CuteCom") && QDir(home.path()).mkpath("runtime"));
        QCOMPARE(::chmod(QFile::encodeName(home.filePath("runtime")).constData(), 0700), 0);
        // A session of its own that names the board's device.
        QVERIFY(writeFile(home.filePath(".config/CuteCom/CuteCom5.conf"),
                          "[CuteCom]\nsession=corvanti\n\n[sessions]\n1\\BaudRate=9600\n1\\DataBits=8\n1\\Device="
                              + QFile::encodeName(board.devicePath())
                              + "\n1\\FlowControl=0\n1\\OpenMode=3\n1\\Parity=0\n1\\StopBits=1\n"
                                "1\\autoReconnect=false\n1\\name=corvanti\nsize=1\n"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display.name());
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(".config"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath("runtime"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
#ifdef CORVANTI_MODEMLINES
        // Qt Serial Port gives up on a device that refuses the modem-line
        // calls, as a pseudo-terminal does.
        environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(CORVANTI_MODEMLINES));
#endif
        const auto xdotool = [&](const QStringList &arguments) {
            return outputOf(QStringLiteral("xdotool"), arguments, environment);
        };

        auto comm = componentOn(board.devicePath());
        OPEN_OR_FAIL(*comm);
        struct stat before = {};
        QCOMPARE(::stat(QFile::encodeName(lockFile).constData(), &before), 0);

        QProcess cutecom;
        cutecom.setProcessEnvironment(environment);
        cutecom.setProcessChannelMode(QProcess::ForwardedChannels);
        cutecom.start(QStringLiteral("cutecom"), {QStringLiteral("-s"), QStringLiteral("corvanti")});
        const auto stopCuteCom = qScopeGuard([&cutecom] {
            cutecom.terminate();
            if (!cutecom.waitForFinished(5000))
                cutecom.kill();
            cutecom.waitForFinished(1000);
        });
        QVERIFY(cutecom.waitForStarted());
        const QString pid = QString::number(cutecom.processId());
        const auto windows = [&] {
            return xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), pid})
                .trimmed()
                .split('\n');
        };
        QByteArray main;
        QVERIFY2(waitFor([&] { return !(main = windows().value(0)).isEmpty() || cutecom.state() == QProcess::NotRunning; }),
                 "CuteCom's window did not show");
        QVERIFY2(cutecom.state() == QProcess::Running, "CuteCom ended before its window showed");
        // Its "Open" button, by the key it underlines.
        const auto pressOpen = [&] {
            xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::fromLatin1(main)});
            xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("alt+o")});
        };
        pressOpen();
        // It says it cannot, in a window of its own; or it takes the device.
        QVERIFY(waitFor([&] { return windows().size() > 1 || holdsOpen(cutecom.processId(), board.devicePath()); }));
        QVERIFY2(!holdsOpen(cutecom.processId(), board.devicePath()), "CuteCom opened the port beside the console");
        QCOMPARE(fileBytes(lockFile), lockTextOf(::getpid()));
        struct stat after = {};
        QCOMPARE(::stat(QFile::encodeName(lockFile).constData(), &after), 0);
        QCOMPARE(after.st_ino, before.st_ino);
        QVERIFY(comm->writeText("+A"));
        QCOMPARE(board.read(2), QByteArray("+A"));

        // The other way: the port closed, CuteCom takes it, and its lock
        // keeps "Abrir" out.
        comm->close();
        const QByteArray message = windows().value(1);
        xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), QString::fromLatin1(message)});
        xdotool({QStringLiteral("key"), QStringLiteral("Return")});
        QVERIFY(waitFor([&] { return windows().size() == 1; }));
        pressOpen();
        QVERIFY2(waitFor([&] { return holdsOpen(cutecom.processId(), board.devicePath()); }),
                 "CuteCom did not open the port once it was free");
        QVERIFY_THROWS_EXCEPTION(SerialError, comm->open());
        QVERIFY(!comm->isOpen());
        QCOMPARE(DeviceLock::ownerPid(fileBytes(lockFile)), cutecom.processId());
    }
};

namespace {

// Each peer's cases, and the programs they need.
struct PeerCases
{
    QStringList programs;
    QStringList cases;
};

const std::map<QString, PeerCases> &peers()
{
    static const std::map<QString, PeerCases> cases = {
#ifdef CORVANTI_SEND
        {QStringLiteral("picocom"), {{"picocom", "script"}, {"picocomBothWays", "corvantiSendAndPicocom"}}},
#else
        {QStringLiteral("picocom"), {{"picocom", "script"}, {"picocomBothWays"}}},
#endif
        {QStringLiteral("minicom"), {{"minicom", "script", "unshare"}, {"minicomOnALinkAndOnTheNode"}}},
        {QStringLiteral("cutecom"), {{"cutecom", "Xvfb", "xdotool", "xprop"}, {"cuteComLeavesOurLockAndTheDevice"}}},
    };
    return cases;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const auto peer = argc > 1 ? peers().find(QString::fromLocal8Bit(argv[1])) : peers().end();
    if (peer == peers().end()) {
        std::fputs("usage: tst_peers picocom|minicom|cutecom [QtTest arguments]\n", stderr);
        return 2;
    }
    for (const QString &program : peer->second.programs) {
        if (QStandardPaths::findExecutable(program).isEmpty()) {
            std::printf("SKIP: %s is not installed\n", qPrintable(program));
            return 77;
        }
    }
    QStringList arguments{QString::fromLocal8Bit(argv[0])};
    bool namesACase = false;
    for (int i = 2; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
        namesACase = namesACase || peer->second.cases.contains(arguments.last().section(QLatin1Char(':'), 0, 0));
    }
    if (!namesACase)
        arguments << peer->second.cases;
    PeersTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, arguments);
}

#include "tst_peers.moc"
