// The Windows serial device, and the serial port component on top of it,
// against boards on the far ends of their COM ports.
// tests/windows/device_suite.sh runs it under Wine, with COM ports leading to
// pseudo-terminals whose other sides tests/windows/board.py holds, and tells
// it where to reach the board through CORVANTI_BOARD_DIR. Without that
// variable every case is skipped.
#include "serial/serialdevice.h"
#include "serial/serialerror.h"
#include "serial/tvacomm.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QSignalSpy>
#include <QTest>

#include <windows.h>

#include <memory>

namespace {

// The ports device_suite.sh sets up, and what is behind each.
QHash<QString, QString> expectedPorts()
{
    return {
        {QStringLiteral("COM1"), QStringLiteral("echo")},   {QStringLiteral("COM2"), QStringLiteral("echo")},
        {QStringLiteral("COM3"), QStringLiteral("silent")}, {QStringLiteral("COM4"), QStringLiteral("echo")},
        {QStringLiteral("COM5"), QStringLiteral("echo")},   {QStringLiteral("COM6"), QStringLiteral("echo")},
        {QStringLiteral("COM7"), QStringLiteral("silent")}, {QStringLiteral("COM12"), QStringLiteral("echo")},
    };
}

struct Reply
{
    bool ok = false;
    QString text;
    QHash<QString, QString> fields; // the "key=value" words after "ok"
};

// Asks the board through files in its folder, as board.py describes.
class Board
{
public:
    void setFolder(const QString &folder) { m_folder = QDir(folder); }

    Reply ask(const QString &request)
    {
        const QString number = QString::number(++m_requests);
        const QString partial = m_folder.filePath(QStringLiteral("request-%1.partial").arg(number));
        QFile out(partial);
        if (!out.open(QIODevice::WriteOnly) || out.write(request.toUtf8() + '\n') < 0)
            return {false, QStringLiteral("cannot write %1").arg(partial), {}};
        out.close();
        if (!QFile::rename(partial, m_folder.filePath(QStringLiteral("request-") + number)))
            return {false, QStringLiteral("cannot rename %1").arg(partial), {}};

        QFile in(m_folder.filePath(QStringLiteral("reply-") + number));
        const QDeadlineTimer deadline(10000);
        while (!in.exists()) {
            if (deadline.hasExpired())
                return {false, QStringLiteral("no reply"), {}};
            QTest::qWait(10);
        }
        if (!in.open(QIODevice::ReadOnly))
            return {false, QStringLiteral("cannot read %1").arg(in.fileName()), {}};
        Reply reply;
        reply.text = QString::fromUtf8(in.readAll()).trimmed();
        in.remove();
        const QStringList words = reply.text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        reply.ok = !words.isEmpty() && words[0] == QLatin1String("ok");
        for (const QString &word : words.mid(1)) {
            const qsizetype equals = word.indexOf(QLatin1Char('='));
            if (equals > 0)
                reply.fields.insert(word.left(equals), word.mid(equals + 1));
        }
        return reply;
    }

private:
    QDir m_folder;
    int m_requests = 0;
};

// Every byte value, `blocks` times, each block in another order, so that a
// byte lost, added or moved shows.
QByteArray everyByteValue(int blocks)
{
    QByteArray bytes;
    for (int block = 0; block < blocks; ++block) {
        for (int i = 0; i < 256; ++i)
            bytes.append(char((i * 7 + block * 31) & 0xff));
    }
    return bytes;
}

// What the device delivers, read at each readyRead() `pieceSize` bytes at a
// time, until `expected` bytes are in or `timeoutMs` passes.
QByteArray receive(SerialDevice &device, qsizetype expected, int timeoutMs = 10000, qint64 pieceSize = 4096)
{
    QByteArray got;
    const QMetaObject::Connection reading =
        QObject::connect(&device, &SerialDevice::readyRead, [&] { got += device.read(pieceSize); });
    const QDeadlineTimer deadline(timeoutMs);
    while (got.size() < expected && !deadline.hasExpired())
        QTest::qWait(10);
    QObject::disconnect(reading);
    return got;
}

// Hands all of `bytes` to the device, waiting for room with
// waitForWritable(); false when it did not take them in time.
bool sendWaiting(SerialDevice &device, const QByteArray &bytes)
{
    const QDeadlineTimer deadline(20000);
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const qint64 taken = device.write(bytes.constData() + sent, bytes.size() - sent);
        sent += taken;
        if (taken == 0 && !device.waitForWritable(deadline))
            return false;
    }
    return device.waitForWritable(deadline);
}

