// The serial device on Unix: a tty opened non-blocking, in raw mode, watched
// by socket notifiers on the thread it lives on.
#include "serial/serialdevice.h"

#include "console/terminaltext.h"

#include "serial/devicelock_unix.h"
#include "serial/serialerror.h"

#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The system's text and the device's path go into messages escaped:
// shown, never obeyed.
QString systemError(int error)
{
    return terminaltext::escaped(QByteArrayView(std::strerror(error)));
}

QString shown(const QString &path)
{
    return terminaltext::escaped(QStringView(path));
}

std::optional<speed_t> speedFor(qint32 bitsPerSecond)
{
    static constexpr std::array<std::pair<qint32, speed_t>, 11> speeds = {{
        {1200, B1200}, {2400, B2400}, {4800, B4800}, {9600, B9600}, {19200, B19200},
        {38400, B38400}, {57600, B57600}, {115200, B115200}, {230400, B230400},
#ifdef B460800
        {460800, B460800},
#else
        {460800, B0},
#endif
#ifdef B921600
        {921600, B921600},
#else
        {921600, B0},
#endif
    }};
    for (const auto &[rate, speed] : speeds) {
        if (rate == bitsPerSecond && speed != B0)
            return speed;
    }
    return std::nullopt;
}

// Errors by which a tty says that it is gone rather than busy.
bool meansLoss(int error)
{
    return error != EAGAIN && error != EWOULDBLOCK && error != EINTR;
}

// How often a device that is not being read is asked whether it hung up.
constexpr std::chrono::milliseconds kHangUpCheckInterval{250};

// A file descriptor, closed when dropped.
class UniqueFd
{
public:
    explicit UniqueFd(int fd = -1)
        : m_fd(fd)
    {
    }
    ~UniqueFd() { reset(); }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;

    int get() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    int release() { return std::exchange(m_fd, -1); }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

class UnixSerialDevice final : public SerialDevice
{
public:
    UnixSerialDevice()
    {
        m_hangUpCheck.setInterval(kHangUpCheckInterval);
        connect(&m_hangUpCheck, &QTimer::timeout, this, &UnixSerialDevice::checkHangUp);
    }
    ~UnixSerialDevice() override { close(); }

    void open(const QString &path, qint32 bitsPerSecond) override;
    void close() override;
    bool isOpen() const override { return m_fd.valid(); }
    bool isLost() const override { return m_fd.valid() && m_lost; }
    qint64 write(const char *data, qint64 size) override;
    qint64 bytesInFlight() const override { return 0; } // the kernel's buffer is the line's
    QByteArray read(qint64 maxSize) override;
    void setReading(bool enabled) override;
    bool waitForWritable(QDeadlineTimer deadline) override;
    bool drain(QDeadlineTimer deadline) override;

private:
    bool watching() const { return m_fd.valid() && !m_lost; }
    bool hungUp();
    void onReadable();
    void checkHangUp();
    void onWritable();
    void declareLost();

    std::unique_ptr<DeviceLock> m_lock;
    UniqueFd m_fd;
    std::unique_ptr<QSocketNotifier> m_readNotifier;
    std::unique_ptr<QSocketNotifier> m_writeNotifier;
    // While reading is off, the read notifier cannot report a hang-up.
    QTimer m_hangUpCheck;
    bool m_reading = true;
    bool m_lost = false;
    QString m_path;
    // The device whose last close a thread of its own still waits in.
    std::pair<QString, std::shared_ptr<std::atomic<bool>>> m_closing;
};

void UnixSerialDevice::open(const QString &path, qint32 bitsPerSecond)
{
    if (isOpen())
        throw SerialError(QStringLiteral("The device is already open"));
    const std::optional<speed_t> speed = speedFor(bitsPerSecond);
    if (!speed)
        throw SerialError(QStringLiteral("%1 bit/s is not a rate of this system").arg(bitsPerSecond));

    // Until that close is over the driver holds off every open of the
    // device, the window's thread with it.
    if (m_closing.second && *m_closing.second && m_closing.first == path)
        throw SerialError(QStringLiteral("%1: still closing (the device has not taken what was sent)").arg(shown(path)));

    // The lock file first, so that a program that honours lock files never
    // sees us touch its device.
    auto lock = std::make_unique<DeviceLock>(path);

    // Non-blocking: opening waits for no carrier, and no call below blocks.
    UniqueFd fd(::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        const int error = errno;
        // TIOCEXCL refuses with EBUSY; a node without its device, or a
        // device gone, with these.
        const SerialError::Reason reason = error == EBUSY ? SerialError::Reason::InUse
                                         : error == ENOENT || error == ENXIO || error == ENODEV
                                             ? SerialError::Reason::Missing
                                             : SerialError::Reason::Failed;
        throw SerialError(QStringLiteral("%1: %2").arg(shown(path), systemError(error)), reason);
    }
    // Programs that skip lock files mostly take flock() instead.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK)
            throw SerialError(QStringLiteral("%1: in use by another program").arg(shown(path)), SerialError::Reason::InUse);
        throw SerialError(QStringLiteral("%1: %2").arg(shown(path), systemError(error)));
    }

