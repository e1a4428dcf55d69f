// The serial device on Windows, on the Win32 communications API.
//
// The port is opened for overlapped I/O. Two operations can be under way at
// a time: one WaitCommEvent for arriving bytes and one WriteFile. Each has
// its own OVERLAPPED with a manual-reset event, watched by a
// QWinEventNotifier, so completions are taken on the device's thread from
// its event loop. Reads are never left under way: with the timeouts set at
// open, ReadFile returns at once with what is waiting.
//
// A device that goes away is reported to the calls made after it went, but a
// wait already under way may never end (Wine's, on a hung-up line, spins
// inside it instead), so while the port is open its state is also asked for
// a few times a second.
#include "serial/serialdevice.h"

#include "serial/serialerror.h"

#include <QMetaObject>
#include <QTimer>
#include <QWinEventNotifier>

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <memory>

namespace {

// Queue sizes asked of the driver: what the component queues on either side.
constexpr DWORD kInputQueue = 4096;
constexpr DWORD kOutputQueue = 2048;
// How often an open port is asked whether it is still there.
constexpr std::chrono::milliseconds kCheckInterval{250};

struct HandleCloser
{
    void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};

// Owns a handle; empty for both of the values Win32 uses for "none".
using Handle = std::unique_ptr<void, HandleCloser>;

Handle adopt(HANDLE handle)
{
    return Handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle);
}

QString systemText(DWORD error)
{
    wchar_t text[512];
    const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                          nullptr, error, 0, text, DWORD(std::size(text)), nullptr);
    const QString said = QString::fromWCharArray(text, int(length)).trimmed();
    return QStringLiteral("%1 (error %2)")
        .arg(said.isEmpty() ? QStringLiteral("system error") : said)
        .arg(error);
}

// Ends the operations under way on `port` early; each still reports its end.
void callOff(HANDLE port)
{
    // A new event mask ends a pending WaitCommEvent at once. Cancelling alone
    // is not enough under Wine, which can miss the cancel of a wait it is
    // looking at just then, and then keeps the wait for ever.
    ::SetCommMask(port, 0);
    ::CancelIoEx(port, nullptr);
}

// An OVERLAPPED ready for a new operation that signals `event`.
OVERLAPPED *fresh(OVERLAPPED &overlapped, const Handle &event)
{
    overlapped = OVERLAPPED{};
    overlapped.hEvent = event.get();
    return &overlapped;
}

class WinSerialDevice final : public SerialDevice
{
public:
    WinSerialDevice();
    ~WinSerialDevice() override { close(); }

    void open(const QString &path, qint32 bitsPerSecond) override;
    void close() override;
    bool isOpen() const override { return bool(m_port); }
    bool isLost() const override { return m_port && m_lost; }
    qint64 write(const char *data, qint64 size) override;
    qint64 bytesInFlight() const override { return m_writePending ? m_transfer.size() : 0; }
    QByteArray read(qint64 maxSize) override;
    void setReading(bool enabled) override;
    bool waitForWritable(QDeadlineTimer deadline) override;
    bool drain(QDeadlineTimer deadline) override;

private:
    bool watching() const { return m_port && !m_lost; }
    DWORD startWaiting();
    void onWaitDone();
    void onWriteDone();
    void takeWriteResult();
    qint64 waitingBytes();
    void emitReadyReadIfWaiting();
    void checkWaitingLater();
    void lose();

    // Made once and kept, so that a notifier is never destroyed or left
    // watching a closed handle while it is delivering.
    Handle m_waitEvent;
    Handle m_writeEvent;
    Handle m_readEvent;
    QWinEventNotifier m_waitNotifier;
    QWinEventNotifier m_writeNotifier;
    QTimer m_check;

    Handle m_port;
    // Counts the opens, so that what was posted for one is dropped after it.
    quint64 m_openings = 0;
    OVERLAPPED m_waitOverlapped{};
    DWORD m_events = 0; // written by the system when the wait completes
    bool m_waitPending = false;
    OVERLAPPED m_writeOverlapped{};
    QByteArray m_transfer; // the bytes of the write under way, untouched until it ends
    bool m_writePending = false;
    OVERLAPPED m_readOverlapped{};
    bool m_reading = false;
    bool m_lost = false;
};