// The same, handing over more at each readyWrite() from the event loop.
bool sendFromEventLoop(SerialDevice &device, const QByteArray &bytes)
{
    qsizetype sent = 0;
    const auto handOver = [&] { sent += device.write(bytes.constData() + sent, bytes.size() - sent); };
    const QMetaObject::Connection writing = QObject::connect(&device, &SerialDevice::readyWrite, handOver);
    handOver();
    const QDeadlineTimer deadline(20000);
    while ((sent < bytes.size() || device.bytesInFlight() > 0) && !deadline.hasExpired())
        QTest::qWait(10);
    QObject::disconnect(writing);
    return sent == bytes.size() && device.bytesInFlight() == 0;
}

bool underWine()
{
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

// Processor time this process has used, user and system, in milliseconds.
qint64 processorTimeMs()
{
    FILETIME created, ended, system, user;
    if (!::GetProcessTimes(::GetCurrentProcess(), &created, &ended, &system, &user))
        return -1;
    const auto ms = [](const FILETIME &time) {
        return qint64((quint64(time.dwHighDateTime) << 32 | time.dwLowDateTime) / 10000);
    };
    return ms(system) + ms(user);
}

} // namespace

#define ASK(reply, request)                                                                          \
    const Reply reply = m_board.ask(request);                                                        \
    QVERIFY2(reply.ok, qPrintable(QStringLiteral("board, %1: %2").arg(request, reply.text)))

// Opens a device (port, rate) or the component (no arguments), or fails the
// case with the reason.
#define OPEN(opened, ...)                                                                             \
    do {                                                                                              \
        try {                                                                                         \
            (opened).open(__VA_ARGS__);                                                               \
        } catch (const SerialError &error) {                                                          \
            QFAIL(qPrintable(QStringLiteral("open: ") + error.message()));                            \
        }                                                                                             \
    } while (false)