    // The board wants DTR and RTS off; opening raised them. Lowered before
    // anything else: on a USB adapter each line setting below is a round
    // trip to the device, which would lengthen the pulse. A device without
    // modem lines (a pseudo-terminal) refuses, which is harmless.
    const int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(fd.get(), TIOCMBIC, &lines);

    termios line{};
    if (::tcgetattr(fd.get(), &line) != 0)
        throw SerialError(QStringLiteral("%1: not a serial device (%2)").arg(shown(path), systemError(errno)));
    ::cfmakeraw(&line);
    line.c_cflag &= ~tcflag_t(CSIZE | PARENB | CSTOPB | CRTSCTS);
    line.c_cflag |= CS8 | CREAD | CLOCAL;
    line.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY | INPCK | IGNPAR | PARMRK | ISTRIP | IGNBRK | BRKINT);
    line.c_cc[VMIN] = 1;
    line.c_cc[VTIME] = 0;
    if (::cfsetispeed(&line, *speed) != 0 || ::cfsetospeed(&line, *speed) != 0
        || ::tcsetattr(fd.get(), TCSANOW, &line) != 0)
        throw SerialError(QStringLiteral("%1: the line settings were refused (%2)").arg(shown(path), systemError(errno)));
    // tcsetattr() succeeds once any of the settings is taken: a UART whose
    // clock cannot make the rate keeps another. Read back, so that the port
    // never runs at a rate the board does not speak.
    termios taken{};
    if (::tcgetattr(fd.get(), &taken) != 0 || ::cfgetospeed(&taken) != *speed || ::cfgetispeed(&taken) != *speed)
        throw SerialError(
            QStringLiteral("%1: the device cannot run at %2 bit/s").arg(shown(path), QString::number(bitsPerSecond)));

    // No other opener from here on, root aside (flock covers root).
    if (::ioctl(fd.get(), TIOCEXCL) != 0)
        throw SerialError(QStringLiteral("%1: %2").arg(shown(path), systemError(errno)));

    // A line left at 0 bit/s (hung up) gets DTR and RTS back from the
    // driver with its new rate: off again.
    ::ioctl(fd.get(), TIOCMBIC, &lines);

    m_lock = std::move(lock);
    m_fd.reset(fd.release());
    m_path = path;
    m_lost = false;
    m_reading = true;
    m_readNotifier = std::make_unique<QSocketNotifier>(m_fd.get(), QSocketNotifier::Read);
    connect(m_readNotifier.get(), &QSocketNotifier::activated, this, &UnixSerialDevice::onReadable);
    m_writeNotifier = std::make_unique<QSocketNotifier>(m_fd.get(), QSocketNotifier::Write);
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier.get(), &QSocketNotifier::activated, this, &UnixSerialDevice::onWritable);
}