WinSerialDevice::WinSerialDevice()
    : m_waitEvent(::CreateEventW(nullptr, TRUE, FALSE, nullptr))
    , m_writeEvent(::CreateEventW(nullptr, TRUE, FALSE, nullptr))
    , m_readEvent(::CreateEventW(nullptr, TRUE, FALSE, nullptr))
    , m_waitNotifier(m_waitEvent.get(), this)
    , m_writeNotifier(m_writeEvent.get(), this)
    , m_check(this)
{
    // A notifier made with a handle starts enabled; it has nothing to watch
    // until a port is open.
    m_waitNotifier.setEnabled(false);
    m_writeNotifier.setEnabled(false);
    connect(&m_waitNotifier, &QWinEventNotifier::activated, this, [this] { onWaitDone(); });
    connect(&m_writeNotifier, &QWinEventNotifier::activated, this, [this] { onWriteDone(); });
    // Counting what is waiting fails once the device is gone; it also
    // repeats readyRead() for bytes still waiting.
    m_check.setInterval(kCheckInterval);
    connect(&m_check, &QTimer::timeout, this, [this] { emitReadyReadIfWaiting(); });
}

void WinSerialDevice::open(const QString &path, qint32 bitsPerSecond)
{
    if (isOpen())
        throw SerialError(QStringLiteral("%1: the device is already open").arg(path));
    const auto failed = [&path](const char *what, DWORD error) {
        return SerialError(QStringLiteral("%1: %2: %3").arg(path, QLatin1String(what), systemText(error)));
    };
    if (!m_waitEvent || !m_writeEvent || !m_readEvent)
        throw failed("CreateEvent", ERROR_NOT_ENOUGH_MEMORY);

    // COM10 and above exist only in the device namespace, so every port is
    // opened through it. Exclusively: no other program may share the port.
    const QString device = path.startsWith(QLatin1String("\\\\")) ? path : QStringLiteral("\\\\.\\") + path;
    Handle port = adopt(::CreateFileW(reinterpret_cast<const wchar_t *>(device.utf16()),
                                      GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OVERLAPPED, nullptr));
    if (!port) {
        const DWORD error = ::GetLastError();
        // No sharing: a port another program has open is refused as denied.
        const SerialError::Reason reason = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION
                                             ? SerialError::Reason::InUse
                                         : error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                                             ? SerialError::Reason::Missing
                                             : SerialError::Reason::Failed;
        throw SerialError(failed("open", error).message(), reason);
    }
    const HANDLE handle = port.get();
    const auto check = [&](BOOL done, const char *what) {
        if (!done)
            throw failed(what, ::GetLastError());
    };

    // The board wants DTR and RTS off, and opening may have raised them:
    // lowered before anything else, as each setting below can be a round
    // trip to a USB adapter that would lengthen the pulse. A device without
    // modem lines refuses, which is harmless.
    ::EscapeCommFunction(handle, CLRDTR);
    ::EscapeCommFunction(handle, CLRRTS);

    check(::SetupComm(handle, kInputQueue, kOutputQueue), "SetupComm");

    // From the driver's own settings, so that fields left alone stay valid.
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    check(::GetCommState(handle, &dcb), "GetCommState");
    dcb.BaudRate = DWORD(bitsPerSecond);
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE; // bytes received in error are kept as they came
    dcb.fNull = FALSE;      // and zero bytes too
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.fAbortOnError = FALSE; // a line error must not stop reads and writes
    // SetCommState refuses equal XON and XOFF characters even with XON/XOFF
    // off, as a driver that was never set up may report them.
    if (dcb.XonChar == dcb.XoffChar) {
        dcb.XonChar = 0x11;
        dcb.XoffChar = 0x13;
    }
    check(::SetCommState(handle, &dcb), "SetCommState");

    // Reads return at once with what is waiting; writes have no time limit
    // (the component keeps its own).
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    check(::SetCommTimeouts(handle, &timeouts), "SetCommTimeouts");

    // The settings hold both lines off; lower them outright once more rather
    // than trust what the driver did with the new settings.
    ::EscapeCommFunction(handle, CLRDTR);
    ::EscapeCommFunction(handle, CLRRTS);

    check(::SetCommMask(handle, EV_RXCHAR), "SetCommMask");

    m_port = std::move(port);
    ++m_openings;
    m_lost = false;
    m_reading = true;
    m_waitNotifier.setEnabled(true);
    m_writeNotifier.setEnabled(true);
    m_check.start();
    if (const DWORD error = startWaiting()) {
        close();
        throw failed("WaitCommEvent", error);
    }
    // Bytes that came before the wait started raise no event of their own.
    checkWaitingLater();
}

