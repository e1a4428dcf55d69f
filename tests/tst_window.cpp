// The console window driven as a user would, with pseudo-terminals standing
// in for boards on COM1 and COM3.
#include "console/codepage.h"
#include "console/logentry.h"
#include "console/trafficlog.h"
#include "serial/tvacomm.h"
#include "support/modalwatcher.h"
#include "support/testboard.h"
#include "support/windowcontrols.h"
#include "ui/Unit1.h"
#include "ui/startup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QElapsedTimer>
#include <QTimer>

namespace {

// Compared word for word with the box shown when a command does not fit in the output queue.
const QString kOutputBufferFull = QStringLiteral("Output buffer is full. Please check comm status.");

} // namespace

// Drives a real TForm1 by mouse and keyboard and checks three things against each other: the bytes
// that reach a board, the lines in the log and the state of the controls. init() builds a new
// window and two boards for every test and every data row, so no test depends on another. Most
// tests call openPort() first, which also logs "Serial port open...", and so expected logs start
// with that line. Replies are logged when a timer runs out, which is why those tests poll or wait
// before they compare.
class WindowTest : public QObject
{
    Q_OBJECT

private:
    TestBoard *board = nullptr;  // COM1
    TestBoard *board3 = nullptr; // COM3
    // The window reaches the boards through their device paths, so it has to be destroyed before
    // them; cleanup() keeps that order.
    TForm1 *form = nullptr;

    // Looks a control up by its object name in the current window. The default type is enough for
    // clicks and enabled checks; name a class to reach its own members.
    template <typename T = QWidget>
    T *control(const char *name)
    {
        return windowControl<T>(form, name);
    }

    TrafficLogView *log() { return control<TrafficLogView>("mmo1"); }
    QStringList logLines() { return logLinesOf(form); }
    // With an empty log the index is -1, for which value() returns an empty string instead of
    // failing, so this can be polled before anything is logged.
    QString lastLogLine() { return logLines().value(logLines().size() - 1); }

    void click(const char *name) { QTest::mouseClick(control(name), Qt::LeftButton); }
    // A QVERIFY that fails here returns from this helper alone: the test is marked as failed, but
    // its remaining lines still run.
    void openPort()
    {
        click("btnAbrir1");
        QVERIFY(control<TVaComm>("vcm1")->isOpen());
    }

private slots:
    void initTestCase() { initializeApplication(); }

    void init()
    {
        board = new TestBoard;
        board3 = new TestBoard;
        // Just COM1 and COM3 lead to a device. Any other name in the list, such as COM12, has
        // nothing behind it, which the failure tests rely on. The window takes ownership of the
        // resolver.
        form = new TForm1(std::make_unique<MapResolver>(QHash<QString, QString>{
            {"COM1", board->devicePath()}, {"COM3", board3->devicePath()}}));
        form->show();
        // Simulated input needs a window that is really on screen, so no test starts before it is
        // exposed.
        QVERIFY(QTest::qWaitForWindowExposed(form));
    }

    void cleanup()
    {
        // The window goes first, while the devices it may still have open exist.
        delete form;
        delete board;
        delete board3;
    }

    // ---- the window as it starts (its layout: tst_layout) ----

    void nothingIsSentAtStart()
    {
        QVERIFY(!control<TVaComm>("vcm1")->isOpen());
        // Both boards are read, since showing the window must not write to either port.
        QCOMPARE(board->readUntilQuiet(100), QByteArray());
        QCOMPARE(board3->readUntilQuiet(100), QByteArray());
    }

    // ---- opening and closing ----

    void openAndCloseSwapTheButtons()
    {
        openPort();
        QCOMPARE(logLines(), QStringList{"Serial port open..."});
        QVERIFY(!control("btnAbrir1")->isEnabled());
        QVERIFY(control("btnFechar1")->isEnabled());
        // The port list stays usable while a port is open; just the two buttons swap.
        QVERIFY(control("cbbPortaSerial")->isEnabled());

        click("btnFechar1");
        QVERIFY(!control<TVaComm>("vcm1")->isOpen());
        QCOMPARE(logLines(), QStringList({"Serial port open...", "Serial port close..."}));
        QVERIFY(control("btnAbrir1")->isEnabled());
        QVERIFY(!control("btnFechar1")->isEnabled());

        click("btnFechar1"); // disabled: nothing happens
        QCOMPARE(logLines().size(), 2);
    }