void UnixSerialDevice::close()
{
    if (!isOpen())
        return;
    m_readNotifier.reset();
    m_writeNotifier.reset();
    m_hangUpCheck.stop();
    // Closing a tty waits for its output to drain, up to 30 s on Linux; what
    // is still queued is dropped instead.
    ::tcflush(m_fd.get(), TCIOFLUSH);
    // Exclusive mode outlives us on a tty that someone else keeps open.
    ::ioctl(m_fd.get(), TIOCNXCL);
    // Some drivers cannot drop what they have handed on: a USB adapter's
    // writes in flight, and all of cdc-acm's to a device that stopped
    // reading, for which the last close waits up to 30 s. The port is let
    // go of now and that close left to a thread of its own; a line that is
    // merely slow has drained within half a second, as before.
    int inFlight = 0;
    if (::ioctl(m_fd.get(), TIOCOUTQ, &inFlight) == 0 && inFlight > 0) {
        ::flock(m_fd.get(), LOCK_UN);
        auto closing = std::make_shared<std::atomic<bool>>(true);
        m_closing = {m_path, closing};
        std::thread([fd = m_fd.release(), closing] {
            ::close(fd);
            *closing = false;
        }).detach();
        for (int waited = 0; waited < 50 && *closing; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m_fd.reset();
    m_lock.reset();
    m_lost = false;
}

qint64 UnixSerialDevice::write(const char *data, qint64 size)
{
    if (!watching() || size <= 0)
        return 0;
    for (;;) {
        const ssize_t n = ::write(m_fd.get(), data, size_t(size));
        if (n >= 0) {
            if (n < size)
                m_writeNotifier->setEnabled(true);
            return n;
        }
        if (errno == EINTR)
            continue;
        if (meansLoss(errno))
            declareLost();
        else
            m_writeNotifier->setEnabled(true);
        return 0;
    }
}

QByteArray UnixSerialDevice::read(qint64 maxSize)
{
    if (!watching() || maxSize <= 0)
        return {};
    QByteArray bytes(maxSize, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::read(m_fd.get(), bytes.data(), size_t(maxSize));
        if (n > 0) {
            bytes.truncate(n);
            return bytes;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // A hung-up tty reads as end of file; a vanished one fails.
        if (n == 0 || meansLoss(errno))
            declareLost();
        return {};
    }
}

void UnixSerialDevice::setReading(bool enabled)
{
    m_reading = enabled;
    if (m_readNotifier)
        m_readNotifier->setEnabled(enabled && watching());
    if (!enabled && watching())
        m_hangUpCheck.start();
    else
        m_hangUpCheck.stop();
}

bool UnixSerialDevice::waitForWritable(QDeadlineTimer deadline)
{
    if (!watching())
        return false;
    pollfd device{m_fd.get(), POLLOUT, 0};
    int ready;
    do {
        ready = ::poll(&device, 1, int(std::max<qint64>(deadline.remainingTime(), 0)));
    } while (ready < 0 && errno == EINTR);
    if (ready > 0 && (device.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        declareLost();
        return false;
    }
    return ready > 0 && (device.revents & POLLOUT) != 0;
}

bool UnixSerialDevice::hungUp()
{
    pollfd device{m_fd.get(), 0, 0};
    if (::poll(&device, 1, 0) > 0 && (device.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        declareLost();
        return true;
    }
    return false;
}

bool UnixSerialDevice::drain(QDeadlineTimer deadline)
{
    if (!watching())
        return false;
    // The kernel's queue is watched rather than waited on: a line that takes
    // nothing (a stalled board, a stopped adapter) would hold tcdrain() for
    // ever, and the deadline must end the wait.
    for (;;) {
        int queued = 0;
        if (::ioctl(m_fd.get(), TIOCOUTQ, &queued) != 0 || queued <= 0)
            break;
        if (hungUp() || deadline.hasExpired())
            return false;
        // A byte takes about 4 ms at 2400 bit/s.
        const qint64 pause = std::clamp<qint64>(queued * 4, 1, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(pause, std::max<qint64>(deadline.remainingTime(), 1))));
    }
    // What the driver still holds is in the hardware's own buffer: short,
    // and sent at any rate.
    while (::tcdrain(m_fd.get()) != 0) {
        if (errno == EINTR)
            continue;
        // A pseudo-terminal or a driver that cannot tell has nothing to wait for.
        if (errno == ENOTTY || errno == EINVAL)
            break;
        declareLost();
        return false;
    }
    return !hungUp();
}

void UnixSerialDevice::onReadable()
{
    // A line that hung up with nothing left to read polls as hung up, not as
    // readable; one that still has bytes gives them first.
    pollfd device{m_fd.get(), POLLIN, 0};
    if (::poll(&device, 1, 0) > 0 && (device.revents & POLLIN) == 0
        && (device.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        declareLost();
        return;
    }
    emit readyRead();
}

void UnixSerialDevice::checkHangUp()
{
    // Asked for nothing: poll still reports a hang-up or an error.
    pollfd device{m_fd.get(), 0, 0};
    if (::poll(&device, 1, 0) > 0 && (device.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
        declareLost();
}

void UnixSerialDevice::onWritable()
{
    m_writeNotifier->setEnabled(false);
    emit readyWrite();
}

void UnixSerialDevice::declareLost()
{
    if (m_lost)
        return;
    m_lost = true;
    // Nothing more to watch: a gone device would wake the loop at once, for
    // ever, until it is closed.
    m_readNotifier->setEnabled(false);
    m_writeNotifier->setEnabled(false);
    m_hangUpCheck.stop();
    emit lost();
}

} // namespace

std::unique_ptr<SerialDevice> SerialDevice::create()
{
    return std::make_unique<UnixSerialDevice>();
}