void WinSerialDevice::close()
{
    if (!m_port)
        return;
    m_waitNotifier.setEnabled(false);
    m_writeNotifier.setEnabled(false);
    m_check.stop();
    const HANDLE handle = m_port.get();
    // Output not yet sent is dropped, not drained: at 2400 bit/s a full queue
    // takes seconds.
    ::PurgeComm(handle, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);
    callOff(handle);
    // The system writes to a cancelled operation's OVERLAPPED, and may read
    // its buffer, until it reports the operation ended: wait for that.
    DWORD unused = 0;
    if (m_waitPending)
        ::GetOverlappedResult(handle, &m_waitOverlapped, &unused, TRUE);
    if (m_writePending)
        ::GetOverlappedResult(handle, &m_writeOverlapped, &unused, TRUE);
    m_waitPending = false;
    m_writePending = false;
    m_transfer.clear();
    m_port.reset();
    ::ResetEvent(m_waitEvent.get());
    ::ResetEvent(m_writeEvent.get());
    m_reading = false;
    m_lost = false;
}

qint64 WinSerialDevice::write(const char *data, qint64 size)
{
    // One transfer at a time, so that its bytes stay in order and counted.
    if (!watching() || m_writePending || size <= 0)
        return 0;
    m_transfer = QByteArray(data, qsizetype(std::min<qint64>(size, kOutputQueue)));
    if (!::WriteFile(m_port.get(), m_transfer.constData(), DWORD(m_transfer.size()), nullptr,
                     fresh(m_writeOverlapped, m_writeEvent))) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_IO_PENDING) {
            m_transfer.clear();
            lose();
            return 0;
        }
    }
    // Done at once or not, the event is set when it ends: the result is taken
    // in one place, from the event loop or waitForWritable().
    m_writePending = true;
    return m_transfer.size();
}

void WinSerialDevice::takeWriteResult()
{
    DWORD sent = 0;
    const BOOL done = ::GetOverlappedResult(m_port.get(), &m_writeOverlapped, &sent, FALSE);
    const DWORD error = done ? ERROR_SUCCESS : ::GetLastError();
    if (error == ERROR_IO_INCOMPLETE)
        return;
    // Reset by hand, or the notifier would fire again and again while no
    // transfer is under way.
    ::ResetEvent(m_writeEvent.get());
    m_writePending = false;
    m_transfer.clear();
    // With no write time limit a transfer ends only when all of it is sent.
    if (error != ERROR_SUCCESS)
        lose();
}

void WinSerialDevice::onWriteDone()
{
    if (!watching() || !m_writePending)
        return;
    takeWriteResult();
    if (watching() && !m_writePending)
        emit readyWrite();
}

bool WinSerialDevice::waitForWritable(QDeadlineTimer deadline)
{
    if (!watching())
        return false;
    if (!m_writePending)
        return true;
    const qint64 left = deadline.remainingTime();
    const DWORD wait = left < 0 ? INFINITE : DWORD(std::min<qint64>(left, INFINITE - 1));
    if (::WaitForSingleObject(m_writeEvent.get(), wait) != WAIT_OBJECT_0)
        return false;
    takeWriteResult();
    if (!watching() || m_writePending)
        return false;
    // The event that would have told the event loop is taken; tell it so.
    QMetaObject::invokeMethod(
        this,
        [this, opening = m_openings] {
            if (watching() && m_openings == opening && !m_writePending)
                emit readyWrite();
        },
        Qt::QueuedConnection);
    return true;
}

bool WinSerialDevice::drain(QDeadlineTimer deadline)
{
    // With no write time limit a transfer ends once the driver has sent it;
    // what the driver still holds in its hardware, FlushFileBuffers waits for.
    if (m_writePending && !waitForWritable(deadline))
        return false;
    if (!watching())
        return false;
    if (!::FlushFileBuffers(m_port.get())) {
        lose();
        return false;
    }
    return watching();
}

