// The serial port component against the test board: a pseudo-terminal, or a
// real device with a board on its far end (support/testboard.h).
#include "support/emulation.h"
#include "serial/serialerror.h"
#include "serial/tvacomm.h"
#include "support/processinfo.h"
#include "support/testboard.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <thread>

namespace {

// The component looks a port number up by name, so the resolver lists one name: with portNum 12 it
// maps "COM12" to the board's device path. The list and setPortNum take the same number, otherwise
// open() would find no device. The port comes back closed, so a test can set the rate or attach a
// spy before opening it.
std::unique_ptr<TVaComm> componentOn(const TestBoard &board, int portNum = 1)
{
    auto comm = std::make_unique<TVaComm>(std::make_unique<MapResolver>(
        QHash<QString, QString>{{QStringLiteral("COM%1").arg(portNum), board.devicePath()}}));
    comm->setPortNum(portNum);
    return comm;
}

// All 256 values in rising order, zero included, so a byte that gets dropped, translated or
// treated as a control character on the way shows up in the comparison.
QByteArray everyByte()
{
    QByteArray bytes;
    for (int b = 0; b < 256; ++b)
        bytes.append(char(b));
    return bytes;
}

} // namespace

// Qt Test runs each private slot as a test and feeds it the rows of the slot with the same name
// plus "_data". Each test makes its own board and component and shares no state with the others.
// The board is declared first, so the component, destroyed in reverse order, lets go of the device
// while the board still exists. Signals that depend on the line need the event loop, which runs in
// QTest::qWait and the QTRY macros.
class SerialPortTest : public QObject
{
    Q_OBJECT

private slots:
    void lineSettings_data()
    {
        QTest::addColumn<qint32>("rate");
        QTest::addColumn<uint>("speed");
        // Each rate is paired with its termios constant because the settings read back hold a
        // speed_t, which POSIX does not promise to equal the number of bits per second.
        const std::pair<qint32, speed_t> speeds[] = {
            {1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},
            {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
            {230400, B230400}, {460800, B460800}, {921600, B921600},
        };
        // Equal sizes, together with the lookup of each row below, mean that the table and
        // kStandardRates hold the same rates. A rate added to the component without a row here
        // fails at this line.
        QCOMPARE(std::size(speeds), TVaComm::kStandardRates.size());
        for (const auto &[rate, speed] : speeds) {
            QVERIFY(std::find(TVaComm::kStandardRates.begin(), TVaComm::kStandardRates.end(), rate)
                    != TVaComm::kStandardRates.end());
            QTest::newRow(qPrintable(QString::number(rate))) << rate << uint(speed);
        }
    }

    void lineSettings()
    {
        QFETCH(qint32, rate);
        QFETCH(uint, speed);
        // Of the rates in the table only 921600 is over this limit; 460800 still runs under the
        // emulator.
        if (rate >= 500000)
            SKIP_UNDER_EMULATOR("qemu-user reads rates from 500000 bit/s up back as 0 on a pseudo-terminal");
        TestBoard board;
        auto comm = componentOn(board);
        comm->setBaudRate(rate);
        try {
            comm->open();
        } catch (const SerialError &error) {
            // A real UART's clock may not make the higher rates: the open
            // says so rather than run at another rate, and lets go of the
            // device. A pseudo-terminal takes every rate.
            QVERIFY2(!board.can(TestBoard::Can::PseudoTerminal), qPrintable(error.message()));
            QVERIFY2(error.message().endsWith(QStringLiteral("cannot run at %1 bit/s").arg(rate)),
                     qPrintable(error.message()));
            QVERIFY(!comm->isOpen());
            // The refused component is still alive here, so this open succeeds only if the failed
            // one released the device. No rate is set on the new component, and the line must then
            // read 2400, not whatever the failed attempt left behind.
            auto next = componentOn(board);
            next->open();
            const termios fallback = board.lineSettings();
            QCOMPARE(uint(cfgetospeed(&fallback)), uint(B2400));
            return;
        }

        // Read through the board, so the checks see what the device was really set to and not what
        // the component believes it set.
        const termios line = board.lineSettings();
        QCOMPARE(uint(cfgetospeed(&line)), speed);
        QCOMPARE(uint(cfgetispeed(&line)), speed);
        QCOMPARE(line.c_cflag & CSIZE, tcflag_t(CS8));
        QVERIFY(!(line.c_cflag & PARENB));
        QVERIFY(!(line.c_cflag & CSTOPB));
        QVERIFY(!(line.c_cflag & CRTSCTS));
        QVERIFY(line.c_cflag & CREAD);
        // No carrier to wait for or to lose: the board has none.
        QVERIFY(line.c_cflag & CLOCAL);
        // A read returns as soon as one byte is in, and never returns 0 bytes
        // from a live line (0 bytes means the line hung up).
        QCOMPARE(int(line.c_cc[VMIN]), 1);
        QCOMPARE(int(line.c_cc[VTIME]), 0);
        QVERIFY(!(line.c_iflag & (IXON | IXOFF | IXANY)));
        // No parity checking, nothing translated or marked; zero bytes pass.
        QVERIFY(!(line.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | INPCK | PARMRK)));
        QVERIFY(!(line.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)));
        QVERIFY(!(line.c_oflag & OPOST));
    }

    void openRaisesOpenedBeforeReturning()
    {
        TestBoard board;
        auto comm = componentOn(board);
        bool openDuringSignal = false;
        // Records the state at the moment of the signal: a handler of opened() must already find
        // the port open and usable.
        connect(comm.get(), &TVaComm::opened, this, [&] { openDuringSignal = comm->isOpen(); });
        QSignalSpy opened(comm.get(), &TVaComm::opened);
        comm->open();
        // No event loop has run since open(), so a count of 1 proves that the signal was raised
        // inside the call and not queued for later.
        QCOMPARE(opened.count(), 1);
        QVERIFY(openDuringSignal);
        QVERIFY(comm->isOpen());
        QCOMPARE(comm->deviceName(), QStringLiteral("COM1"));
    }

    void portNumbersAboveNineOpen()
    {
        TestBoard board;
        auto comm = componentOn(board, 12);
        comm->open();
        QCOMPARE(comm->deviceName(), QStringLiteral("COM12"));
        QVERIFY(comm->isOpen());
    }

    void bytesOutInOrderAndNothingAdded()
    {
        TestBoard board;
        auto comm = componentOn(board);
        comm->open();
        // The texts are written in three calls but must arrive as one run of 260 bytes, with no
        // line ending or separator between them.
        const QByteArray expected = everyByte() + "+C" + "-C";
        QVERIFY(comm->writeText(everyByte()));
        QVERIFY(comm->writeText("+C"));
        QVERIFY(comm->writeText("-C"));
        QCOMPARE(board.readUntilQuiet(), expected);
    }

    void bytesInExactly()
    {
        TestBoard board;
        auto comm = componentOn(board);
        QSignalSpy received(comm.get(), &TVaComm::received);
        comm->open();
        board.write(everyByte());
        QByteArray seen;
        // The comma expression reads and appends on every poll, since the bytes may arrive in
        // several pieces. The macro may evaluate it once more after it has succeeded; that is
        // harmless because the test is "at least 256", and the exact comparison that follows would
        // catch surplus bytes.
        QTRY_VERIFY_WITH_TIMEOUT((seen += comm->readText(), seen.size() >= 256), 3000);
        QCOMPARE(seen, everyByte());
        QVERIFY(received.count() >= 1);
        // The first argument of received() is a byte count, and the signal must not be raised for
        // nothing.
        QVERIFY(received.first().first().toLongLong() >= 1);
    }

    void readNeverWaits()
    {
        TestBoard board;
        auto comm = componentOn(board);
        QCOMPARE(comm->readText(), QByteArray()); // closed
        comm->open();
        QElapsedTimer clock;
        clock.start();
        // The board has sent nothing. With VMIN at 1, a plain blocking read would sit here until a
        // byte came, so the time check below tells an empty answer from a wait.
        QCOMPARE(comm->readText(), QByteArray());
        QVERIFY(clock.elapsed() < 500);
    }

    void receiveQueueHoldsAtMost4096()
    {
        TestBoard board;
        auto comm = componentOn(board);
        comm->open();
        QByteArray sent;
        // Letters cycle with period 26, which does not divide 4096 (4096 = 157 * 26 + 14), so a
        // lost or swapped block of that size would shift the pattern and not go unnoticed.
        for (int i = 0; i < 10000; ++i)
            sent.append(char('a' + i % 26));
        board.write(sent);
        // Lets the event loop run with nobody reading, so that the receive queue fills up before
        // the first read.
        QTest::qWait(200);
        QByteArray seen;
        QElapsedTimer clock;
        clock.start();
        // With at most 4096 bytes a read, 10000 bytes take at least three. The wait in the loop
        // lets the component refill its queue from the driver, and the clock ends the loop if
        // bytes are lost.
        while (seen.size() < sent.size() && clock.elapsed() < 5000) {
            const QByteArray chunk = comm->readText();
            QVERIFY2(chunk.size() <= TVaComm::kReceiveQueueSize, QByteArray::number(chunk.size()));
            seen += chunk;
            QTest::qWait(20);
        }
        QCOMPARE(seen, sent);
    }

    // The rows fail at different points: number 0, a valid number the resolver does not list, and
    // a listed name whose device does not exist.
    void openFailures_data()
    {
        QTest::addColumn<int>("portNum");
        QTest::addColumn<QString>("listedAs");
        QTest::newRow("COM0") << 0 << QStringLiteral("COM1");
        QTest::newRow("unlisted number") << 7 << QStringLiteral("COM1");
        QTest::newRow("missing device") << 1 << QStringLiteral("COM1=/dev/no-such-device");
    }

    void openFailures()
    {
        QFETCH(int, portNum);
        QFETCH(QString, listedAs);
        TestBoard board;
        // "COM1" splits into one part, so value(1, ...) falls back to the board's path.
        // "COM1=/dev/no-such-device" splits into two, and the second part takes the place of the
        // path.
        const QStringList mapping = listedAs.split(QLatin1Char('='));
        TVaComm comm(std::make_unique<MapResolver>(
            QHash<QString, QString>{{mapping[0], mapping.value(1, board.devicePath())}}));
        QSignalSpy opened(&comm, &TVaComm::opened);
        comm.setPortNum(portNum);
        QVERIFY_THROWS_EXCEPTION(SerialError, comm.open());
        QVERIFY(!comm.isOpen());
        QCOMPARE(opened.count(), 0);
        // After a failed open the port counts as closed: a write returns false and does not throw.
        QVERIFY(!comm.writeText("+A"));
    }

    // Each component has its own resolver, but both lead to the same device path, so the refusal
    // must come from a hold on the device itself. The failed second open must not disturb the
    // first.
    void secondOpenOfTheSameDeviceFails()
    {
        TestBoard board;
        auto first = componentOn(board);
        auto second = componentOn(board);
        first->open();
        QVERIFY_THROWS_EXCEPTION(SerialError, second->open());
        QVERIFY(!second->isOpen());
        QVERIFY(first->isOpen());

        // Released on close, the device can be taken again.
        first->close();
        second->open();
        QVERIFY(second->isOpen());
    }

    void portNumberIsRefusedWhileOpen()
    {
        TestBoard board;
        auto comm = componentOn(board);
        comm->open();
        QVERIFY_THROWS_EXCEPTION(SerialError, comm->setPortNum(2));
        // A refused change leaves the old number in place.
        QCOMPARE(comm->portNum(), 1);
        comm->close();
        comm->setPortNum(2);
        // The name follows the number even though the resolver lists only COM1; nothing is looked
        // up until open().
        QCOMPARE(comm->deviceName(), QStringLiteral("COM2"));
    }

    void writeWhileClosedSendsNothing()
    {
        TestBoard board;
        auto comm = componentOn(board);
        QVERIFY(!comm->writeText("+A"));
        // 5000 bytes would be too much for the transmit queue of an open port and raise an error
        // there. A closed port answers false before size matters.
        QVERIFY(!comm->writeText(QByteArray(5000, 'x'))); // no error either
        comm->open();
        // Text refused while closed must not have been kept and sent on opening.
        QCOMPARE(board.readUntilQuiet(100), QByteArray());
    }

    void shortWriteNeverWaits()
    {
        TestBoard board;
        auto comm = componentOn(board);
        comm->open();
        QElapsedTimer clock;
        clock.start();
        QVERIFY(comm->writeText("+A"));
        QVERIFY(clock.elapsed() < 500);
    }

    void textOverTheTransmitQueueFailsAfterTheTimeLimit_data()
    {
        QTest::addColumn<int>("size");
        // One byte over the queue size, the smallest text that can never fit; the test for 2048
        // bytes covers the other side of the limit.
        QTest::newRow("2049 bytes") << 2049;
        QTest::newRow("1 MB") << (1 << 20);
    }

    void textOverTheTransmitQueueFailsAfterTheTimeLimit()
    {
        QFETCH(int, size);
        TestBoard board;
        auto comm = componentOn(board);
        comm->open();
        QElapsedTimer clock;
        clock.start();
        try {
            comm->writeText(QByteArray(size, 'x'));
            QFAIL("the write was taken");
        } catch (const SerialError &error) {
            QCOMPARE(error.message(), QStringLiteral("Output buffer is full. Please check comm status."));
        }
        const qint64 waited = clock.elapsed();
        // The component waits about a second for room before giving up. The lower bound catches a
        // write that fails at once, the upper one a wait that goes on too long.
        QVERIFY2(waited >= 900 && waited < 3000, QByteArray::number(waited));
        // A refused text is refused whole: not even the part that would have fitted may reach the
        // board.
        QCOMPARE(board.readUntilQuiet(200), QByteArray());
        QVERIFY(comm->isOpen());
    }

    void aTextOfExactlyTheQueueSizeFits()
    {
        TestBoard board;
        auto comm = componentOn(board);
        comm->open();
        // The largest text that is taken. The comparison spells out 2048, so changing the constant
        // fails here.
        QVERIFY(comm->writeText(QByteArray(int(TVaComm::kTransmitQueueSize), 'y')));
        QCOMPARE(board.readUntilQuiet(), QByteArray(2048, 'y'));
    }

    void aFullLineIsNoLostDevice()
    {
        TestBoard board;
        REQUIRE_BOARD(board, TestBoard::Can::StopReading);
        auto comm = componentOn(board);
        QSignalSpy closed(comm.get(), &TVaComm::closed);
        comm->open();
        // The board reads nothing: the driver's queue fills, then ours.
        bool refused = false;
        // Up to 10 MB in all, far more than the queues are expected to hold, so the loop normally
        // ends by the exception; the limit only stops it from running on.
        for (int i = 0; i < 100000 && !refused; ++i) {
            try {
                comm->writeText(QByteArray(100, 'w'));
                // The pause runs the event loop so that bytes can move from the component's queue
                // to the driver. Between two pauses go 20 writes, 2000 bytes, which just fit a
                // queue of 2048.
                if (i % 20 == 0)
                    QTest::qWait(1);
            } catch (const SerialError &) {
                refused = true;
            }
        }
        QVERIFY(refused);
        // Gives the component time to react to the full line; a wrong conclusion that the device
        // is gone would show up as a closed() signal here.
        QTest::qWait(200);
        QVERIFY(comm->isOpen());
        QCOMPARE(closed.count(), 0);

        // Once the board reads again, the queue drains and writes go through.
        QVERIFY(board.read(1 << 20, 500).size() > 0);
        QVERIFY(comm->writeText("+A"));
    }

    void closeRaisesClosedOnceThenPauses()
    {
        TestBoard board;
        auto comm = componentOn(board);
        comm->open();
        QSignalSpy closed(comm.get(), &TVaComm::closed);
        bool closedDuringSignal = false;
        // A handler of closed() must already see the port as closed.
        connect(comm.get(), &TVaComm::closed, this, [&] { closedDuringSignal = !comm->isOpen(); });

        QElapsedTimer clock;
        clock.start();
        comm->close();
        const qint64 paused = clock.elapsed();
        QCOMPARE(closed.count(), 1);
        QVERIFY(closedDuringSignal);
        // close() holds the caller for roughly 300 ms; the lower bound leaves a little room for
        // timer tolerance.
        QVERIFY2(paused >= 280 && paused < 2000, QByteArray::number(paused));

        clock.restart();
        comm->close(); // already closed: nothing at all
        QCOMPARE(closed.count(), 1);
        // A second close() must skip the pause as well as the signal.
        QVERIFY(clock.elapsed() < 200);
        QCOMPARE(comm->readText(), QByteArray());
    }

    void closeDoesNotWaitForQueuedBytes()
    {
        TestBoard board;
        REQUIRE_BOARD(board, TestBoard::Can::StopReading);
        auto comm = componentOn(board);
        // At 1200 bit/s, with ten bits on the wire per byte, 2000 queued bytes need nearly 17
        // seconds. A close() that drained a real line first would overrun the 2 second limit by
        // far.
        comm->setBaudRate(1200);
        comm->open();
        // The board reads nothing: fill the line and the queue behind it.
        try {
            for (int i = 0; i < 1000; ++i)
                comm->writeText(QByteArray(2000, 'q'));
            // Reached only if no write was refused, in which case the line was never full and the
            // timing below would prove nothing.
            QFAIL("the queue never filled");
        } catch (const SerialError &) {
        }
        QElapsedTimer clock;
        clock.start();
        comm->close();
        QVERIFY2(clock.elapsed() < 2000, QByteArray::number(clock.elapsed()));
    }

    // Closed on a full line, the port opens again at once, or says at once
    // that the driver is still closing it (cdc-acm keeps what it handed a
    // board that stopped reading): it never holds the window. Once the
    // board reads again, it opens.
    void reopeningAfterAFullLineNeverWaits()
    {
        TestBoard board;
        REQUIRE_BOARD(board, TestBoard::Can::StopReading);
        auto comm = componentOn(board);
        comm->open();
        fillTransmitQueue(*comm);
        comm->close();
        QElapsedTimer clock;
        clock.start();
        // One attempt: it may succeed or fail with "still closing", but either way within a second
        // of the last start of the clock. Any other error fails the test.
        const auto opens = [&] {
            try {
                comm->open();
            } catch (const SerialError &error) {
                QVERIFY2(error.message().contains(QLatin1String("still closing")), qPrintable(error.message()));
            }
            QVERIFY2(clock.elapsed() < 1000, QByteArray::number(clock.elapsed()));
        };
        opens();
        if (!comm->isOpen()) {
            // Takes the bytes the driver is still holding, so that it can finish closing the
            // device.
            board.readUntilQuiet();
            const QDeadlineTimer patience(10000);
            while (!comm->isOpen() && !patience.hasExpired()) {
                // The one second limit applies to each attempt, while the 10 seconds of patience
                // cover all of them together.
                clock.restart();
                opens();
                QTest::qWait(100);
            }
        }
        QVERIFY(comm->isOpen());
    }

    void destructionClosesSilently()
    {
        TestBoard board;
        auto comm = componentOn(board);
        comm->open();
        QSignalSpy closed(comm.get(), &TVaComm::closed);
        QElapsedTimer clock;
        clock.start();
        comm.reset();
        // The destructor pauses as close() does, but raises no closed(), since handlers should not
        // be called by an object that is going away. The spy outlives the component, so its count
        // can still be read.
        QVERIFY(clock.elapsed() >= 280);
        QCOMPARE(closed.count(), 0);

        auto again = componentOn(board);
        again->open(); // the device was released
        QVERIFY(again->isOpen());
    }

    // The board pulled off the line (a USB adapter unplugged): the port
    // closes once and the program goes idle, however busy the line was.
    void vanishingDeviceClosesOnce_data()
    {
        QTest::addColumn<QString>("line");
        QTest::newRow("quiet") << "quiet";
        QTest::newRow("receiving") << "receiving";
        QTest::newRow("receiving into a full queue") << "receiving, queue full";
        QTest::newRow("a write waiting for room") << "write waiting";
    }

    // Each row pulls the board in a different state of the line, then all share the same ending:
    // one closed(), no bytes left to read, an idle process and no leaked descriptor.
    void vanishingDeviceClosesOnce()
    {
        QFETCH(QString, line);
        // Counted before the board exists, so the final comparison covers the descriptors of both
        // the board and the component.
        const int descriptorsBefore = processinfo::openFileDescriptors();
        auto board = std::make_unique<TestBoard>();
        REQUIRE_BOARD(*board, TestBoard::Can::HangUp);
        if (line == QLatin1String("write waiting"))
            REQUIRE_BOARD(*board, TestBoard::Can::StopReading);
        auto comm = componentOn(*board);
        QSignalSpy closed(comm.get(), &TVaComm::closed);
        QSignalSpy received(comm.get(), &TVaComm::received);
        comm->open();

        if (line == QLatin1String("quiet")) {
            board->hangUp();
        } else if (line.startsWith(QLatin1String("receiving"))) {
            // Read as the window does, or not at all until the queue is full.
            if (line == QLatin1String("receiving"))
                connect(comm.get(), &TVaComm::received, this, [&] { comm->readText(); });
            // The board talks, and is pulled in mid-stream. The event loop
            // runs meanwhile, in the wait for closed().
            std::jthread talker([&] {
                const QByteArray chunk(256, 't');
                // 256 bytes about every 2 ms for 300 ms come to as much as 38 KB, many times what
                // the receive queue holds.
                const QDeadlineTimer talking(300);
                while (!talking.hasExpired()) {
                    board->writeSome(chunk);
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
                board->hangUp();
            });
            // Nobody reads: the receive queue is full and reading is off,
            // and the hang-up must still be noticed.
            const QDeadlineTimer patience(3000);
            while (closed.count() == 0 && !patience.hasExpired())
                QTest::qWait(20);
            QVERIFY(received.count() > 0);
            QCOMPARE(closed.count(), 1);
        } else {
            fillTransmitQueue(*comm);
            // A click waits for room in the queue; the board is pulled meanwhile.
            std::jthread puller([&] {
                // 200 ms is long enough for the write below to be waiting already, and well short
                // of the roughly one second after which it would give up with an error.
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                board->hangUp();
            });
            QElapsedTimer clock;
            clock.start();
            try {
                // Losing the device ends the wait with false, the answer of a closed port, and not
                // with the "buffer is full" error.
                QVERIFY(!comm->writeText(QByteArray(100, 'w')));
            } catch (const SerialError &error) {
                QFAIL(qPrintable("the wait ended in an error: " + error.message()));
            }
            // It did wait, until the board was gone.
            QVERIFY2(clock.elapsed() >= 150, QByteArray::number(clock.elapsed()));
        }
        // For the quiet line and the waiting write this is where the event loop gets its chance to
        // deliver the hang-up; the receiving rows have already seen their signal.
        QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, 3000);
        QVERIFY(!comm->isOpen());
        QCOMPARE(comm->readText(), QByteArray());

        // A hung-up descriptor stays ready for reading, so a notifier left on would spin the event
        // loop and burn close to 1000 ms of processor time in this second. Under 300 ms means the
        // program is idle.
        const double cpuBefore = processinfo::cpuMs();
        QTest::qWait(1000);
        const double cpuSpent = processinfo::cpuMs() - cpuBefore;
        QCOMPARE(closed.count(), 1);
        QVERIFY2(cpuSpent < 300, QByteArray::number(cpuSpent));

        // Both must be gone before the count, as each may hold descriptors of its own.
        comm.reset();
        board.reset();
        QCOMPARE(processinfo::openFileDescriptors(), descriptorsBefore);
    }
};

// The guiless main creates a QCoreApplication, which supplies the event loop the signals and waits
// need without requiring a display.
QTEST_GUILESS_MAIN(SerialPortTest)
#include "tst_serialport.moc"
