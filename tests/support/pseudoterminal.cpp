#include "pseudoterminal.h"

#include "serial/devicelock_unix.h"
#include "serial/tvacomm.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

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

PseudoTerminal::PseudoTerminal()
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
    // Only the component under test holds the device side open.
    ::close(device);
    ::fcntl(m_board, F_SETFL, ::fcntl(m_board, F_GETFL) | O_NONBLOCK);
    m_devicePath = QString::fromLocal8Bit(name);
}

PseudoTerminal::~PseudoTerminal()
{
    hangUp();
}

// Reads what is there now without waiting.
QByteArray PseudoTerminal::takeWaiting()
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
void PseudoTerminal::waitBriefly()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    pollfd fd{m_board, POLLIN, 0};
    ::poll(&fd, 1, 5);
}

QByteArray PseudoTerminal::read(qsizetype expected, int timeoutMs)
{
    QByteArray received = takeWaiting();
    const QDeadlineTimer deadline(timeoutMs);
    while (received.size() < expected && !deadline.hasExpired()) {
        waitBriefly();
        received += takeWaiting();
    }
    return received;
}

QByteArray PseudoTerminal::readUntilQuiet(int quietMs)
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

void PseudoTerminal::write(const QByteArray &bytes)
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

qsizetype PseudoTerminal::writeSome(const QByteArray &bytes)
{
    const ssize_t n = ::write(m_board, bytes.constData(), size_t(bytes.size()));
    return n > 0 ? n : 0;
}

termios PseudoTerminal::lineSettings() const
{
    termios settings{};
    // The board side reports the terminal settings of the pair.
    ::tcgetattr(m_board, &settings);
    return settings;
}

void PseudoTerminal::setLineSettings(const termios &settings)
{
    ::tcsetattr(m_board, TCSANOW, &settings);
}

void PseudoTerminal::hangUp()
{
    if (m_board >= 0)
        ::close(m_board);
    m_board = -1;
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