    void theChosenPortIsOpened()
    {
        // The list counts from zero, so index 2 is COM3 and, further down, index 11 is COM12.
        control<QComboBox>("cbbPortaSerial")->setCurrentIndex(2);
        openPort();
        click("CheckBox1");
        QCOMPARE(board3->read(2), QByteArray("+A"));
        QCOMPARE(board->readUntilQuiet(100), QByteArray());
    }

    void portsThatCannotOpen_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("typed");
        QTest::newRow("COM12, not there") << 11 << QString();
        QTest::newRow("text typed over the list") << 0 << QStringLiteral("COM3x");
        // COM3 has a board and opens when picked from the list, yet the same name typed in is
        // refused: a port must be chosen, not spelled.
        QTest::newRow("a port typed by name") << 0 << QStringLiteral("COM3");
    }

    void portsThatCannotOpen()
    {
        QFETCH(int, index);
        QFETCH(QString, typed);
        auto *ports = control<QComboBox>("cbbPortaSerial");
        ports->setCurrentIndex(index);
        if (!typed.isEmpty()) {
            // Selecting everything first makes the typed text replace the entry instead of being
            // added to it.
            ports->lineEdit()->selectAll();
            QTest::keyClicks(ports->lineEdit(), typed);
        }
        // The watcher has to exist before the click, because a modal box keeps click() from
        // returning until it is closed.
        ModalWatcher watcher;
        click("btnAbrir1");
        QCOMPARE(watcher.boxes().size(), 1);
        QCOMPARE(watcher.boxes()[0].caption, QStringLiteral("Error"));
        QCOMPARE(watcher.boxes()[0].text, QStringLiteral("Serial Port not find"));
        QCOMPARE(watcher.boxes()[0].icon, QMessageBox::Critical);
        QCOMPARE(watcher.boxes()[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        // Never read as markup, whatever an error's text holds.
        QCOMPARE(watcher.boxes()[0].format, Qt::PlainText);
        QVERIFY(!control<TVaComm>("vcm1")->isOpen());
        QVERIFY(control("btnAbrir1")->isEnabled());
        QVERIFY(!control("btnFechar1")->isEnabled());
        // A failed opening leaves no trace in the log; the box is the sole report.
        QCOMPARE(log()->text(), QString());
    }

    void aPortHeldElsewhereCannotOpen()
    {
        TVaComm other(std::make_unique<MapResolver>(QHash<QString, QString>{{"COM1", board->devicePath()}}));
        // This second port object holds COM1's device until the test ends. The window then reports
        // a busy port with the same text as a missing one.
        other.open();
        ModalWatcher watcher;
        click("btnAbrir1");
        QCOMPARE(watcher.boxes().size(), 1);
        QCOMPARE(watcher.boxes()[0].text, QStringLiteral("Serial Port not find"));
    }

    // ---- commands ----

    void relayBoxes_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        // Each relay entry holds its command letter, the name of its logic box and the name of its
        // output box. For the letter A the logic box sends 0A and then 1A, the output box +A and
        // then -A.
        for (const QStringList &relay : kManualRelays) {
            QTest::addRow("%s logic", qPrintable(relay[1])) << relay[1] << "0" + relay[0] << "1" + relay[0];
            QTest::addRow("%s output", qPrintable(relay[2])) << relay[2] << "+" + relay[0] << "-" + relay[0];
        }
    }

    void relayBoxes()
    {
        QFETCH(QString, box);
        QFETCH(QString, first);
        QFETCH(QString, second);
        openPort();
        auto *checkBox = control<QCheckBox>(box.toLatin1());
        // The starting state is read and not assumed, so the same steps serve both kinds of box.
        const bool wasChecked = checkBox->isChecked();

        QTest::mouseClick(checkBox, Qt::LeftButton);
        QCOMPARE(checkBox->isChecked(), !wasChecked);
        QCOMPARE(board->read(2), first.toLatin1());
        QCOMPARE(lastLogLine(), "[>] " + first);

        // The keyboard toggles it back just the same.
        checkBox->setFocus();
        QTest::keyClick(checkBox, Qt::Key_Space);
        QCOMPARE(checkBox->isChecked(), wasChecked);
        // Reading until the line is quiet, not just two bytes, also proves that neither toggle
        // sent anything extra.
        QCOMPARE(board->readUntilQuiet(), second.toLatin1());
        QCOMPARE(lastLogLine(), "[>] " + second);
    }

    void theBoxAtLeft424Top64SendsRelayI()
    {
        openPort();
        QWidget *panel = control("pnl2");
        // Finds the box by its place on the panel, not by its name. The offsets of 5 and 8 pixels
        // move the point off the corner and into the box.
        QWidget *box = panel->childAt(424 + 5, 64 + 8);
        QVERIFY(box);
        QTest::mouseClick(box, Qt::LeftButton);
        QCOMPARE(board->read(2), QByteArray("+I"));
    }

    void boardButtons_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("command");
        QTest::newRow("btn2") << "btn2" << "@X";
        QTest::newRow("btn3") << "btn3" << "@Z";
    }

    void boardButtons()
    {
        QFETCH(QString, button);
        QFETCH(QString, command);
        openPort();
        click(button.toLatin1());
        QCOMPARE(board->readUntilQuiet(), command.toLatin1());
        QCOMPARE(lastLogLine(), "[>] " + command);
        // After either button the logic boxes must read checked and the output boxes clear.
        for (const QStringList &relay : kManualRelays) {
            QVERIFY(control<QCheckBox>(relay[1].toLatin1())->isChecked());
            QVERIFY(!control<QCheckBox>(relay[2].toLatin1())->isChecked());
        }
    }

    void commandLine_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << "" << QByteArray();
        QTest::newRow("two commands run together") << "+A-A" << QByteArray("+A-A");
        // Bytes follow Windows-1252: ç is E7, ã is E3 and the euro sign is 80, which Latin-1 could
        // not encode.
        QTest::newRow("accents") << "ação€" << QByteArray("a\xE7\xE3o\x80");
        // A character outside the code page goes out as a single question mark, while the log
        // keeps it as typed.
        QTest::newRow("no such character") << "中" << QByteArray("?");
    }

    void commandLine()
    {
        QFETCH(QString, typed);
        QFETCH(QByteArray, bytes);
        openPort();
        auto *line = control<QLineEdit>("edt1");
        line->setFocus();
        line->insert(typed); // as typed: QTest types Latin-1 only
        QTest::keyClick(line, Qt::Key_Return);
        QCOMPARE(board->readUntilQuiet(), bytes);
        QCOMPARE(lastLogLine(), "> " + typed);
        QCOMPARE(line->text(), typed); // kept, so Enter sends it again

        // The keypad's Enter and the button each send the kept text once more: two more copies on
        // the wire, and four log lines counting the opening.
        QTest::keyClick(line, Qt::Key_Enter);
        click("btnSend");
        QCOMPARE(board->readUntilQuiet(), bytes + bytes);
        QCOMPARE(logLines().size(), 4);
        QCOMPARE(lastLogLine(), "> " + typed);
    }

    void commandsAreLoggedWhileClosed()
    {
        click("CheckBox1");
        click("btn3");
        // About a million characters, far more than the open port accepts. While it is closed no
        // queue limit applies, so the line is logged in full, as 1048576 characters after the two
        // of "> ".
        control<QLineEdit>("edt1")->setText(QString(1 << 20, 'z'));
        click("btnSend");
        QCOMPARE(logLines().mid(0, 2), QStringList({"[>] +A", "[>] @Z"}));
        QCOMPARE(logLines().size(), 3);
        QCOMPARE(lastLogLine().size(), 2 + (1 << 20));
        openPort();
        // What was entered while closed is logged but not held back for later: opening the port
        // sends none of it.
        QCOMPARE(board->readUntilQuiet(), QByteArray());
    }

    void entriesKeepTheirOrder()
    {
        openPort();
        click("CheckBox1");
        control<QLineEdit>("edt1")->setText("x");
        click("btnSend");
        QCOMPARE(logLines(), QStringList({"Serial port open...", "[>] +A", "> x"}));
    }

    // ---- a full output queue ----

    void anOverlongCommandLineFailsWithTheDefaultErrorDisplay()
    {
        openPort();
        // Too long for the output queue, unlike the short commands of the other tests.
        control<QLineEdit>("edt1")->setText(QString(3000, 'x'));
        ModalWatcher watcher;
        QElapsedTimer clock;
        clock.start();
        click("btnSend");
        // The send does not fail at once; it waits for room first, and the test asks for at least
        // 900 ms of that.
        QVERIFY(clock.elapsed() >= 900);
        QCOMPARE(watcher.boxes().size(), 1);
        QCOMPARE(watcher.boxes()[0].caption, QStringLiteral("Corvanti"));
        QCOMPARE(watcher.boxes()[0].text, kOutputBufferFull);
        QCOMPARE(watcher.boxes()[0].icon, QMessageBox::Critical);
        QCOMPARE(watcher.boxes()[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        // Never read as markup, whatever an error's text holds.
        QCOMPARE(watcher.boxes()[0].format, Qt::PlainText);
        // A line that does not fit is refused whole: it is not logged, and no part of it reaches
        // the board.
        QCOMPARE(logLines(), QStringList{"Serial port open..."});
        QCOMPARE(board->readUntilQuiet(), QByteArray());
    }

    void repliesAreLoggedWhileAnErrorBoxShows()
    {
        openPort();
        control<QLineEdit>("edt1")->setText(QString(3000, 'x'));
        // The callback makes the board answer while the box is up. There is no polling after the
        // click, so the reply must have been handled during the box's own event loop.
        ModalWatcher watcher(400, [this] { board->write("ok"); });
        click("btnSend");
        QCOMPARE(watcher.boxes().size(), 1);
        // The box has gone by now; the reply was logged while it showed.
        QCOMPARE(lastLogLine(), QStringLiteral("[<] ok"));
    }

    void aRelayBoxThatCouldNotSendShowsWhatTheBoardHas()
    {
        openPort();
        // With the queue already full, even a two-byte command finds no room.
        fillTransmitQueue(*control<TVaComm>("vcm1"));
        auto *box = control<QCheckBox>("CheckBox1");
        ModalWatcher watcher;
        QTest::mouseClick(box, Qt::LeftButton);
        QCOMPARE(watcher.boxes().size(), 1);
        QCOMPARE(watcher.boxes()[0].text, kOutputBufferFull);
        // The click had checked the box, but the board never received +A, so the box must go back
        // to unchecked. The command is not logged either.
        QVERIFY(!box->isChecked());
        QCOMPARE(logLines(), QStringList{"Serial port open..."});
    }

    // ---- replies ----

    void aReplyInOneGoIsOneEntry()
    {
        openPort();
        board->write("abc");
        QTRY_COMPARE(lastLogLine(), QStringLiteral("[<] abc"));
        // Four times the 50 ms gap, long enough for a stray second entry to show up.
        QTest::qWait(200);
        QCOMPARE(logLines(), QStringList({"Serial port open...", "[<] abc"}));
    }

    void bytesCloserThanTheGapAreOneEntry()
    {
        openPort();
        // Well inside the 50 ms gap. A machine too busy to keep to it makes
        // real pauses, and those may split the burst; the gaps are measured
        // so that only they may.
        QByteArray sent;
        QElapsedTimer clock;
        // -1 means that nothing has been written yet, so the first byte is not counted as
        // following a pause.
        qint64 lastWrite = -1;
        int longGaps = 0;
        QTimer drip;
        drip.setTimerType(Qt::PreciseTimer);
        connect(&drip, &QTimer::timeout, this, [&] {
            const char byte = char('a' + sent.size() % 26);
            sent.append(byte);
            board->write(QByteArray(1, byte));
            const qint64 now = clock.elapsed();
            // The limit is 40 ms and not 50, so that a pause close to the gap, which delivery
            // delays could stretch past it, already counts as one that may split.
            if (lastWrite >= 0 && now - lastWrite >= 40)
                ++longGaps;
            lastWrite = now;
            if (sent.size() == 50)
                drip.stop();
        });
        clock.start();
        // Fifty bytes, 20 ms apart, take about a second. They can form one entry only if each byte
        // starts the gap anew, not if it is counted from the first byte.
        drip.start(20);
        QTRY_VERIFY_WITH_TIMEOUT(!drip.isActive(), 5000);
        QTRY_VERIFY(logLines().size() >= 2);
        QTest::qWait(200);
        const QStringList lines = logLines();
        QCOMPARE(lines.first(), QStringLiteral("Serial port open..."));
        QString received;
        // Joined without their four-character "[<] " prefix, the entries must give back every byte
        // in order, however the burst was split.
        for (const QString &line : lines.mid(1)) {
            QVERIFY2(line.startsWith(QLatin1String("[<] ")), qPrintable(line));
            received += line.mid(4);
        }
        QCOMPARE(received, QString::fromLatin1(sent));
        // No long pause allows one entry, two allow up to three. Fewer entries are fine, as a long
        // pause may split the burst but need not.
        QVERIFY2(lines.size() - 1 <= 1 + longGaps,
                 qPrintable(QStringLiteral("%1 entries with %2 pauses of 40 ms or more")
                                .arg(lines.size() - 1)
                                .arg(longGaps)));
    }

    void aPauseSplitsTheReply()
    {
        openPort();
        board->write("one");
        QTest::qWait(200);
        board->write("two");
        QTRY_COMPARE(logLines().size(), 3);
        QTest::qWait(200);
        QCOMPARE(logLines(), QStringList({"Serial port open...", "[<] one", "[<] two"}));
    }

    void theBurstEndsAboutFiftyMillisecondsAfterItsLastByte()
    {
        openPort();
        QElapsedTimer clock;
        board->write("k");
        // Started after the write, so the clock may miss a little of the gap; the limit of 45 ms
        // leaves room for that. The 2000 ms above it just stops a hang, and is not a measure of
        // speed.
        clock.start();
        QTRY_COMPARE_WITH_TIMEOUT(logLines().size(), 2, 2000);
        QVERIFY2(clock.elapsed() >= 45, QByteArray::number(clock.elapsed()));
    }

    void closingInsideTheGapLogsAnEmptyReply()
    {
        openPort();
        board->write("x");
        // An active timer shows that the byte has arrived and its gap is running, so the close
        // that follows falls inside the gap.
        QTRY_VERIFY(form->findChild<QTimer *>("tmr1")->isActive());
        click("btnFechar1");
        QTRY_COMPARE(logLines().size(), 3);
        QTest::qWait(100);
        // Closing drops the waiting "x" but not the pending entry, which still comes, empty, after
        // the line for the close.
        QCOMPARE(logLines(), QStringList({"Serial port open...", "Serial port close...", "[<] "}));
    }

    void repliesAreShownLiterally()
    {
        openPort();
        QByteArray reply("<b>x</b>&amp;\r\nnext");
        // Appended on its own, because the text passed to the constructor would end at a NUL.
        reply.append('\0');
        reply.append("end\x1b[2J");
        board->write(reply);
        QTRY_COMPARE(logLines().size(), 3);
        QCOMPARE(logLines()[1], QStringLiteral("[<] <b>x</b>&amp;"));
        // CR and LF together make one line break. The NUL is shown as the symbol U+2400, while ESC
        // stays in the text as it is.
        QCOMPARE(logLines()[2], QStringLiteral("next") + QChar(0x2400) + QStringLiteral("end\x1b[2J"));

        // The next entry still begins on a line of its own.
        click("btn2");
        QCOMPARE(lastLogLine(), QStringLiteral("[>] @X"));
    }

    void aReplyEndingInACarriageReturnKeepsItsLineBreak()
    {
        openPort();
        board->write("OK\r");
        // value(1) is empty until the second line exists, so polling it is harmless.
        QTRY_COMPARE(logLines().value(1), QStringLiteral("[<] OK"));
        click("btn2");
        // The final CR ends the "OK" line and the next entry starts a line of its own, which
        // leaves the empty line between them.
        QCOMPARE(logLines(), QStringList({"Serial port open...", "[<] OK", "", "[>] @X"}));
    }

    void highBytesShowAsTheirCharacters()
    {
        openPort();
        QByteArray reply;
        // 223 bytes: all from 0x20 to 0xFF but DEL. The control characters below 0x20 are left
        // out, so no line break can divide the entry.
        for (int b = 0x20; b < 0x100; ++b)
            if (b != 0x7F)
                reply.append(char(b));
        board->write(reply);
        QTRY_COMPARE(logLines().size(), 2);
        QCOMPARE(lastLogLine(), "[<] " + codepage::fromBytes(reply));
    }

    void thePortGoingAwayClosesIt()
    {
        openPort();
        board->hangUp();
        QTRY_COMPARE_WITH_TIMEOUT(logLines().value(1), QStringLiteral("Serial port close..."), 3000);
        // Leaves time for a lost port to be noticed again; the closing must still be logged just
        // once.
        QTest::qWait(300);
        QCOMPARE(logLines().count("Serial port close..."), 1);
        QVERIFY(control("btnAbrir1")->isEnabled());
        QVERIFY(!control("btnFechar1")->isEnabled());
    }
};

// Widgets need a QApplication, which this macro creates before it runs the tests.
QTEST_MAIN(WindowTest)
#include "tst_window.moc"
