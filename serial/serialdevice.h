#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QString>

#include <memory>

// One serial device as the system gives it: raw bytes in and out at 8 data
// bits, no parity, 1 stop bit, no flow control, DTR and RTS off. This is the
// only place that talks to the system; TVaComm keeps the queues and the
// component's rules on top. One implementation per system, each in its own
// file (serialdevice_unix.cpp, serialdevice_win.cpp), made by create().
//
// Nothing here blocks the calling thread but waitForWritable() and drain(). Signals are
// emitted on the thread the device lives on, from its event loop.
class SerialDevice : public QObject
{
    Q_OBJECT

public:
    // This system's device.
    static std::unique_ptr<SerialDevice> create();

    ~SerialDevice() override = default;

    // Opens `path` for reading and writing, exclusively, at `bitsPerSecond`
    // with the line settings above, and starts watching it. Throws
    // SerialError and leaves nothing open on any failure.
    virtual void open(const QString &path, qint32 bitsPerSecond) = 0;

    // Drops output not yet sent, stops watching and releases the device, at
    // once. Does nothing when closed.
    virtual void close() = 0;

    virtual bool isOpen() const = 0;

    // True from the moment an open device found itself gone until close(),
    // which may be before lost() is delivered.
    virtual bool isLost() const = 0;

    // Hands up to `size` bytes to the system without waiting and returns how
    // many it took: 0 when it has no room now (readyWrite() follows once it
    // has), or when closed or lost.
    virtual qint64 write(const char *data, qint64 size) = 0;

    // Bytes that write() took but the system still holds in a transfer of
    // ours that has not completed. Counted as queued by the component.
    virtual qint64 bytesInFlight() const = 0;

    // Up to `maxSize` bytes of what has arrived, at once; empty when nothing
    // is waiting or the device is closed or lost.
    virtual QByteArray read(qint64 maxSize) = 0;

    // While off, the device neither reads nor emits readyRead(): what arrives
    // stays with the system. On after open().
    virtual void setReading(bool enabled) = 0;

    // Blocks until the system can take more output or `deadline` passes;
    // true when there is room. Completes transfers of ours that finished
    // meanwhile. Returns at once when closed or lost.
    virtual bool waitForWritable(QDeadlineTimer deadline) = 0;

    // Blocks until everything write() took has left on the line, or
    // `deadline` passes; true when it has. False at once when closed or
    // lost, and when the device is found gone meanwhile.
    virtual bool drain(QDeadlineTimer deadline) = 0;

signals:
    // Bytes have arrived and read() will return some.
    void readyRead();
    // The system has taken or sent output and has room for more.
    void readyWrite();
    // The device went away or failed (unplugged, hung up). Emitted once per
    // open; the device stops watching, reads and writes return nothing.
    void lost();

protected:
    SerialDevice() = default;
};