DWORD WinSerialDevice::startWaiting()
{
    m_events = 0;
    if (!::WaitCommEvent(m_port.get(), &m_events, fresh(m_waitOverlapped, m_waitEvent))) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_IO_PENDING)
            return error;
    }
    m_waitPending = true;
    return ERROR_SUCCESS;
}

void WinSerialDevice::onWaitDone()
{
    if (!watching() || !m_waitPending)
        return;
    DWORD unused = 0;
    const BOOL done = ::GetOverlappedResult(m_port.get(), &m_waitOverlapped, &unused, FALSE);
    const DWORD error = done ? ERROR_SUCCESS : ::GetLastError();
    if (error == ERROR_IO_INCOMPLETE)
        return;
    ::ResetEvent(m_waitEvent.get());
    m_waitPending = false;
    if (error != ERROR_SUCCESS) {
        lose();
        return;
    }
    // While reading is off the wait is not renewed: what arrives stays with
    // the system until setReading(true).
    if (!m_reading)
        return;
    // Renewed before the bytes are counted, so that none arriving in between
    // goes unnoticed.
    if (startWaiting() != ERROR_SUCCESS) {
        lose();
        return;
    }
    emitReadyReadIfWaiting();
}

qint64 WinSerialDevice::waitingBytes()
{
    DWORD errors = 0;
    COMSTAT status{};
    // Also clears line errors (framing, overrun), which the console ignores.
    if (!::ClearCommError(m_port.get(), &errors, &status)) {
        lose();
        return 0;
    }
    return status.cbInQue;
}

void WinSerialDevice::emitReadyReadIfWaiting()
{
    if (watching() && m_reading && waitingBytes() > 0)
        emit readyRead();
}

void WinSerialDevice::checkWaitingLater()
{
    QMetaObject::invokeMethod(
        this,
        [this, opening = m_openings] {
            if (m_openings == opening)
                emitReadyReadIfWaiting();
        },
        Qt::QueuedConnection);
}

QByteArray WinSerialDevice::read(qint64 maxSize)
{
    if (!watching() || maxSize <= 0)
        return {};
    const qint64 waiting = waitingBytes();
    if (waiting <= 0)
        return {};
    QByteArray bytes(qsizetype(std::min(waiting, maxSize)), Qt::Uninitialized);
    const HANDLE handle = m_port.get();
    if (!::ReadFile(handle, bytes.data(), DWORD(bytes.size()), nullptr, fresh(m_readOverlapped, m_readEvent))) {
        const DWORD error = ::GetLastError();
        if (error != ERROR_IO_PENDING) {
            lose();
            return {};
        }
    }
    // The timeouts set at open make the read end at once, with what is
    // waiting; this only takes its result.
    DWORD got = 0;
    if (!::GetOverlappedResult(handle, &m_readOverlapped, &got, TRUE)) {
        lose();
        return {};
    }
    bytes.truncate(got);
    // The rest raises no event of its own: say so once the caller is done.
    if (got > 0 && waiting > qint64(got))
        checkWaitingLater();
    return bytes;
}

void WinSerialDevice::setReading(bool enabled)
{
    if (m_reading == enabled || !watching())
        return;
    m_reading = enabled;
    if (!enabled)
        return;
    // A wait left from before goes on; otherwise start one.
    if (!m_waitPending && startWaiting() != ERROR_SUCCESS) {
        lose();
        return;
    }
    // What arrived meanwhile raised no event.
    checkWaitingLater();
}

// Any failure of an open device, whatever the system calls it (removed,
// bad command, access denied, aborted by someone else), means it is gone.
void WinSerialDevice::lose()
{
    if (m_lost)
        return;
    // Stop watching: a device that is gone may complete every new wait at
    // once, and renewing them would spin. What is still under way is called
    // off now and collected by close().
    m_lost = true;
    m_waitNotifier.setEnabled(false);
    m_writeNotifier.setEnabled(false);
    m_check.stop();
    callOff(m_port.get());
    // Told from the event loop, never from inside the call that found it.
    QMetaObject::invokeMethod(
        this,
        [this, opening = m_openings] {
            if (m_port && m_lost && m_openings == opening)
                emit lost();
        },
        Qt::QueuedConnection);
}

} // namespace

std::unique_ptr<SerialDevice> SerialDevice::create()
{
    return std::make_unique<WinSerialDevice>();
}
