#include "testboard.h"

#include "serial/devicelock_unix.h"
#include "serial/tvacomm.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStringList>
#include <QFile>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

// A lock file is there for `devicePath`, in any of the system's folders.
bool lockFileExists(const QString &devicePath)
{
    const QString name = DeviceLock::fileName(devicePath);
    for (const QString &folder : DeviceLock::systemFolders()) {
        struct stat info {};
        if (::lstat(QFile::encodeName(QDir(folder).filePath(name)).constData(), &info) == 0)
            return true;
    }
    return false;
}

} // namespace

TestBoard::TestBoard()
{
    if (qEnvironmentVariableIsSet("CORVANTI_TEST_DEVICE"))
        openDevice();
    else
        openPseudoTerminal();
    ::fcntl(m_board, F_SETFL, ::fcntl(m_board, F_GETFL) | O_NONBLOCK);
}

void TestBoard::openPseudoTerminal()
{
    // Suites side by side share the lock folder, and the system hands a
    // freed pseudo-terminal number on at once: a console of another suite
    // that has just closed that number may not have removed its lock file
    // yet. A number with a lock file is kept aside (so that it is not handed
    // out again) while another is taken.
    std::vector<std::pair<int, int>> setAside;
    int device = -1;
    char name[256] = {};
    for (;;) {
        if (::openpty(&m_board, &device, name, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        if (setAside.size() >= 64 || !lockFileExists(QString::fromLocal8Bit(name)))
            break;
        setAside.emplace_back(m_board, device);
    }
    for (const auto &[board, side] : setAside) {
        ::close(side);
        ::close(board);
    }
    // Only the component under test holds the device side open, and only
    // the test the board's: a program it starts would keep the line from
    // hanging up.
    ::close(device);
    ::fcntl(m_board, F_SETFD, FD_CLOEXEC);
    m_devicePath = QString::fromLocal8Bit(name);
}

void TestBoard::openDevice()
{
    m_onDevice = true;
    m_devicePath = qEnvironmentVariable("CORVANTI_TEST_DEVICE");
    const QString boardPath = qEnvironmentVariable("CORVANTI_TEST_BOARD");
    if (boardPath.isEmpty())
        throw std::runtime_error("CORVANTI_TEST_DEVICE needs CORVANTI_TEST_BOARD, the far end's bytes");
    m_control = qEnvironmentVariable("CORVANTI_TEST_CONTROL");
    m_authorized = qEnvironmentVariable("CORVANTI_TEST_USB_AUTHORIZED");
    const QStringList abilities = qEnvironmentVariable("CORVANTI_TEST_BOARD_CAN").split(QLatin1Char(' '), Qt::SkipEmptyParts);
    m_canHangUp = abilities.contains(QLatin1String("hang-up")) && !(m_control.isEmpty() && m_authorized.isEmpty());
    m_canStopReading = abilities.contains(QLatin1String("stop-reading"));

    // An adapter pulled by an earlier case comes back first; its node is
    // made anew, and usable once the device manager has given it its group.
    if (m_canHangUp) {
        plug(true);
        const QByteArray node = QFile::encodeName(m_devicePath);
        const QDeadlineTimer plugged(20000);
        while (::access(node.constData(), R_OK | W_OK) != 0 && !plugged.hasExpired())
            ::usleep(20000);
        if (::access(node.constData(), R_OK | W_OK) != 0)
            throw std::runtime_error("the device did not come back: " + m_devicePath.toStdString());
    }
    m_board = ::open(QFile::encodeName(boardPath).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_board < 0)
        throw std::runtime_error("cannot open the board's end " + boardPath.toStdString() + ": "
                                 + std::strerror(errno));
    // A terminal as the board's end (a USB gadget's serial port) passes
    // bytes as they are: no echo, no line editing, nothing translated.
    termios raw{};
    if (::tcgetattr(m_board, &raw) == 0) {
        ::cfmakeraw(&raw);
        raw.c_cflag |= CLOCAL | CREAD;
        ::tcsetattr(m_board, TCSANOW, &raw);
    }
    // Nothing of an earlier case may reach this one: what the far side
    // holds is dropped, and what is still on its way either way (in the
    // far side's buffers, in an adapter's) is read away at both ends.
    if (!m_control.isEmpty())
        ask("flush");
    // The board's end first: a driver still closing the device for an
    // earlier case (waiting for its last bytes to be taken) holds off any
    // open until then.
    readAway({m_board});
    const int device = ::open(QFile::encodeName(m_devicePath).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // A USB gadget's serial function hands on what it kept from before only
    // with its next transfer: a byte of the drain's own brings it out.
    if (device >= 0 && ::write(device, "", 1) != 1)
        qWarning("the drain's byte to %s was not taken", qPrintable(m_devicePath));
    readAway({m_board, device});
    if (device >= 0) {
        ::tcflush(device, TCIOFLUSH);
        ::close(device);
    }
}

// Reads each of `fds` until all have been quiet for 200 ms (10 s at most).
void TestBoard::readAway(std::initializer_list<int> fds)
{
    std::vector<pollfd> polled;
    for (const int fd : fds)
        if (fd >= 0)
            polled.push_back({fd, POLLIN, 0});
    const QDeadlineTimer patience(10000);
    while (!patience.hasExpired() && ::poll(polled.data(), polled.size(), 200) > 0) {
        for (const pollfd &fd : polled) {
            char chunk[4096];
            // Anything but bytes to read (a hang-up, an error) ends it.
            if (fd.revents && (!(fd.revents & POLLIN) || ::read(fd.fd, chunk, sizeof chunk) <= 0))
                return;
        }
    }
}

// Puts the adapter on the line (`on`) or pulls it off: through the far
// side's control channel, or, for a USB adapter of this system's own,
// through its `authorized` file, which takes its interfaces from their
// drivers as an unplug does, and gives them back.
void TestBoard::plug(bool on)
{
    if (m_authorized.isEmpty()) {
        ask(on ? "plug" : "unplug");
        return;
    }
    QFile file(m_authorized);
    if (!file.open(QIODevice::WriteOnly) || file.write(on ? "1" : "0") < 0)
        throw std::runtime_error("cannot write " + m_authorized.toStdString());
}

// One request on the control channel, one line back ("ok ...").
void TestBoard::ask(const QByteArray &request) const
{
    const int control = ::open(QFile::encodeName(m_control).constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (control < 0)
        throw std::runtime_error("cannot open the control channel " + m_control.toStdString());
    const auto closeControl = qScopeGuard([control] { ::close(control); });
    const QByteArray line = request + '\n';
    if (::write(control, line.constData(), size_t(line.size())) != line.size())
        throw std::runtime_error("cannot send " + request.toStdString());
    QByteArray answer;
    const QDeadlineTimer patience(60000);
    while (!answer.endsWith('\n')) {
        pollfd fd{control, POLLIN, 0};
        char c = 0;
        if (patience.hasExpired() || ::poll(&fd, 1, 1000) < 0)
            throw std::runtime_error("no answer to " + request.toStdString());
        if (fd.revents && ::read(control, &c, 1) == 1)
            answer += c;
    }
    answer.chop(1);
    if (!answer.startsWith("ok"))
        throw std::runtime_error(request.toStdString() + ": " + answer.toStdString());
}

bool TestBoard::can(Can what) const
{
    switch (what) {
    case Can::HangUp:
        return m_canHangUp;
    case Can::StopReading:
        return m_canStopReading;
    case Can::PseudoTerminal:
        return !m_onDevice;
    }
    return false;
}

const char *TestBoard::lacking(Can what)
{
    switch (what) {
    case Can::HangUp:
        return "this board cannot be pulled off the line";
    case Can::StopReading:
        return "this board's far side cannot stop reading";
    case Can::PseudoTerminal:
        return "needs a pseudo-terminal, not a device";
    }
    return "";
}

// Reads what is there now without waiting.
QByteArray TestBoard::takeWaiting()
{
    QByteArray received;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(m_board, chunk, sizeof chunk);
        if (n <= 0)
            return received;
        received.append(chunk, n);
    }
}

// The component sends from the event loop, so it keeps running while we wait.
void TestBoard::waitBriefly()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    pollfd fd{m_board, POLLIN, 0};
    ::poll(&fd, 1, 5);
}

QByteArray TestBoard::read(qsizetype expected, int timeoutMs)
{
    QByteArray received = takeWaiting();
    const QDeadlineTimer deadline(timeoutMs);
    while (received.size() < expected && !deadline.hasExpired()) {
        waitBriefly();
        received += takeWaiting();
    }
    return received;
}

QByteArray TestBoard::readUntilQuiet(int quietMs)
{
    QByteArray received = takeWaiting();
    QDeadlineTimer quiet(quietMs);
    while (!quiet.hasExpired()) {
        waitBriefly();
        const QByteArray more = takeWaiting();
        if (!more.isEmpty()) {
            received += more;
            quiet.setRemainingTime(quietMs);
        }
    }
    return received;
}

void TestBoard::write(const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(m_board, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
        } else {
            pollfd fd{m_board, POLLOUT, 0};
            ::poll(&fd, 1, 100);
        }
    }
}

qsizetype TestBoard::writeSome(const QByteArray &bytes)
{
    const ssize_t n = ::write(m_board, bytes.constData(), size_t(bytes.size()));
    return n > 0 ? n : 0;
}

termios TestBoard::lineSettings() const
{
    termios settings{};
    if (!m_onDevice) {
        // The board side reports the terminal settings of the pair.
        ::tcgetattr(m_board, &settings);
        return settings;
    }
    // A second open of a real device would raise DTR and RTS: the
    // component's own descriptor is asked instead.
    const QString device = QFileInfo(m_devicePath).canonicalFilePath();
    const QDir descriptors(QStringLiteral("/proc/self/fd"));
    for (const QString &name : descriptors.entryList(QDir::Files | QDir::System)) {
        if (QFileInfo(descriptors.filePath(name)).symLinkTarget() == device
            && ::tcgetattr(name.toInt(), &settings) == 0)
            return settings;
    }
    throw std::runtime_error("the device is not open in this process: " + m_devicePath.toStdString());
}

void TestBoard::setLineSettings(const termios &settings)
{
    ::tcsetattr(m_board, TCSANOW, &settings);
}

void TestBoard::hangUp()
{
    if (m_onDevice) {
        if (!m_canHangUp)
            qFatal("the case pulls a board that cannot be pulled: it needs REQUIRE_BOARD(..., Can::HangUp)");
        if (!m_pulled)
            plug(false);
        m_pulled = true;
        return;
    }
    if (m_board >= 0)
        ::close(m_board);
    m_board = -1;
}

TestBoard::~TestBoard()
{
    if (m_onDevice) {
        // What the device's driver still holds for a board that stopped
        // reading (an adapter's writes in flight) is taken while this end
        // is open: left there, it would reach a later case's board, and
        // keep the driver's last close of the device waiting meanwhile.
        if (!m_pulled)
            readAway({m_board});
        ::close(m_board);
        return;
    }
    hangUp();
}

QByteArray fillTransmitQueue(TVaComm &comm)
{
    auto *port = &comm;
    QByteArray queued;
    int stillRounds = 0;
    for (int round = 0; round < 1000 && stillRounds < 10; ++round) {
        const qint64 room = TVaComm::kTransmitQueueSize - port->bytesToWrite();
        if (room > 0) {
            const QByteArray fill(int(room), 'f');
            comm.writeText(fill);
            queued += fill;
        }
        QTest::qWait(20);
        stillRounds = port->bytesToWrite() == TVaComm::kTransmitQueueSize ? stillRounds + 1 : 0;
    }
    [&] { QCOMPARE(port->bytesToWrite(), TVaComm::kTransmitQueueSize); }();
    return queued;
}
