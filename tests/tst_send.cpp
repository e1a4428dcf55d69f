// corvanti-send on the test board: the commands' bytes in order, pauses,
// replies framed and printed as the window logs them, the JSON lines, the
// refusals, every exit status, the locks against the window's port
// component, a board pulled part-way and the signals that end it.
#include "ports/portsurvey.h"
#include "send/portchoice.h"
#include "send/sendcommands.h"
#include "send/sendreport.h"
#include "send/sequence.h"
#include "serial/serialerror.h"
#include "serial/tvacomm.h"
#include "support/emulation.h"
#include "support/fakesystem.h"
#include "support/lockfiles.h"
#include "support/testboard.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <csignal>
#include <memory>

#include <termios.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// The waits are for things to happen at all on a busy machine.
constexpr int kPatienceMs = 30000;

// A sequence run in this process on the board's line, with its report.
struct InProcess
{
    // The report's sink captures this and appends to output, so a run must stay where it was
    // built. The defaults give the plain text form with nothing escaped.
    explicit InProcess(const QString &device, SendReport::Form form = SendReport::Form::Text, bool escape = false)
        : comm(componentOn(device))
        , report(form, escape, [this](const QByteArray &line) { output += line; })
    {
    }

    // Opens the port and starts `words`; the test then plays the board.
    bool start(const QStringList &words, std::optional<std::chrono::milliseconds> listen = std::nullopt)
    {
        // Words that do not parse return false here, before the port is touched.
        const sendcommands::Parsed parsed = sendcommands::parseWords(words);
        if (!parsed.error.isEmpty())
            return false;
        // A refused open becomes false as well, so that the caller's QVERIFY fails the test at its
        // own line; an exception of another type still passes through.
        try {
            comm->open();
        } catch (const SerialError &) {
            return false;
        }
        // The sequence is handed the component and the report of this same struct. Without a
        // listen time it gets nullopt, as when --listen is not given.
        sequence = std::make_unique<Sequence>(*comm, parsed.commands, report, listen);
        // The spy is attached before start(), since a run that finished inside start() would
        // otherwise go unrecorded and waitForEnd() would wait in vain.
        ended = std::make_unique<QSignalSpy>(sequence.get(), &Sequence::finished);
        sequence->start();
        return true;
    }

    // The exit status it finished with; -1 when it did not.
    int waitForEnd()
    {
        // The run may have ended while the test was reading from the board. QSignalSpy::wait()
        // waits for a further signal, so one already recorded has to be looked for first or the
        // full 30 seconds would pass.
        if (ended->isEmpty() && !ended->wait(kPatienceMs))
            return -1;
        return ended->first().first().toInt();
    }

    // Splitting at the newline leaves an empty piece after the last line, which is dropped; a
    // blank line in the middle would be dropped too, so a test that cares compares output itself.
    QStringList lines() const { return QString::fromUtf8(output).split('\n', Qt::SkipEmptyParts); }

    // The order of these members matters: they are destroyed from the last to the first, so the
    // spy and the sequence go before the report, its output and the component that the sequence
    // works on.
    std::unique_ptr<TVaComm> comm;
    QByteArray output;
    SendReport report;
    std::unique_ptr<Sequence> sequence;
    std::unique_ptr<QSignalSpy> ended;
};

// corvanti-send itself, as a script runs it.
struct Program
{
    Program() { process.setProgram(QStringLiteral(CORVANTI_SEND)); }
    ~Program()
    {
        // A failed check returns from the test at once and can leave the program in a pause of 30
        // seconds with the port held; it is killed here so that the next test does not meet it.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    void start(const QStringList &arguments, const QByteArray &input = {})
    {
        process.setArguments(arguments);
        process.start();
        // Left out, input is a null array and nothing is written. The channel is closed in both
        // cases.
        if (!input.isNull()) {
            process.write(input);
        }
        // What was written is still delivered before the channel closes. The end of input is what
        // lets a program reading its commands from "-" know that the script is complete.
        process.closeWriteChannel();
    }
    // Runs the event loop meanwhile, so that the board can be played.
    bool finish()
    {
        // The state is polled with qWait() instead of blocking in waitForFinished(), which would
        // stop this process's event loop and with it whatever the board does there.
        const QDeadlineTimer deadline(kPatienceMs);
        while (process.state() != QProcess::NotRunning && !deadline.hasExpired())
            QTest::qWait(10);
        // Appended and not assigned, because printed() may have taken the first part of the output
        // already.
        out += process.readAllStandardOutput();
        err += process.readAllStandardError();
        // A program killed outright by a signal counts as a crash and gives false. The signal
        // tests therefore pass only if corvanti-send catches the signal and exits by itself with a
        // status.
        return process.state() == QProcess::NotRunning && process.exitStatus() == QProcess::NormalExit;
    }
    // Until the program has printed `text`, the event loop running meanwhile.
    bool printed(const QByteArray &text)
    {
        const QDeadlineTimer deadline(kPatienceMs);
        // Output is gathered in out and searched as a whole, so a text that arrives in two reads
        // is still found, and finish() later adds the rest behind it.
        while (!out.contains(text) && !deadline.hasExpired()) {
            QTest::qWait(10);
            out += process.readAllStandardOutput();
        }
        return out.contains(text);
    }
    // Meaningful only once finish() has returned true.
    int status() const { return process.exitCode(); }
    QStringList lines() const { return QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts); }
    QList<QJsonObject> objects() const
    {
        QList<QJsonObject> all;
        // A line that is not a JSON object becomes an empty object in the list, not a gap, so the
        // checks on positions and values show it up.
        for (const QByteArray &line : out.split('\n'))
            if (!line.isEmpty())
                all.append(QJsonDocument::fromJson(line).object());
        return all;
    }
    // The two texts go into one arg() call: with a call for each, a "%3" printed by the program
    // would itself be replaced.
    QString diagnosis() const { return QString::fromUtf8("status %1\nout: %2\nerr: %3").arg(status()).arg(QString::fromUtf8(out), QString::fromUtf8(err)); }

