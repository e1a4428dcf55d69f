#pragma once

#include "serial/portresolver.h"

#include <QByteArray>
#include <QObject>

#include <array>
#include <chrono>
#include <memory>

class SerialDevice;

// The serial port component: one port at fixed line settings (8 data bits,
// no parity, 1 stop bit, no flow control, DTR and RTS held off), opened by
// number through the "COM%d" name pattern.
//
// Writes are queued and sent by the event loop; reads return at once with
// what is waiting. Every signal is emitted on the thread the component lives
// on. Operations that cannot be carried out throw SerialError. The system's
// side is a SerialDevice; this class keeps the queues and their rules.
class TVaComm : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *kDeviceNamePattern = "COM%d";
    static constexpr std::array<qint32, 11> kStandardRates = {
        1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};
    static constexpr qint64 kReceiveQueueSize = 4096;
    static constexpr qint64 kTransmitQueueSize = 2048;
    static constexpr std::chrono::milliseconds kWriteTimeLimit{1000};
    static constexpr std::chrono::milliseconds kClosePause{300};

    // Ports are found through `resolver`; the system's listing when null.
    explicit TVaComm(std::unique_ptr<PortResolver> resolver = nullptr, QObject *parent = nullptr);
    // Closes an open port as close() does, pause included, but silently.
    ~TVaComm() override;

    int portNum() const { return m_portNum; }
    void setPortNum(int portNum);         // throws while the port is open
    QString deviceName() const;           // the pattern with the port number

    qint32 baudRate() const { return m_baudRate; }
    void setBaudRate(qint32 bitsPerSecond); // applies at the next open

    bool isOpen() const;

    // Bytes written but not yet taken by the system's driver.
    qint64 bytesToWrite() const;
    // Bytes received and waiting to be read.
    qint64 bytesAvailable() const { return m_receiveQueue.size(); }

    // Opens and configures the port, then emits opened(). On failure throws
    // and leaves the port closed.
    void open();

    // Drops whatever is still queued, releases the port, emits closed() and
    // pauses kClosePause. Does nothing when the port is closed.
    void close();

    // Queues `bytes` for sending and returns true. Closed: sends nothing and
    // returns false. When the bytes do not fit beside what is queued, waits
    // for room up to kWriteTimeLimit, then throws; nothing of them is sent.
    bool writeText(const QByteArray &bytes);

    // Blocks until every byte written has left on the line, or `limit`
    // passes; true when it has. False when closed, and when the device went
    // away before it was done (closed() follows from the event loop).
    bool drain(std::chrono::milliseconds limit);

    // Every byte waiting, at once; empty when none are or the port is closed.
    QByteArray readText();

signals:
    void opened();
    void closed();
    void received(qint64 waitingBytes);

private:
    // Passes queued bytes to the device, as many as it takes now.
    void handOver();
    // Moves what has arrived into the receive queue, as far as it has room.
    void takeArrivals();
    void onLost();
    void closeAfterLoss();
    void release();

    std::unique_ptr<PortResolver> m_resolver;
    std::unique_ptr<SerialDevice> m_device;
    QByteArray m_transmitQueue;
    QByteArray m_receiveQueue;
    int m_portNum = 1;
    qint32 m_baudRate = 2400;
    bool m_lossPending = false;
};
