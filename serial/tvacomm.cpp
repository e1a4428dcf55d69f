#include "serial/tvacomm.h"

#include "serial/serialerror.h"

#include <QDeadlineTimer>
#include <QScopedValueRollback>
#include <QThread>

#ifdef Q_OS_UNIX
#include <poll.h>
#endif

namespace {

const QString kOutputBufferFull = QStringLiteral("Output buffer is full. Please check comm status.");

} // namespace

TVaComm::TVaComm(std::unique_ptr<PortResolver> resolver, QObject *parent)
    : QObject(parent)
    , m_resolver(resolver ? std::move(resolver) : std::make_unique<SystemPortResolver>())
{
    // Bytes past the receive queue stay in the device until the queue is read.
    m_port.setReadBufferSize(kReceiveQueueSize);
    connect(&m_port, &QSerialPort::readyRead, this,
            [this] { emit received(m_port.bytesAvailable()); });
    connect(&m_port, &QSerialPort::errorOccurred, this, &TVaComm::onError);
}

TVaComm::~TVaComm()
{
    if (!isOpen())
        return;
    release();
    QThread::msleep(kClosePause.count());
}

void TVaComm::setPortNum(int portNum)
{
    if (isOpen())
        throw SerialError(QStringLiteral("Cannot change the port number while the port is open"));
    m_portNum = portNum;
}

QString TVaComm::deviceName() const
{
    return QString::asprintf(kDeviceNamePattern, m_portNum);
}

void TVaComm::setBaudRate(qint32 bitsPerSecond)
{
    m_baudRate = bitsPerSecond;
}

void TVaComm::open()
{
    if (isOpen())
        throw SerialError(QStringLiteral("The port is already open"));

    const QString name = deviceName();
    const std::optional<QString> device = m_resolver->devicePath(name);
    if (!device)
        throw SerialError(QStringLiteral("%1: no such port").arg(name));

    // Applied by open() itself, before the port is handed out.
    m_port.setPortName(*device);
    m_port.setBaudRate(m_baudRate);
    m_port.setDataBits(QSerialPort::Data8);
    m_port.setParity(QSerialPort::NoParity);
    m_port.setStopBits(QSerialPort::OneStop);
    m_port.setFlowControl(QSerialPort::NoFlowControl);

    // Opening takes the device exclusively (lock file and TIOCEXCL on Unix).
    if (!m_port.open(QIODevice::ReadWrite)) {
        const QString reason = m_port.errorString();
        m_port.clearError();
        throw SerialError(QStringLiteral("%1 (%2): %3").arg(name, *device, reason));
    }

    // The board wants both lines off. Unix raises them while opening; on
    // every system lower them at once rather than trust what the driver left.
    // A device without modem lines (a pseudo-terminal) refuses, which is
    // harmless.
    m_port.setDataTerminalReady(false);
    m_port.setRequestToSend(false);
    m_port.clearError();

    m_lossPending = false;
    emit opened();
}

void TVaComm::close()
{
    if (!isOpen())
        return;
    release();
    emit closed();
    QThread::msleep(kClosePause.count());
}

void TVaComm::release()
{
    // Closing a tty waits for its output to drain, up to 30 s on Linux: the
    // queue is dropped instead, in our buffer and in the driver's.
    m_port.clear(QSerialPort::Output);
    m_port.close();
    m_port.clearError();
    m_lossPending = false;
}

bool TVaComm::writeText(const QByteArray &bytes)
{
    if (!isOpen())
        return false;

    const auto fits = [&] { return bytes.size() + m_port.bytesToWrite() <= kTransmitQueueSize; };
    if (!fits()) {
        // Wait on this thread, as the caller expects the bytes to be queued
        // when we return; the queue keeps draining meanwhile.
        const QDeadlineTimer deadline(kWriteTimeLimit);
        while (!fits()) {
            if (!isOpen())
                return false;
            if (deadline.hasExpired())
                throw SerialError(kOutputBufferFull);
            // Too much to ever fit: only time passes.
            if (bytes.size() > kTransmitQueueSize)
                QThread::msleep(std::max<qint64>(deadline.remainingTime(), 1));
            else
                drainFor(deadline);
        }
    }
    m_port.write(bytes);
    handOver();
    return true;
}

void TVaComm::handOver()
{
    // Hand the bytes to the driver now instead of on the next turn of the
    // event loop, which may first repaint the window. Never blocks. When the
    // driver's queue is full, Qt reports that from flush() as a resource
    // error; it is no loss of the device, which reads would report anyway.
    {
        const QScopedValueRollback flushing(m_flushing, true);
        m_port.flush();
    }
    if (m_port.error() == QSerialPort::ResourceError)
        m_port.clearError();
}

void TVaComm::drainFor(const QDeadlineTimer &deadline)
{
#ifdef Q_OS_UNIX
    // QSerialPort::waitForBytesWritten() serves the receive side first and
    // gives up, without writing, once the receive queue is full: a board that
    // keeps talking would hold our queue up. So hand the queue to the driver
    // ourselves and sleep until the device takes more; what arrives meanwhile
    // waits in the device, to be read by the event loop afterwards.
    handOver();
    if (m_port.bytesToWrite() == 0)
        return;
    pollfd device{int(m_port.handle()), POLLOUT, 0};
    const int ready = ::poll(&device, 1, int(std::max<qint64>(deadline.remainingTime(), 0)));
    // A device that is gone wakes every poll at once; its loss is handled by
    // the event loop, so only let time pass here.
    if (ready > 0 && (device.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
        QThread::msleep(std::min<qint64>(deadline.remainingTime(), 10));
#else
    // The overlapped write completes inside waitForBytesWritten() only.
    if (m_port.bytesToWrite() == 0 || !m_port.waitForBytesWritten(int(deadline.remainingTime())))
        QThread::msleep(std::min<qint64>(deadline.remainingTime(), 10));
#endif
}

QByteArray TVaComm::readText()
{
    if (!isOpen())
        return {};
    return m_port.readAll();
}

void TVaComm::onError(QSerialPort::SerialPortError error)
{
    // A pulled adapter or a hung-up line shows as read or resource errors,
    // repeated for as long as the port stays open. Close once, from the event
    // loop, where no operation of the port is under way.
    if (m_flushing || (error != QSerialPort::ReadError && error != QSerialPort::ResourceError))
        return;
    if (!isOpen() || m_lossPending)
        return;
    m_lossPending = true;
    QMetaObject::invokeMethod(this, &TVaComm::closeAfterLoss, Qt::QueuedConnection);
}

void TVaComm::closeAfterLoss()
{
    if (!m_lossPending)
        return;
    m_lossPending = false;
    close();
}