    QProcess process;
    QByteArray out;
    QByteArray err;
};

// Stands `{dev}` in for the board's device in each argument.
QStringList on(const TestBoard &board, QStringList arguments)
{
    // The list is the function's own copy, so the row's arguments keep their placeholder.
    // Arguments without one, such as "--json", pass through as they are.
    for (QString &argument : arguments)
        argument.replace(QStringLiteral("{dev}"), board.devicePath());
    return arguments;
}

// Whether `pid` has a lock file for `device`. A pseudo-terminal freed by a
// hang-up goes to the next suite that asks, which may lock it at once.
bool lockHeldBy(const QString &device, qint64 pid)
{
    const QString path = lockFileOf(device);
    // The file is read only if it exists, and its owner must be this very process: a lock that
    // another suite has put on the same device name does not count.
    return QFile::exists(path) && DeviceLock::ownerPid(fileBytes(path)) == pid;
}

// For comparing with the "done" and "left" arrays of the end object, where the order counts too.
QJsonArray words(const QStringList &list)
{
    return QJsonArray::fromStringList(list);
}

} // namespace

// Each test that has a _data slot runs once for every row of it, with a new board each time where
// it uses one. The in-process cases look inside a Sequence; the others judge corvanti-send from
// its output, exit status, lock file and bytes on the line.
class SendTest : public QObject
{
    Q_OBJECT

private slots:
    // What reaches the board, in order, and the log's entries for it.
    void bytesInOrder_data()
    {
        // The column names must match the names that bytesInOrder() fetches, or the fetch fails at
        // run time.
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("entries");
        QTest::newRow("one relay") << QStringList{"+A"} << QByteArray("+A") << QStringList{"[>] +A"};
        QTest::newRow("every kind")
            << QStringList{"+A", "-B", "1C", "0S", "@X", "@Z"} << QByteArray("+A-B1C0S@X@Z")
            << QStringList{"[>] +A", "[>] -B", "[>] 1C", "[>] 0S", "[>] @X", "[>] @Z"};
        // A pause sends no bytes and has no entry in the text form, so three commands give two
        // entries. It still counts as a command in done().
        QTest::newRow("pulse") << QStringList{"+S", "wait:20ms", "-S"} << QByteArray("+S-S")
                               << QStringList{"[>] +S", "[>] -S"};
        // Everything after "text:" is one command, space included, and its entry starts with ">"
        // where a relay command's has "[>]".
        QTest::newRow("free command line") << QStringList{"text:+A -B", "+C"} << QByteArray("+A -B+C")
                                           << QStringList{"> +A -B", "[>] +C"};
        // The line carries Windows-1252, one byte a character: ç is e7, ã is e3 and € is 80, so
        // five characters make five bytes. The entry is printed in UTF-8.
        QTest::newRow("code page") << QStringList{"text:ação€"} << QByteArray("a\xe7\xe3o\x80")
                                   << QStringList{"> ação€"};
        // A repeated command is sent again, not merged with the one before.
        QTest::newRow("same command twice") << QStringList{"+A", "+A"} << QByteArray("+A+A")
                                            << QStringList{"[>] +A", "[>] +A"};
    }
    void bytesInOrder()
    {
        QFETCH(QStringList, commands);
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, entries);
        TestBoard board;
        InProcess run(board.devicePath());
        QVERIFY(run.start(commands));
        QCOMPARE(run.waitForEnd(), exitstatus::kSent);
        // Reading until the line is quiet, and not just the expected number of bytes, also catches
        // anything sent too many.
        QCOMPARE(board.readUntilQuiet(), bytes);
        QCOMPARE(run.lines(), entries);
        // The commands come back in the words they were given in, pauses included.
        QCOMPARE(run.sequence->done(), commands);
        QVERIFY(run.sequence->left().isEmpty());
    }

    // A pause starts once what went before has left: on the board's side,
    // the next command comes no sooner than the pause, and not much later.
    void pauses_data()
    {
        QTest::addColumn<int>("pauseMs");
        QTest::newRow("300ms") << 300;
        QTest::newRow("1s") << 1000;
    }
    void pauses()
    {
        QFETCH(int, pauseMs);
        TestBoard board;
        InProcess run(board.devicePath());
        QVERIFY(run.start({"+A", QStringLiteral("wait:%1ms").arg(pauseMs), "-A"}));
        QCOMPARE(board.read(2), QByteArray("+A"));
        // The clock starts only when the board has +A in hand, so the test's own start-up and the
        // opening of the port are not counted.
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(board.read(2, pauseMs + kPatienceMs), QByteArray("-A"));
        const qint64 took = clock.elapsed();
        // The pause may have begun a moment before the board's read returned, so up to 5 ms may be
        // lacking: 295 ms will do for a pause of 300.
        QVERIFY2(took >= pauseMs - 5, qPrintable(QString::number(took)));
        // The upper bound is loose for a busy machine, yet it still catches a pause that is run
        // twice as long or more in the 1s row only from 2500 ms on.
        QVERIFY2(took < pauseMs + 1500, qPrintable(QString::number(took)));
        QCOMPARE(run.waitForEnd(), exitstatus::kSent);
    }

    // Bursts end after 50 ms of quiet, as the window's timer frames them;
    // the last command's reply is read before the end.
    void repliesFramed()
    {
        TestBoard board;
        InProcess run(board.devicePath());
        // The pause has to hold both bursts: "later" is written some 265 ms into it, which leaves
        // over 300 ms for it to be framed before -A goes out.
        QVERIFY(run.start({"+A", "wait:600ms", "-A"}));
        QCOMPARE(board.read(2), QByteArray("+A"));
        board.write("OK");
        // 15 ms is well under the 50 ms of quiet that end a burst, and the 250 ms below are well
        // over it.
        QTest::qWait(15);
        board.write("\r\n"); // the same burst
        QTest::qWait(250);
        board.write("later");
        QCOMPARE(board.read(2, kPatienceMs), QByteArray("-A"));
        // Written after the last command and with no listen time set, so this shows that the run
        // waits for a reply by itself.
        board.write("off");
        QCOMPARE(run.waitForEnd(), exitstatus::kSent);
        // lines() splits at the newline, so of the burst "OK\r\n" only the carriage return is left
        // to see.
        QCOMPARE(run.lines(), (QStringList{"[>] +A", "[<] OK\r", "[<] later", "[>] -A", "[<] off"}));
    }

    // With --listen the run reads on for that long, and what is still being
    // framed at its end is printed.
    void listensAfterTheLast()
    {
        TestBoard board;
        InProcess run(board.devicePath());
        QElapsedTimer clock;
        // Started before the run, so the time measured covers the whole listening time and cannot
        // come out under 700 ms unless the run ended early.
        clock.start();
        QVERIFY(run.start({"+A"}, 700ms));
        QCOMPARE(board.read(2), QByteArray("+A"));
        QTest::qWait(300);
        board.write("late"); // past the quiet gap: read for --listen only
        // The 200 ms of quiet close the first burst, which makes "last" an entry of its own. It
        // comes at about 500 ms, inside the 700.
        QTest::qWait(200);
        board.write("last");
        QCOMPARE(run.waitForEnd(), exitstatus::kSent);
        QVERIFY(clock.elapsed() >= 700);
        QCOMPARE(run.lines(), (QStringList{"[>] +A", "[<] late", "[<] last"}));
    }

    // To a terminal the board's control bytes are escaped; elsewhere they
    // come as they were, in UTF-8.
    void repliesEscaped_data()
    {
        QTest::addColumn<bool>("terminal");
        QTest::addColumn<QByteArray>("printed");
        // The escape and bell bytes become \x1b and \x07, while é is printable and stays. The
        // board's single backslash is doubled, so that a \x1b sent as four plain characters cannot
        // be taken for an escaped byte.
        QTest::newRow("terminal") << true << QByteArray("[<] \\x1b[2J\\x07é\\\\\n");
        // Only the encoding changes here: the board's e9 becomes c3 a9, and the control bytes and
        // the backslash pass through untouched.
        QTest::newRow("pipe") << false << QByteArray("[<] \x1b[2J\x07\xc3\xa9\\\n");
    }
    void repliesEscaped()
    {
        QFETCH(bool, terminal);
        QFETCH(QByteArray, printed);
        TestBoard board;
        // Whether to escape is told to the report directly, so this case needs no terminal.
        // terminalOutput() covers the program's own detection.
        InProcess run(board.devicePath(), SendReport::Form::Text, terminal);
        // Listening for 500 ms leaves the test time to put its reply on the line after reading +A.
        QVERIFY(run.start({"+A"}, 500ms));
        QCOMPARE(board.read(2), QByteArray("+A"));
        board.write("\x1b[2J\x07\xe9\\");
        QCOMPARE(run.waitForEnd(), exitstatus::kSent);
        // The raw output is compared, not lines(), so the newline that ends each entry is checked
        // too.
        QCOMPARE(run.output, QByteArray("[>] +A\n") + printed);
    }

    // One object a line: what went out and came in, bytes exact, in time order.
    void jsonLines()
    {
        TestBoard board;
        InProcess run(board.devicePath(), SendReport::Form::Json);
        QVERIFY(run.start({"+A", "wait:100ms", "text:a\tb"}, 300ms));
        QCOMPARE(board.read(2), QByteArray("+A"));
        // The length is given because the reply holds a zero byte, at which a plain string would
        // end.
        board.write(QByteArray("R\x00\xff\r", 4));
        // The reply has 100 ms of pause to arrive in and needs 50 ms of quiet to be framed, so it
        // is reported before this second command.
        QCOMPARE(board.read(3, kPatienceMs), QByteArray("a\tb"));
        QCOMPARE(run.waitForEnd(), exitstatus::kSent);
        QList<QJsonObject> objects;
        for (const QString &line : run.lines()) {
            QJsonParseError error;
            const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8(), &error);
            QVERIFY2(error.error == QJsonParseError::NoError && document.isObject(), qPrintable(line));
            objects.append(document.object());
        }
        QCOMPARE(objects.size(), 4);
        double last = 0;
        QList<double> times;
        for (QJsonObject &object : objects) {
            // take() removes the time, which no test can foretell, so that the rest of each object
            // can be compared whole; an extra key would then fail the comparison.
            times << object.take("time").toDouble();
            // Equal times are allowed, as two events can fall on the same tick.
            QVERIFY(times.last() >= last);
            last = times.last();
        }
        QCOMPARE(objects[0], (QJsonObject{{"event", "sent"}, {"command", "+A"}, {"text", "+A"}, {"hex", "2b41"}}));
        QCOMPARE(objects[1], (QJsonObject{{"event", "wait"}, {"command", "wait:100ms"}, {"ms", 100}}));
        // The length counts UTF-8 bytes: R, the zero, two for ÿ and the carriage return make five,
        // though the board sent four. "hex" shows those four.
        QCOMPARE(objects[2], (QJsonObject{{"event", "received"}, {"text", QString::fromUtf8("R\0ÿ\r", 5)}, {"hex", "5200ff0d"}}));
        // "command" keeps the "text:" prefix, "text" and "hex" hold only what went out.
        QCOMPARE(objects[3], (QJsonObject{{"event", "sent"}, {"command", "text:a\tb"}, {"text", "a\tb"}, {"hex", "610962"}}));
        // The times are in seconds. From the wait's entry to the next command there must be the
        // 100 ms of the pause, less 5 ms of slack.
        QVERIFY(times[3] - times[1] >= 0.095);
    }

    // The board pulled during a pause: the run ends there, the commands
    // after it unsent, and says which went out.
    void pulledPartWay()
    {
        TestBoard board;
        REQUIRE_BOARD(board, TestBoard::Can::HangUp);
        InProcess run(board.devicePath());
        QVERIFY(run.start({"+A", "-B", "wait:2s", "-A", "+C"}));
        // All four bytes are read before the hang-up, so both commands have certainly reached the
        // board.
        QCOMPARE(board.read(4), QByteArray("+A-B"));
        board.hangUp();
        QCOMPARE(run.waitForEnd(), exitstatus::kPortLost);
        QCOMPARE(run.sequence->done(), (QStringList{"+A", "-B"}));
        // The pause that was cut short counts as not done, so it heads the list of what is left.
        QCOMPARE(run.sequence->left(), (QStringList{"wait:2s", "-A", "+C"}));
        QVERIFY(!run.comm->isOpen());
        // The run is in this process, so the lock to look for would carry the test's own pid.
        QVERIFY(!lockHeldBy(board.devicePath(), ::getpid()));
    }

    // PORT as the console numbers the ports, a device or a link to one, or
    // a USB adapter's serial number, on a machine laid out in a folder.
    void portChosen_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("device"); // relative to the machine; empty: refused
        // 0 stands for a port chosen by its path, which gets no COM number.
        QTest::addColumn<int>("com");
        QTest::addColumn<QString>("says");
        QTest::newRow("COM1, the UART") << "COM1" << "dev/ttyS0" << 1 << "";
        QTest::newRow("COM2, the adapter") << "COM2" << "dev/ttyUSB0" << 2 << "";
        // ttyS0 is COM1, ttyUSB0 is COM2 and ttyACM0 is COM5; the two TWIN adapters take the
        // numbers between, and ttyS1 has none. So COM5 is the last.
        QTest::newRow("COM6 past the last") << "COM6" << "" << 0 << "COM6: no such port: this system lists COM1 to COM5";
        QTest::newRow("COM0") << "COM0" << "" << 0 << "no such port";
        QTest::newRow("serial number") << "A12345" << "dev/ttyUSB0" << 2 << "";
        QTest::newRow("CDC serial number") << "C0FFEE" << "dev/ttyACM0" << 5 << "";
        // A serial number has to settle on one port; with two adapters sharing it the choice is
        // refused, not made by order.
        QTest::newRow("serial number of two") << "TWIN" << "" << 0 << "TWIN: the serial number of more than one port";
        QTest::newRow("unknown serial number") << "B999" << "" << 0
                                               << "B999: no such port: not COMn, a device path, or the serial number";
        // Serial numbers are compared with case, so this one does not find A12345.
        QTest::newRow("serial number's case") << "a12345" << "" << 0 << "no such port";
        // A path is opened as given, named by it alone.
        QTest::newRow("device path") << "{root}/dev/ttyUSB0" << "{root}/dev/ttyUSB0" << 0 << "";
        // The link leads to ttyUSB0, which is COM2, but the choice keeps the link's own path and
        // no number.
        QTest::newRow("link") << "{root}/dev/serial/by-id/usb-FTDI" << "{root}/dev/serial/by-id/usb-FTDI" << 0 << "";
        QTest::newRow("device of no number") << "{root}/dev/ttyX" << "{root}/dev/ttyX" << 0 << "";
        QTest::newRow("missing device") << "{root}/dev/ttyUSB7" << "" << 0 << "dev/ttyUSB7: no such device";
    }
    void portChosen()
    {
        QFETCH(QString, given);
        QFETCH(QString, device);
        QFETCH(int, com);
        QFETCH(QString, says);
        FakeSystem machine({{"ttyS0", true, "4"},
                            {"ttyS1", true, "0"}, // no UART: no number
                            {"ttyUSB0", true, {}, FakeSystem::Usb{"0403", "6001", "FTDI", "FT232R", "A12345"}},
                            {"ttyACM0", true, {}, FakeSystem::Usb{"2341", "0043", "Arduino", "Uno", "C0FFEE"}},
                            {"ttyUSB5", true, {}, FakeSystem::Usb{"10c4", "ea60", "Silicon Labs", "CP2102", "TWIN"}},
                            {"ttyUSB6", true, {}, FakeSystem::Usb{"10c4", "ea60", "Silicon Labs", "CP2102", "TWIN"}}});
        QVERIFY(machine.isValid());
        QVERIFY(machine.link("dev/serial/by-id/usb-FTDI", machine.path("dev/ttyUSB0")));
        // Only a file in the device folder, with no entry in the class folder: a path is accepted
        // because it exists, without being among the ports listed.
        QVERIFY(machine.write("dev/ttyX", {}));
        const QString root = machine.path({}) + '/';
        SystemFiles files;
        files.ttyClassFolder = machine.classFolder();
        files.deviceFolder = machine.deviceFolder();
        given.replace("{root}/", root);
        const PortChoice choice = choosePort(given, files);
        if (device.isEmpty()) {
            QVERIFY(!choice.port);
            // says holds a part of the message, so a row can leave out the machine's folder, which
            // differs from run to run.
            QVERIFY2(choice.error.contains(says), qPrintable(choice.error));
            return;
        }
        QVERIFY2(choice.port, qPrintable(choice.error));
        // A row names the device either under {root}, for paths given as such, or relative to the
        // machine, for ports found by number or serial number.
        QCOMPARE(choice.port->device, device.startsWith("{root}/") ? device.replace("{root}/", root) : machine.path(device));
        QCOMPARE(choice.port->com, com);
    }

    // Every exit status the manual page lists but the ones of the cases below.
    void exitStatuses_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("says"); // on its standard output or error
        QTest::newRow("all sent") << QStringList{"{dev}", "+A", "wait:10ms", "-A"} << 0 << "[>] -A";
        // Named as its manual page names it, every status listed.
        QTest::newRow("help: name") << QStringList{"--help"} << 0 << "Usage: corvanti-send [options] PORT";
        QTest::newRow("help: last status") << QStringList{"--help"} << 0 << "128+N  Ended by signal N";
        // Each text carries the two spaces before the status and the one after it, so that a digit
        // elsewhere in the help does not match. The row's name skips the two spaces.
        for (const char *status : {"  0 ", "  1 ", "  2 ", "  3 ", "  4 ", "  5 "})
            QTest::addRow("help: status %s", status + 2) << QStringList{"--help"} << 0 << QString::fromLatin1(status);
        QTest::newRow("an option the help does not list") << QStringList{"--help-all"} << 2 << "Unknown option 'help-all'";
        QTest::newRow("version") << QStringList{"--version"} << 0 << "corvanti-send 1.";
        // The device exists but is no serial line, which is status 1; a device that is missing
        // gives 3, as two rows below show.
        QTest::newRow("not a serial device") << QStringList{"/dev/null", "+A"} << 1 << "/dev/null: not a serial device";
        QTest::newRow("unknown option") << QStringList{"--colour", "{dev}", "+A"} << 2 << "Unknown option 'colour'";
        QTest::newRow("no command") << QStringList{"{dev}"} << 2 << "needs a PORT and at least one COMMAND";
        QTest::newRow("nothing") << QStringList{} << 2 << "needs a PORT";
        QTest::newRow("bad --listen") << QStringList{"--listen", "5", "{dev}", "+A"} << 2 << "--listen 5: a DURATION is";
        QTest::newRow("--listen without value") << QStringList{"--listen"} << 2 << "Missing value after '--listen'";
        // "-" stands for standard input only when it is the sole command. Beside others it is read
        // as a command, and refused as one.
        QTest::newRow("- and more") << QStringList{"{dev}", "-", "+A"} << 2 << "command 1: \"-\" is not a command";
        QTest::newRow("no such COM port") << QStringList{"COM999", "+A"} << 3 << "COM999: no such port";
        QTest::newRow("no such device") << QStringList{"/dev/corvanti-none", "+A"} << 3 << "/dev/corvanti-none: no such device";
        QTest::newRow("no such serial number") << QStringList{"CORVANTI-NONE", "+A"} << 3 << "CORVANTI-NONE: no such port";
    }
    void exitStatuses()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, says);
        SKIP_UNDER_EMULATOR("qemu-user 7.2 refuses the clone Qt starts a child process with");
        TestBoard board;
        Program program;
        program.start(on(board, arguments));
        QVERIFY(program.finish());
        QVERIFY2(program.status() == status, qPrintable(program.diagnosis()));
        // Both outputs are searched, since the help and the version are answers and the other rows
        // look for errors.
        QVERIFY2(QString::fromUtf8(program.out + program.err).contains(says), qPrintable(program.diagnosis()));
    }

    // A bad command anywhere: refused with what is valid, before the port is
    // opened (its line settings stay as they were), and nothing is sent.
    void refusedBeforeOpening_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("says");
        // Commands are counted from 1, without the port, so +b is number 3. The two valid commands
        // before it must not be sent either.
        QTest::newRow("lower-case letter last") << QStringList{"{dev}", "+A", "-A", "+b"} << QByteArray()
                                                << "command 3: \"+b\": relay letters are upper-case, A to S: +B";
        QTest::newRow("relay past S") << QStringList{"{dev}", "+T", "+A"} << QByteArray() << "there is no relay T";
        QTest::newRow("bad pause") << QStringList{"{dev}", "+A", "wait:2", "-A"} << QByteArray()
                                   << "\"wait:2\": a pause is wait:DURATION";
        QTest::newRow("unknown") << QStringList{"{dev}", "+A", "relay"} << QByteArray() << "the commands are +A..+S";
        QTest::newRow("text outside the code page") << QStringList{"{dev}", "text:Ā"} << QByteArray()
                                                    << "not in the Windows-1252 code page";
        QTest::newRow("script's third line") << QStringList{"{dev}", "-"} << QByteArray("+A\n# fine\n+A -U\n")
                                             << "standard input, line 3: \"-U\": there is no relay U";
        QTest::newRow("empty script") << QStringList{"{dev}", "-"} << QByteArray("# nothing\n")
                                      << "standard input holds no command";
    }
    void refusedBeforeOpening()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, input);
        QFETCH(QString, says);
        SKIP_UNDER_EMULATOR("qemu-user 7.2 refuses the clone Qt starts a child process with");
        TestBoard board;
        REQUIRE_BOARD(board, TestBoard::Can::PseudoTerminal);
        const termios settings = board.lineSettings();
        const speed_t before = ::cfgetospeed(&settings);
        // The test takes 2400 baud as what an opened port is set to. A line already at that speed
        // would look the same before and after, and the check at the end would prove nothing.
        QVERIFY(before != B2400);
        Program program;
        program.start(on(board, arguments), input);
        QVERIFY(program.finish());
        QVERIFY2(program.status() == exitstatus::kUsage, qPrintable(program.diagnosis()));
        // Only the error output is searched here, and standard output must be empty, so a script
        // reading the log sees no entry for a refused run.
        QVERIFY2(QString::fromUtf8(program.err).contains(says), qPrintable(program.diagnosis()));
        QVERIFY(program.err.contains("nothing was sent"));
        QVERIFY(program.out.isEmpty());
        // The valid commands ahead of the bad one must not have reached the board.
        QCOMPARE(board.readUntilQuiet(), QByteArray());
        const termios after = board.lineSettings();
        QCOMPARE(::cfgetospeed(&after), before);
    }

    // A sequence from standard input, comments and all.
    void fromStandardInput()
    {
        SKIP_UNDER_EMULATOR("qemu-user 7.2 refuses the clone Qt starts a child process with");
        TestBoard board;
        Program program;
        // One script with several cases: two commands and a pause on a line, a comment after them,
        // a carriage return at a line's end, a text command that takes in its space, and an empty
        // line.
        program.start(on(board, {"{dev}", "-"}), "# pulse A\n+A wait:50ms -A   # off again\r\ntext:@Z now\n\n0S\n");
        QVERIFY(program.finish());
        QVERIFY2(program.status() == 0, qPrintable(program.diagnosis()));
        QCOMPARE(board.readUntilQuiet(), QByteArray("+A-A@Z now0S"));
        QCOMPARE(program.lines(), (QStringList{"[>] +A", "[>] -A", "> @Z now", "[>] 0S"}));
    }

    // The whole run as JSON: opened, sent, closed, and the end's status.
    void jsonRun()
    {
        SKIP_UNDER_EMULATOR("qemu-user 7.2 refuses the clone Qt starts a child process with");
        TestBoard board;
        Program program;
        program.start(on(board, {"--json", "{dev}", "@X"}));
        // Reading the command first makes sure that the reply below answers it and is not on the
        // line before the port is opened.
        QCOMPARE(board.read(2), QByteArray("@X"));
        board.write("ok");
        QVERIFY(program.finish());
        QVERIFY2(program.status() == 0, qPrintable(program.diagnosis()));
        const QList<QJsonObject> objects = program.objects();
        QStringList events;
        for (const QJsonObject &object : objects)
            events << object.value("event").toString();
        QCOMPARE(events, (QStringList{"open", "sent", "received", "close", "end"}));
        // The port was given by its path, so the name asked for and the device opened are the
        // same.
        QCOMPARE(objects[0].value("port").toString(), board.devicePath());
        QCOMPARE(objects[0].value("device").toString(), board.devicePath());
        QCOMPARE(objects[2].value("hex").toString(), QString("6f6b"));
        // The default of -1 matters: without it a missing status would read as 0 and pass.
        QCOMPARE(objects[4].value("status").toInt(-1), 0);
        QCOMPARE(objects[4].value("done").toArray(), words({"@X"}));
        QCOMPARE(objects[4].value("left").toArray(), words({}));
    }

    // The window's port component holding the port refuses corvanti-send,
    // which names it; corvanti-send holding it refuses the component, and
    // leaves no lock behind when it ends.
    void locksBothWaysWithTheWindowsComponent()
    {
        SKIP_UNDER_EMULATOR("qemu-user 7.2 refuses the clone Qt starts a child process with");
        TestBoard board;
        const RemovedAtEnd cleanup({lockFileOf(board.devicePath())});
        {
            // The component lives in this process, so the lock names tst_send and its pid. The
            // block ends its life, and with it the hold on the port, before corvanti-send gets its
            // turn below.
            auto window = componentOn(board.devicePath());
            OPEN_OR_FAIL(*window);
            Program refused;
            refused.start(on(board, {"--json", "{dev}", "+A"}));
            QVERIFY(refused.finish());
            QVERIFY2(refused.status() == exitstatus::kPortInUse, qPrintable(refused.diagnosis()));
            const QString holder = QStringLiteral("in use by tst_send (pid %1), lock file %2")
                                       .arg(::getpid())
                                       .arg(lockFileOf(board.devicePath()));
            QVERIFY2(QString::fromUtf8(refused.err).contains(holder), qPrintable(refused.diagnosis()));
            // The end object, always the last line here, carries the same explanation as the error
            // output.
            QVERIFY(refused.objects().last().value("message").toString().contains(holder));
            QCOMPARE(refused.objects().last().value("left").toArray(), words({"+A"}));
            QCOMPARE(board.readUntilQuiet(), QByteArray());
            QVERIFY(window->isOpen());
        }
        QTRY_VERIFY(!QFile::exists(lockFileOf(board.devicePath())));

        Program holding;
        // The long pause keeps the port held while the component is tried; the test ends it by
        // signal and never waits it out.
        holding.start(on(board, {"{dev}", "+A", "wait:30s", "-A"}));
        QCOMPARE(board.read(2, kPatienceMs), QByteArray("+A"));
        QVERIFY(QFile::exists(lockFileOf(board.devicePath())));
        auto window = componentOn(board.devicePath());
        try {
            window->open();
            // Reached only if open() did not throw. QFAIL returns from the test, and the program
            // still holding the port is then killed by its destructor.
            QFAIL("the component opened a port corvanti-send holds");
        } catch (const SerialError &error) {
            QCOMPARE(error.reason(), SerialError::Reason::InUse);
            // Compared while the program is still running, as processId() gives 0 once it has
            // ended.
            QVERIFY2(error.message().contains(QString::number(holding.process.processId())), qPrintable(error.message()));
        }
        // terminate() sends SIGTERM, signal 15, so by the help's 128+N the status is 143.
        holding.process.terminate();
        QVERIFY(holding.finish());
        QCOMPARE(holding.status(), exitstatus::kSignalBase + SIGTERM);
        // Checked at once, without waiting: the lock file has to be gone by the time the program
        // has exited.
        QVERIFY(!QFile::exists(lockFileOf(board.devicePath())));
        // The same component object that was refused opens now, so a refusal must leave it fit for
        // another try.
        OPEN_OR_FAIL(*window);
        QVERIFY(window->writeText("+B"));
        QCOMPARE(board.read(2), QByteArray("+B"));
    }

    // Pulled part-way through: status 5, and which commands went out.
    void programPulledPartWay()
    {
        SKIP_UNDER_EMULATOR("qemu-user 7.2 refuses the clone Qt starts a child process with");
        TestBoard board;
        REQUIRE_BOARD(board, TestBoard::Can::HangUp);
        Program program;
        program.start(on(board, {"--json", "{dev}", "+A", "wait:20s", "-A"}));
        QCOMPARE(board.read(2, kPatienceMs), QByteArray("+A"));
        // Once the pause has begun, +A has been seen to leave: pulled before
        // that, the program could tell only that it was written.
        QVERIFY2(program.printed("\"event\":\"wait\""), qPrintable(program.diagnosis()));
        // Kept before the program ends, because processId() is 0 afterwards and the lock could not
        // be matched to it.
        const qint64 pid = program.process.processId();
        board.hangUp();
        QVERIFY(program.finish());
        QVERIFY2(program.status() == exitstatus::kPortLost, qPrintable(program.diagnosis()));
        // The pause counts among the three commands and, being cut short, among those not sent.
        QVERIFY2(program.err.contains("the port went away after 1 of 3 commands; done: +A; not sent: wait:20s -A"),
                 qPrintable(program.diagnosis()));
        const QJsonObject end = program.objects().last();
        QCOMPARE(end.value("status").toInt(), exitstatus::kPortLost);
        QCOMPARE(end.value("done").toArray(), words({"+A"}));
        QCOMPARE(end.value("left").toArray(), words({"wait:20s", "-A"}));
        QVERIFY(!lockHeldBy(board.devicePath(), pid));
    }

    // Each signal during a pause: the port closed after what went out, the
    // lock file gone, nothing more on the line, the signal's status.
    void endedBySignal_data()
    {
        QTest::addColumn<int>("signal");
        // The row names are used again below, as the names the program prints for the signals.
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGHUP") << SIGHUP;
    }
    void endedBySignal()
    {
        QFETCH(int, signal);
        SKIP_UNDER_EMULATOR("qemu-user 7.2 refuses the clone Qt starts a child process with");
        TestBoard board;
        const RemovedAtEnd cleanup({lockFileOf(board.devicePath())});
        Program program;
        program.start(on(board, {"--json", "{dev}", "+A", "-B", "wait:30s", "-A"}));
        // Both relay commands are read before the signal goes out, so the count of 2 of 4 is
        // settled.
        QCOMPARE(board.read(4, kPatienceMs), QByteArray("+A-B"));
        QVERIFY(QFile::exists(lockFileOf(board.devicePath())));
        QCOMPARE(::kill(pid_t(program.process.processId()), signal), 0);
        QVERIFY(program.finish());
        // By 128+N that is 130 for SIGINT, 143 for SIGTERM and 129 for SIGHUP. finish() has
        // already made sure that the program exited with it and was not killed.
        QVERIFY2(program.status() == exitstatus::kSignalBase + signal, qPrintable(program.diagnosis()));
        QVERIFY(!QFile::exists(lockFileOf(board.devicePath())));
        // The four bytes sent were taken off the line above, so a -A sent on the way out would
        // show here.
        QCOMPARE(board.readUntilQuiet(), QByteArray());
        const QString name = QString::fromLatin1(QTest::currentDataTag());
        QVERIFY2(program.err.contains(QStringLiteral("ended by %1 after 2 of 4 commands; done: +A -B; not sent: "
                                                     "wait:30s -A").arg(name).toUtf8()),
                 qPrintable(program.diagnosis()));
        const QList<QJsonObject> objects = program.objects();
        // The port is reported closed before the end object, which comes last and carries the
        // status.
        QCOMPARE(objects.at(objects.size() - 2).value("event").toString(), QString("close"));
        QCOMPARE(objects.last().value("status").toInt(), exitstatus::kSignalBase + signal);
        QCOMPARE(objects.last().value("left").toArray(), words({"wait:30s", "-A"}));
        // The port opens again at once.
        auto window = componentOn(board.devicePath());
        OPEN_OR_FAIL(*window);
    }

    // On a terminal the program escapes what the board sent.
    void terminalOutput()
    {
        SKIP_UNDER_EMULATOR("qemu-user 7.2 refuses the clone Qt starts a child process with");
        if (QStandardPaths::findExecutable("script").isEmpty())
            QSKIP("script(1) is not installed");
        TestBoard board;
        QProcess terminal;
        // script runs the program on a pseudo-terminal, which makes its standard output a
        // terminal. The options keep script itself quiet, flush the output as it comes and pass on
        // the program's exit status; the typescript goes to /dev/null.
        terminal.start("script", {"-qfec", QStringLiteral("%1 %2 +A").arg(CORVANTI_SEND, board.devicePath()), "/dev/null"});
        QCOMPARE(board.read(2, kPatienceMs), QByteArray("+A"));
        // The sequence that sets a terminal's window title, followed by plain text, to show that
        // what comes after it is kept.
        board.write("\x1b]0;owned\x07ok");
        QVERIFY(terminal.waitForFinished(kPatienceMs));
        QCOMPARE(terminal.exitCode(), 0);
        const QByteArray shown = terminal.readAll();
        // Searched for and not compared whole, as the terminal turns each newline into a carriage
        // return and a newline.
        QVERIFY2(shown.contains("[<] \\x1b]0;owned\\x07ok"), shown.constData());
        // No escape byte may come through anywhere, not only in the reply's entry.
        QVERIFY(!shown.contains('\x1b'));
    }
};

// The guiless main gives the tests an event loop, which the signal spy and qWait() need, without
// asking for a display.
QTEST_GUILESS_MAIN(SendTest)
#include "tst_send.moc"
