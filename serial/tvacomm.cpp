#include "serial/tvacomm.h"

#include "serial/serialdevice.h"
#include "serial/serialerror.h"

#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>
#include <utility>

namespace {

const QString kOutputBufferFull = QStringLiteral("Output buffer is full. Please check comm status.");

} // namespace

TVaComm::TVaComm(std::unique_ptr<PortResolver> resolver, QObject *parent)
    : QObject(parent)
    , m_resolver(resolver ? std::move(resolver) : std::make_unique<SystemPortResolver>())
    , m_device(SerialDevice::create())
{
    connect(m_device.get(), &SerialDevice::readyRead, this, &TVaComm::takeArrivals);
    connect(m_device.get(), &SerialDevice::readyWrite, this, &TVaComm::handOver);
    connect(m_device.get(), &SerialDevice::lost, this, &TVaComm::onLost);
}

TVaComm::~TVaComm()
{
    if (!isOpen())
        return;
    release();
    QThread::msleep(kClosePause.count());
}

bool TVaComm::isOpen() const
{
    return m_device->isOpen();
}

qint64 TVaComm::bytesToWrite() const
{
    return m_transmitQueue.size() + m_device->bytesInFlight();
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
        throw SerialError(QStringLiteral("%1: no such port").arg(name), SerialError::Reason::Missing);

    // Applies every line setting, exclusively, or throws with nothing open.
    try {
        m_device->open(*device, m_baudRate);
    } catch (const SerialError &error) {
        // The device's message names the device; say which port it is.
        if (*device == name)
            throw;
        throw SerialError(QStringLiteral("%1: %2").arg(name, error.message()), error.reason());
    }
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
    // What is still queued is dropped, here and in the driver.
    m_device->close();
    m_transmitQueue.clear();
    m_receiveQueue.clear();
    m_lossPending = false;
}

bool TVaComm::writeText(const QByteArray &bytes)
{
    if (!isOpen())
        return false;

    const auto fits = [&] { return bytes.size() + bytesToWrite() <= kTransmitQueueSize; };
    if (!fits()) {
        // Wait on this thread, as the caller expects the bytes to be queued
        // when we return. The queue keeps draining into the device meanwhile;
        // what the board sends waits in the device, to be read afterwards.
        const QDeadlineTimer deadline(kWriteTimeLimit);
        while (!fits()) {
            // A device that went away takes nothing more: the port is about
            // to close, and a write to a closed port sends nothing.
            if (!isOpen() || m_lossPending || m_device->isLost())
                return false;
            if (deadline.hasExpired())
                throw SerialError(kOutputBufferFull);
            // Too much to ever fit: only time passes.
            if (bytes.size() > kTransmitQueueSize) {
                QThread::msleep(std::max<qint64>(deadline.remainingTime(), 1));
                continue;
            }
            if (m_device->waitForWritable(deadline))
                handOver();
        }
    }
    // Hand the bytes over now instead of on the next turn of the event loop,
    // which may first repaint the window. Never blocks. With nothing queued
    // ahead of them, straight from the caller's text.
    qint64 taken = 0;
    if (m_transmitQueue.isEmpty())
        taken = std::max<qint64>(m_device->write(bytes.constData(), bytes.size()), 0);
    m_transmitQueue.append(bytes.constData() + taken, bytes.size() - taken);
    handOver();
    return true;
}

bool TVaComm::drain(std::chrono::milliseconds limit)
{
    if (!isOpen())
        return false;
    const QDeadlineTimer deadline(limit);
    handOver();
    while (!m_transmitQueue.isEmpty()) {
        if (m_lossPending || m_device->isLost() || deadline.hasExpired())
            return false;
        if (m_device->waitForWritable(deadline))
            handOver();
    }
    return !m_lossPending && m_device->drain(deadline);
}

void TVaComm::handOver()
{
    while (!m_transmitQueue.isEmpty()) {
        const qint64 taken = m_device->write(m_transmitQueue.constData(), m_transmitQueue.size());
        if (taken <= 0)
            return;
        m_transmitQueue.remove(0, taken);
    }
}

void TVaComm::takeArrivals()
{
    const qint64 room = kReceiveQueueSize - m_receiveQueue.size();
    const QByteArray arrived = m_device->read(room);
    // Bytes past the receive queue stay in the device until it is read.
    if (m_receiveQueue.size() + arrived.size() >= kReceiveQueueSize)
        m_device->setReading(false);
    if (arrived.isEmpty())
        return;
    m_receiveQueue += arrived;
    emit received(m_receiveQueue.size());
}

QByteArray TVaComm::readText()
{
    if (!isOpen())
        return {};
    m_device->setReading(true);
    return std::exchange(m_receiveQueue, QByteArray());
}

void TVaComm::onLost()
{
    // A pulled adapter or a hung-up line. Close once, from the event loop,
    // where no operation of the port is under way.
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