class TestSerialDeviceWin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        const QString folder = qEnvironmentVariable("CORVANTI_BOARD_DIR");
        if (folder.isEmpty())
            QSKIP("no board: run through tests/windows/device_suite.sh");
        m_board.setFolder(folder);
        QFile ports(QDir(folder).filePath(QStringLiteral("ports")));
        QVERIFY2(ports.open(QIODevice::ReadOnly), qPrintable(ports.fileName()));
        QHash<QString, QString> listed;
        for (const QByteArray &line : ports.readAll().split('\n')) {
            const QList<QByteArray> words = line.split(' ');
            if (words.size() == 3)
                listed.insert(QString::fromLatin1(words[0]), QString::fromLatin1(words[1]));
        }
        QCOMPARE(listed, expectedPorts());
    }

    void closedDeviceDoesNothing()
    {
        const std::unique_ptr<SerialDevice> device = SerialDevice::create();
        QSignalSpy lost(device.get(), &SerialDevice::lost);
        QVERIFY(!device->isOpen());
        QCOMPARE(device->write("x", 1), 0);
        QCOMPARE(device->bytesInFlight(), 0);
        QVERIFY(device->read(100).isEmpty());
        device->setReading(true);
        QElapsedTimer waited;
        waited.start();
        QVERIFY(!device->waitForWritable(QDeadlineTimer(10000)));
        QVERIFY(waited.elapsed() < 5000); // at once, not at the deadline
        device->close();
        QVERIFY(!device->isOpen());
        QCOMPARE(lost.count(), 0);
    }

    // Every byte value out and back unchanged (no parity, no 7-bit
    // stripping, no XON/XOFF taken from the data, no zero bytes dropped, no
    // line-end translation), over several transfers each way.
    void bytesArriveExactly_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("fromEventLoop");
        QTest::newRow("COM1, waiting for room") << QStringLiteral("COM1") << false;
        QTest::newRow("COM1, handed over at readyWrite") << QStringLiteral("COM1") << true;
        QTest::newRow("COM12, two digits") << QStringLiteral("COM12") << false;
    }
    void bytesArriveExactly()
    {
        QFETCH(QString, port);
        QFETCH(bool, fromEventLoop);
        ASK(cleared, QStringLiteral("take ") + port);
        const std::unique_ptr<SerialDevice> device = SerialDevice::create();
        OPEN(*device, port, 115200);
        QSignalSpy readyRead(device.get(), &SerialDevice::readyRead);

        const QByteArray bytes = everyByteValue(16);
        QVERIFY(fromEventLoop ? sendFromEventLoop(*device, bytes) : sendWaiting(*device, bytes));
        const QByteArray echoed = receive(*device, bytes.size());
        ASK(taken, QStringLiteral("take ") + port);
        QCOMPARE(QByteArray::fromHex(taken.fields.value(QStringLiteral("hex")).toLatin1()).toHex(), bytes.toHex());
        QCOMPARE(echoed.toHex(), bytes.toHex());
        QVERIFY(readyRead.count() > 0);
        device->close();
    }

    void repliesRaiseReadyRead()
    {
        const std::unique_ptr<SerialDevice> device = SerialDevice::create();
        OPEN(*device, QStringLiteral("COM2"), 2400);
        QSignalSpy readyRead(device.get(), &SerialDevice::readyRead);
        ASK(sent, QStringLiteral("send COM2 ") + QByteArray("OK\r\n").toHex());
        QCOMPARE(receive(*device, 4), QByteArray("OK\r\n"));
        QVERIFY(readyRead.count() > 0);

        // Taken a little at a time, a burst still arrives whole: the device
        // tells again about what a read left behind.
        const QByteArray burst = everyByteValue(1);
        ASK(burstSent, QStringLiteral("send COM2 ") + burst.toHex());
        QCOMPARE(receive(*device, burst.size(), 10000, 7).toHex(), burst.toHex());
        device->close();
    }

    void readingOffHoldsBytesBack()
    {
        const std::unique_ptr<SerialDevice> device = SerialDevice::create();
        OPEN(*device, QStringLiteral("COM2"), 9600);
        QSignalSpy readyRead(device.get(), &SerialDevice::readyRead);
        device->setReading(false);
        ASK(sent, QStringLiteral("send COM2 ") + QByteArray("held").toHex());
        QTest::qWait(500);
        QCOMPARE(readyRead.count(), 0);
        device->setReading(true);
        QCOMPARE(receive(*device, 4), QByteArray("held"));
        QVERIFY(readyRead.count() > 0);
        device->close();
    }

    // The line as the far end sees it after open, at each of the console's
    // rates: 1 stop bit, no flow control, DTR and RTS off. (A Linux
    // pseudo-terminal keeps 8 data bits and no parity whatever it is asked,
    // so those two cannot be seen here; every byte value arriving whole is
    // checked above.)
    void lineSettings_data()
    {
        QTest::addColumn<qint32>("rate");
        for (const qint32 rate : {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600})
            QTest::newRow(qPrintable(QString::number(rate))) << rate;
    }
    void lineSettings()
    {
        QFETCH(qint32, rate);
        const std::unique_ptr<SerialDevice> device = SerialDevice::create();
        OPEN(*device, QStringLiteral("COM2"), rate);
        ASK(line, QStringLiteral("settings COM2"));
        device->close();
        const auto field = [&](const char *name) { return line.fields.value(QLatin1String(name)); };
        QCOMPARE(field("speed"), QString::number(rate));
        QVERIFY2(field("ispeed") == QString::number(rate) || field("ispeed") == QLatin1String("0"),
                 qPrintable(line.text));
        QCOMPARE(field("cstopb"), QStringLiteral("0"));
        QCOMPARE(field("crtscts"), QStringLiteral("0"));
        QCOMPARE(field("ixon"), QStringLiteral("0"));
        QCOMPARE(field("ixoff"), QStringLiteral("0"));
        QCOMPARE(field("istrip"), QStringLiteral("0"));
        QCOMPARE(field("cread"), QStringLiteral("1"));
        // The raised lines after the device's last modem-line call; "-" is none.
        QCOMPARE(field("lines"), QStringLiteral("-"));
    }

    void oneTransferAtATime()
    {
        const std::unique_ptr<SerialDevice> device = SerialDevice::create();
        OPEN(*device, QStringLiteral("COM2"), 115200);
        QSignalSpy readyWrite(device.get(), &SerialDevice::readyWrite);
        QCOMPARE(device->write("abc", 3), 3);
        QCOMPARE(device->bytesInFlight(), 3);
        QCOMPARE(device->write("d", 1), 0);
        QTRY_VERIFY(readyWrite.count() > 0);
        QCOMPARE(device->bytesInFlight(), 0);
        QVERIFY(device->waitForWritable(QDeadlineTimer(0)));

        // A transfer finished inside waitForWritable() is still announced,
        // from the event loop.
        const QByteArray more(5000, 'm');
        const qint64 taken = device->write(more.constData(), more.size());
        QVERIFY(taken > 0 && taken <= more.size());
        QCOMPARE(device->bytesInFlight(), taken);
        const int before = readyWrite.count();
        QVERIFY(device->waitForWritable(QDeadlineTimer(10000)));
        QCOMPARE(device->bytesInFlight(), 0);
        QTRY_VERIFY(readyWrite.count() > before);
        QCOMPARE(receive(*device, 3 + taken), QByteArray("abc") + more.left(taken));
        device->close();
    }

    // Each refusal names the port and leaves nothing open: asked again, the
    // system gives the same answer, not that the port is in use.
    void openFailures_data()
    {
        QTest::addColumn<QString>("port");
        QTest::newRow("no such port") << QStringLiteral("COM200");
        QTest::newRow("number 0") << QStringLiteral("COM0");
        QTest::newRow("number 256") << QStringLiteral("COM256");
        QTest::newRow("not a serial port") << QStringLiteral("COM9");
    }
    void openFailures()
    {
        QFETCH(QString, port);
        const std::unique_ptr<SerialDevice> device = SerialDevice::create();
        QStringList messages;
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                device->open(port, 2400);
                QFAIL("opened");
            } catch (const SerialError &error) {
                messages.append(error.message());
            }
            QVERIFY(!device->isOpen());
        }
        QVERIFY2(messages[0].contains(port), qPrintable(messages[0]));
        QCOMPARE(messages[1], messages[0]);
    }

    void openIsExclusive()
    {
        const std::unique_ptr<SerialDevice> first = SerialDevice::create();
        const std::unique_ptr<SerialDevice> second = SerialDevice::create();
        OPEN(*first, QStringLiteral("COM2"), 2400);
        bool refused = false;
        try {
            second->open(QStringLiteral("COM2"), 2400);
        } catch (const SerialError &) {
            refused = true;
        }
        if (!refused)
            second->close();
        // Windows' serial driver refuses a second open itself; Wine checks
        // sharing on files only, never on devices.
        if (underWine())
            QEXPECT_FAIL("", "Wine lets a device be opened twice", Continue);
        QVERIFY(refused);
        QVERIFY(!second->isOpen());
        QVERIFY(first->isOpen());
        first->close();
        OPEN(*second, QStringLiteral("COM2"), 2400);
        second->close();
    }

    // The far end going away is told once, while the device is idle or busy
    // writing, and the device then rests: no processor time spent on it.
    void lossOfTheFarEnd_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<bool>("writing");
        QTest::newRow("idle") << QStringLiteral("COM4") << false;
        QTest::newRow("writing") << QStringLiteral("COM5") << true;
    }
    void lossOfTheFarEnd()
    {
        QFETCH(QString, port);
        QFETCH(bool, writing);
        const std::unique_ptr<SerialDevice> device = SerialDevice::create();
        OPEN(*device, port, 2400);
        QSignalSpy lost(device.get(), &SerialDevice::lost);
        ASK(gone, QStringLiteral("hangup ") + port);
        const QDeadlineTimer deadline(10000);
        while (lost.count() == 0 && !deadline.hasExpired()) {
            if (writing)
                device->write("w", 1);
            QTest::qWait(10);
        }
        QCOMPARE(lost.count(), 1);

        const qint64 before = processorTimeMs();
        QTest::qWait(1000);
        const qint64 spent = processorTimeMs() - before;
        QVERIFY2(spent < 500, qPrintable(QStringLiteral("%1 ms of processor time in 1 s").arg(spent)));
        QCOMPARE(lost.count(), 1);

        QVERIFY(device->isOpen());
        QCOMPARE(device->write("x", 1), 0);
        QVERIFY(device->read(100).isEmpty());
        QVERIFY(!device->waitForWritable(QDeadlineTimer(10000)));
        device->close();
        QVERIFY(!device->isOpen());
        QTest::qWait(100);
        QCOMPARE(lost.count(), 1);
    }

    // With a board that reads nothing the line fills up; then writing waits
    // until its deadline, and closing drops what is queued and returns at
    // once, leaving the port free.
    void closeWithAStoppedBoard()
    {
        const std::unique_ptr<SerialDevice> device = SerialDevice::create();
        OPEN(*device, QStringLiteral("COM3"), 115200);
        const QByteArray chunk(2048, 'q');
        qint64 accepted = 0;
        qint64 waitedMs = -1;
        const QDeadlineTimer filling(30000);
        while (waitedMs < 0 && !filling.hasExpired()) {
            const qint64 taken = device->write(chunk.constData(), chunk.size());
            accepted += taken;
            if (taken > 0)
                continue;
            QElapsedTimer waited;
            waited.start();
            if (!device->waitForWritable(QDeadlineTimer(300)))
                waitedMs = waited.elapsed();
        }
        QVERIFY2(waitedMs >= 0, "the line never filled up");
        QVERIFY2(waitedMs >= 250, qPrintable(QString::number(waitedMs)));
        const qint64 inFlight = device->bytesInFlight();
        QVERIFY(inFlight > 0);

        QElapsedTimer closing;
        closing.start();
        device->close();
        QVERIFY2(closing.elapsed() < 2000, qPrintable(QString::number(closing.elapsed())));
        QVERIFY(!device->isOpen());
        QCOMPARE(device->bytesInFlight(), 0);
        QCOMPARE(device->write("x", 1), 0);

        // The transfer under way never completed: less than was handed over
        // ever reaches the board, however long it now reads.
        ASK(drained, QStringLiteral("drain COM3"));
        QVERIFY2(drained.fields.value(QStringLiteral("count")).toLongLong() < accepted,
                 qPrintable(QStringLiteral("%1 of %2 bytes").arg(drained.fields.value(QStringLiteral("count"))).arg(accepted)));

        OPEN(*device, QStringLiteral("COM3"), 115200);
        device->close();
    }

    // The component: ports by number, the line's traffic both ways, and
    // its events.
    void componentOpensByNumber_data()
    {
        QTest::addColumn<int>("number");
        QTest::newRow("COM1") << 1;
        QTest::newRow("COM12") << 12;
    }
    void componentOpensByNumber()
    {
        QFETCH(int, number);
        const QString port = QStringLiteral("COM%1").arg(number);
        ASK(cleared, QStringLiteral("take ") + port);
        TVaComm comm;
        QSignalSpy opened(&comm, &TVaComm::opened);
        QSignalSpy closed(&comm, &TVaComm::closed);
        QSignalSpy received(&comm, &TVaComm::received);
        comm.setPortNum(number);
        comm.setBaudRate(2400);
        OPEN(comm);
        QCOMPARE(opened.count(), 1);
        QVERIFY(comm.writeText("+A"));
        // The echo board sends it back.
        QTRY_VERIFY(received.count() > 0);
        QTRY_COMPARE(comm.bytesAvailable(), 2);
        QCOMPARE(comm.readText(), QByteArray("+A"));
        ASK(taken, QStringLiteral("take ") + port);
        QCOMPARE(taken.fields.value(QStringLiteral("hex")), QStringLiteral("2b41"));
        comm.close();
        QCOMPARE(closed.count(), 1);
        QVERIFY(!comm.isOpen());
    }

    void componentRefusesPorts_data()
    {
        QTest::addColumn<int>("number");
        QTest::newRow("0") << 0;
        QTest::newRow("256") << 256;
        QTest::newRow("missing COM200") << 200;
    }
    void componentRefusesPorts()
    {
        QFETCH(int, number);
        TVaComm comm;
        QSignalSpy opened(&comm, &TVaComm::opened);
        comm.setPortNum(number);
        QVERIFY_THROWS_EXCEPTION(SerialError, comm.open());
        QVERIFY(!comm.isOpen());
        QCOMPARE(opened.count(), 0);
    }

    // A board that talks past the receive queue is held back until the
    // queue is read, and nothing of it is lost.
    void componentReceiveQueueHoldsBack()
    {
        TVaComm comm;
        QSignalSpy received(&comm, &TVaComm::received);
        comm.setPortNum(2);
        OPEN(comm);
        const QByteArray burst = everyByteValue(24); // 6144 bytes
        ASK(sent, QStringLiteral("send COM2 ") + burst.toHex());
        QTRY_COMPARE(comm.bytesAvailable(), TVaComm::kReceiveQueueSize);
        QTest::qWait(300);
        QCOMPARE(comm.bytesAvailable(), TVaComm::kReceiveQueueSize);
        QByteArray got = comm.readText();
        const QDeadlineTimer deadline(10000);
        while (got.size() < burst.size() && !deadline.hasExpired()) {
            QTest::qWait(10);
            got += comm.readText();
        }
        QCOMPARE(got.toHex(), burst.toHex());
        comm.close();
    }

    // With a board that reads nothing: once the line and the transmit queue
    // are full, a write waits the write time limit, then fails with the
    // component's message; closing drops the queue.
    void componentWriteLimitWithAStoppedBoard()
    {
        TVaComm comm;
        comm.setPortNum(7);
        comm.setBaudRate(115200);
        OPEN(comm);
        const QDeadlineTimer filling(30000);
        int fullRounds = 0;
        while (fullRounds < 10 && !filling.hasExpired()) {
            const qint64 room = TVaComm::kTransmitQueueSize - comm.bytesToWrite();
            if (room > 0)
                comm.writeText(QByteArray(int(room), 'f'));
            QTest::qWait(20);
            fullRounds = comm.bytesToWrite() == TVaComm::kTransmitQueueSize ? fullRounds + 1 : 0;
        }
        QCOMPARE(comm.bytesToWrite(), TVaComm::kTransmitQueueSize);

        QElapsedTimer waited;
        waited.start();
        QString message;
        try {
            comm.writeText("x");
        } catch (const SerialError &error) {
            message = error.message();
        }
        const qint64 waitedMs = waited.elapsed();
        QCOMPARE(message, QStringLiteral("Output buffer is full. Please check comm status."));
        QVERIFY2(waitedMs >= 900 && waitedMs < 5000, qPrintable(QString::number(waitedMs)));

        QElapsedTimer closing;
        closing.start();
        comm.close(); // with its 300 ms pause
        QVERIFY2(closing.elapsed() < 3000, qPrintable(QString::number(closing.elapsed())));
        QCOMPARE(comm.bytesToWrite(), 0);
    }

    // The board going away closes the port once, from the event loop.
    void componentClosesOnceOnLoss()
    {
        TVaComm comm;
        QSignalSpy closed(&comm, &TVaComm::closed);
        comm.setPortNum(6);
        OPEN(comm);
        ASK(gone, QStringLiteral("hangup COM6"));
        QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, 10000);
        QVERIFY(!comm.isOpen());
        QVERIFY(!comm.writeText("after"));
        QTest::qWait(500);
        QCOMPARE(closed.count(), 1);
    }

private:
    Board m_board;
};

QTEST_GUILESS_MAIN(TestSerialDeviceWin)
#include "tst_serialdevice_win.moc"
