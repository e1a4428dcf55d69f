// The console under abuse: floods of clicks, hostile replies, adapters pulled
// and plugged back, pasted megabytes, a board that never stops talking, the
// program killed by a signal. Nothing may be lost, reordered or duplicated,
// nothing may crash, memory and error boxes stay bounded, and the modem
// lines stay as the console sets them.
//
// Cases that need a process of their own start this binary again in one of
// its child modes (see main() at the end).
#include "support/childprocess.h"
#include "support/emulation.h"
#include "console/codepage.h"
#include "console/trafficlog.h"
#include "serial/serialerror.h"
#include "serial/tvacomm.h"
#include "support/modalwatcher.h"
#include "support/processinfo.h"
#include "support/testboard.h"
#include "ui/Unit1.h"
#include "ui/startup.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// Sanitizers keep freed memory in quarantine, so resident size says nothing there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentSizeIsMeaningful = false;
#else
constexpr bool kResidentSizeIsMeaningful = true;
#endif

// COM1 is whichever pseudo-terminal the test plugs in last.
class PluggableResolver : public PortResolver
{
public:
    explicit PluggableResolver(std::shared_ptr<QString> device)
        : m_device(std::move(device))
    {
    }
    std::optional<QString> devicePath(const QString &portName) const override
    {
        if (portName != QLatin1String("COM1") || m_device->isEmpty())
            return std::nullopt;
        return *m_device;
    }

private:
    std::shared_ptr<QString> m_device;
};

// Child modes of this binary.
constexpr const char *kConsoleMode = "--console-on";    // DEVICE: the program, COM1 = DEVICE
constexpr const char *kModemProbeMode = "--modem-probe"; // DEVICE: modem-line calls on DEVICE

// The console child: the program as main() starts it, with COM1 on the test's
// device, driven by one command a line on standard input, each answered by
// one line on standard output:
//   click NAME   clicks the control and answers "done" once its handler is over
//   press NAME   clicks the control from the event loop and answers "done" at once
//   type TEXT    puts TEXT in the command line; "done"
//   log          the log's text, percent-encoded
//   boxes        how many message boxes are showing
//   quit         closes the window as the user would; "done"
//   exit         calls exit(1) from the event loop, as Qt's X11 plugin does
//                when the connection to the X server breaks; no answer
//   throw        lets an exception out of the event loop, up to main(),
//                which catches it as the program's own does; no answer
//   terminate    calls std::terminate(), where an exception nobody catches
//                ends; no answer
// When the event loop ends, "final " and the log's text, percent-encoded.
class ConsoleDriver : public QObject
{
public:
    ConsoleDriver()
        : m_input(STDIN_FILENO, QSocketNotifier::Read)
    {
        ::fcntl(STDIN_FILENO, F_SETFL, ::fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
        connect(&m_input, &QSocketNotifier::activated, this, &ConsoleDriver::readCommands);
        connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { answer("final " + encodedLog()); });
    }

private:
    static TForm1 *window()
    {
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *form = qobject_cast<TForm1 *>(widget))
                return form;
        return nullptr;
    }
    static QByteArray encodedLog()
    {
        TForm1 *form = window();
        auto *view = form ? form->findChild<TrafficLogView *>(QStringLiteral("mmo1")) : nullptr;
        return view ? view->text().toUtf8().toPercentEncoding() : QByteArray();
    }
    static void answer(const QByteArray &line)
    {
        const QByteArray text = line + '\n';
        [[maybe_unused]] const ssize_t n = ::write(STDOUT_FILENO, text.constData(), size_t(text.size()));
    }

    void readCommands()
    {
        char chunk[4096];
        ssize_t n;
        while ((n = ::read(STDIN_FILENO, chunk, sizeof chunk)) > 0)
            m_pending.append(chunk, n);
        if (n == 0) { // the test is gone
            m_input.setEnabled(false);
            QCoreApplication::quit();
        }
        qsizetype end;
        while ((end = m_pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(m_pending.left(end));
            m_pending.remove(0, end + 1);
            run(line.section(QLatin1Char(' '), 0, 0), line.section(QLatin1Char(' '), 1));
        }
    }

    void run(const QString &command, const QString &argument)
    {
        TForm1 *form = window();
        auto *button = form ? form->findChild<QAbstractButton *>(argument) : nullptr;
        if (command == QLatin1String("click") && button) {
            button->click();
            answer("done");
        } else if (command == QLatin1String("press") && button) {
            QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
            answer("done");
        } else if (command == QLatin1String("type") && form) {
            form->findChild<QLineEdit *>(QStringLiteral("edt1"))->setText(argument);
            answer("done");
        } else if (command == QLatin1String("log")) {
            answer(encodedLog());
        } else if (command == QLatin1String("boxes")) {
            int shown = 0;
            for (QWidget *widget : QApplication::topLevelWidgets())
                shown += qobject_cast<QMessageBox *>(widget) && widget->isVisible();
            answer(QByteArray::number(shown));
        } else if (command == QLatin1String("quit") && form) {
            form->close();
            answer("done");
        } else if (command == QLatin1String("exit")) {
            std::exit(1);
        } else if (command == QLatin1String("throw")) {
            throw std::runtime_error("an error that nothing handled");
        } else if (command == QLatin1String("terminate")) {
            std::terminate();
        } else {
            answer("unknown");
        }
    }

    QSocketNotifier m_input;
    QByteArray m_pending;
};

int runConsoleChild(const char *device)
{
    const ConsoleDriver driver;
    return runConsole(std::make_unique<MapResolver>(
        QHash<QString, QString>{{QStringLiteral("COM1"), QString::fromLocal8Bit(device)}}));
}

QString lineNames(int lines)
{
    QStringList names;
    const std::pair<int, const char *> all[] = {{TIOCM_DTR, "DTR"}, {TIOCM_RTS, "RTS"}, {TIOCM_CTS, "CTS"},
                                                {TIOCM_DSR, "DSR"}, {TIOCM_CAR, "CD"},  {TIOCM_RNG, "RI"}};
    for (const auto &[bit, name] : all)
        if (lines & bit)
            names << QLatin1String(name);
    return names.isEmpty() ? QStringLiteral("-") : names.join(QLatin1Char(','));
}

// The modem-line probe: opens DEVICE as a serial port is opened, changes its
// lines step by step and prints, one a line, "STEP LINES" (the lines read
// back) or "STEP failed".
int probeModemLines(const char *device)
{
    const int fd = ::open(device, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return 1;
    const auto show = [fd](const char *step) {
        int lines = 0;
        if (::ioctl(fd, TIOCMGET, &lines) == 0)
            std::printf("%s %s\n", step, qPrintable(lineNames(lines)));
        else
            std::printf("%s failed\n", step);
    };
    show("opened");
    int dtr = TIOCM_DTR;
    ::ioctl(fd, TIOCMBIC, &dtr);
    show("dtr-cleared");
    int onlyDtrAndCts = TIOCM_DTR | TIOCM_CTS; // CTS is the far end's, not ours to set
    ::ioctl(fd, TIOCMSET, &onlyDtrAndCts);
    show("set-dtr");
    int rts = TIOCM_RTS;
    ::ioctl(fd, TIOCMBIS, &rts);
    show("rts-raised");
    int both = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(fd, TIOCMBIC, &both);
    show("both-cleared");
    // Every other call is the device's own.
    int queued = -1;
    std::printf("outq %s\n", ::ioctl(fd, TIOCOUTQ, &queued) == 0 && queued == 0 ? "0" : "failed");
    [[maybe_unused]] const ssize_t written = ::write(fd, "hi", 2);
    ::close(fd);
    // Only pseudo-terminal slaves have the emulated lines.
    const int null = ::open("/dev/null", O_RDWR);
    int lines = 0;
    std::printf("devnull %s\n", ::ioctl(null, TIOCMGET, &lines) == 0 ? "answered" : "failed");
    ::close(null);
    return 0;
}

// A console child on the test's pseudo-terminal. It starts with the quit
// signals at their defaults, as from a desktop, or ignored as listed.
class ConsoleChild : public ChildProcess
{
public:
    explicit ConsoleChild(const QString &device, const QProcessEnvironment &extra = {},
                          std::initializer_list<int> ignoredSignals = {})
    {
        // Not inherited from however the tests were started (a background job ignores SIGINT).
        quint32 ignored = 0;
        for (const int signal : ignoredSignals)
            ignored |= 1u << signal;
        process.setChildProcessModifier([ignored] {
            for (const int signal : {SIGTERM, SIGINT, SIGHUP})
                std::signal(signal, (ignored & (1u << signal)) ? SIG_IGN : SIG_DFL);
            // The cases that end it by abort() want no core file.
            const rlimit noCore = {0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
        });
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        for (const QString &name : extra.keys())
            environment.insert(name, extra.value(name));
        process.setProcessEnvironment(environment);
        process.start(QCoreApplication::applicationFilePath(), {QLatin1String(kConsoleMode), device});
    }
    // Sends one command and returns its answer.
    QByteArray command(const QByteArray &line)
    {
        process.write(line + '\n');
        return nextLine();
    }
    QStringList log()
    {
        return decodedLog(command("log"));
    }
    // The log as it stood when the child's event loop ended.
    QByteArray finalLog()
    {
        const QByteArray rest = takeOutput();
        for (const QByteArray &line : rest.split('\n'))
            if (line.startsWith("final "))
                return line.mid(6);
        return "(none)";
    }
    static QStringList decodedLog(const QByteArray &encoded)
    {
        const QString text = QString::fromUtf8(QByteArray::fromPercentEncoding(encoded));
        return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

};

#ifdef CORVANTI_MODEMLINES
// Loads the modem-line library into a child.
QProcessEnvironment preloadEnvironment(const QString &recordFile, const QString &inputs)
{
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(CORVANTI_MODEMLINES));
    environment.insert(QStringLiteral("CORVANTI_MODEM_RECORD"), recordFile);
    environment.insert(QStringLiteral("CORVANTI_MODEM_INPUTS"), inputs);
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's runtime would have to come first; the library only
    // passes calls on, so the order does not matter to it.
    QString asan = qEnvironmentVariable("ASAN_OPTIONS");
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       (asan.isEmpty() ? QString() : asan + QLatin1Char(':')) + "verify_asan_link_order=0");
#endif
    return environment;
}
#endif

// One line of the modem-line record.
struct ModemEvent
{
    qint64 ns;
    QString device;
    QString event;
    QStringList lines;
};

QList<ModemEvent> readModemRecord(const QString &path, const QString &device)
{
    QFile file(path);
    QList<ModemEvent> events;
    if (!file.open(QIODevice::ReadOnly))
        return events;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() != 4 || fields[1] != device.toLatin1())
            continue;
        events.append({fields[0].toLongLong(), QString::fromLatin1(fields[1]), QString::fromLatin1(fields[2]),
                       fields[3] == "-" ? QStringList() : QString::fromLatin1(fields[3]).split(QLatin1Char(','))});
    }
    return events;
}

// "major:minor" of a device file, as the record names it.
QString deviceNumber(const QString &path)
{
    struct stat status = {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return {};
    return QStringLiteral("%1:%2").arg(major(status.st_rdev)).arg(minor(status.st_rdev));
}

// One of the signal sets in /proc/PID/status ("SigIgn:", "SigCgt:", ...).
quint64 signalSet(qint64 pid, const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().toULongLong(nullptr, 16);
    return 0;
}

bool inSet(quint64 set, int signal)
{
    return (set >> (signal - 1)) & 1;
}

// The lock files that `pid` holds (their first line is the holder's pid).
QStringList lockFilesOf(qint64 pid)
{
    QStringList held;
    const QDir locks(QStringLiteral("/var/lock"));
    for (const QString &name : locks.entryList({QStringLiteral("LCK..*")}, QDir::Files)) {
        QFile file(locks.filePath(name));
        if (file.open(QIODevice::ReadOnly) && file.readLine().trimmed().toLongLong() == pid)
            held << locks.filePath(name);
    }
    return held;
}

} // namespace

class RobustnessTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestBoard> board;
    std::shared_ptr<QString> pluggedDevice;
    std::unique_ptr<TForm1> form;

    template <typename T = QWidget>
    T *control(const char *name) { return form->findChild<T *>(QLatin1String(name)); }
    TrafficLogView *log() { return control<TrafficLogView>("mmo1"); }
    QStringList logLines() { return log()->text().split(QLatin1Char('\n'), Qt::SkipEmptyParts); }

    void plugIn()
    {
        // One board at a time: a device's far end has a single way in.
        board.reset();
        board = std::make_unique<TestBoard>();
        *pluggedDevice = board->devicePath();
    }
    void openPort()
    {
        control<QPushButton>("btnAbrir1")->click();
        QVERIFY(control<TVaComm>("vcm1")->isOpen());
    }

    // Received text in the log, replies joined.
    QByteArray loggedReplies()
    {
        QByteArray replies;
        for (const QString &line : logLines())
            if (line.startsWith(QLatin1String("[<] ")))
                replies += codepage::toBytes(line.mid(4));
        return replies;
    }

private slots:
    void initTestCase() { initializeApplication(); }

    void init()
    {
        pluggedDevice = std::make_shared<QString>();
        plugIn();
        form = std::make_unique<TForm1>(std::make_unique<PluggableResolver>(pluggedDevice));
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }

    void cleanup()
    {
        form.reset();
        board.reset();
    }

    void rapidClicksArriveExactlyAsLogged()
    {
        openPort();
        QList<QAbstractButton *> targets;
        for (QCheckBox *box : form->findChildren<QCheckBox *>())
            targets.append(box);
        targets << control<QPushButton>("btn2") << control<QPushButton>("btn3");
        QCOMPARE(targets.size(), 40);

        QRandomGenerator random(1234);
        QByteArray onTheLine;
        for (int i = 0; i < 1000; ++i) {
            QTest::mouseClick(targets[random.bounded(int(targets.size()))], Qt::LeftButton);
            if (i % 50 == 0)
                onTheLine += board->read(0, 0); // keep the line moving, as a board would
        }
        onTheLine += board->readUntilQuiet();

        QByteArray logged;
        const QStringList lines = logLines();
        QCOMPARE(lines.size(), 1 + 1000);
        for (const QString &line : lines.mid(1)) {
            QVERIFY2(line.startsWith("[>] ") && line.size() == 6, qPrintable(line));
            logged += codepage::toBytes(line.mid(4));
        }
        QCOMPARE(onTheLine, logged);
    }

    void hostileRepliesAreShownLiterally_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("markup") << QByteArray("<b>bold</b> <a href='x'>link</a> &amp; &lt;");
        QTest::newRow("terminal escapes") << QByteArray("\x1b[2J\x1b[31mred\x1b]0;title\x07\x1b" "c");
        QTest::newRow("control bytes") << QByteArray("\x01\x02\x7f\x08\x0b\x0c\x1a");
        QTest::newRow("high bytes") << QByteArray("\x80\x81\x8d\x8f\x90\x9d\xa0\xad\xff");
        QTest::newRow("zero bytes") << QByteArray("a\0\0b", 4);
    }

    void hostileRepliesAreShownLiterally()
    {
        QFETCH(QByteArray, reply);
        openPort();
        board->write(reply);
        QTRY_COMPARE(logLines().size(), 2);
        QTest::qWait(100);
        QCOMPARE(logLines().size(), 2);
        QString expected = "[<] " + codepage::fromBytes(reply);
        expected.replace(QChar(0), QChar(0x2400));
        QCOMPARE(logLines()[1], expected);
    }

    void aMegabyteBurstIsLoggedWholeWithinTheReceiveQueue()
    {
        openPort();
        auto *port = control<TVaComm>("vcm1");
        // Emulated on a busy machine a megabyte can take minutes: a quarter
        // of one is still 64 times the receive queue. A real line carries
        // what its rate allows (an emulated UART about 8 kB/s): 16 times.
        const int burst = !board->can(TestBoard::Can::PseudoTerminal) ? (1 << 16)
                          : testEmulator().isEmpty()                  ? (1 << 20)
                                                                      : (1 << 18);
        QByteArray sent;
        for (int i = 0; i < burst; ++i)
            sent.append(char('a' + i % 26));

        std::atomic<bool> stop = false;
        std::atomic<bool> done = false;
        std::thread writer([&] {
            constexpr qsizetype kChunk = 4096;
            for (qsizetype at = 0; at < sent.size() && !stop; at += kChunk)
                board->write(sent.mid(at, kChunk)); // waits whenever the line is full
            done = true;
        });
        // Stopped and joined however the case ends, with the console still
        // reading, so that a write waiting for room gets it.
        const auto stopWriter = [&] {
            stop = true;
            while (!done)
                QTest::qWait(20);
            if (writer.joinable())
                writer.join();
        };
        const auto stopped = qScopeGuard(stopWriter);
        qint64 mostWaiting = 0;
        const qint64 rssBefore = processinfo::residentKB();
        QElapsedTimer clock;
        clock.start();
        QString received;
        for (int round = 1; received.size() < sent.size() && clock.elapsed() < 120000; ++round) {
            QTest::qWait(20);
            mostWaiting = std::max(mostWaiting, port->bytesAvailable());
            // Reading back a megabyte of log is slow (the more so emulated):
            // look at it every 200 ms, the receive queue every 20 ms.
            if (round % 10 != 0)
                continue;
            const QStringList lines = logLines();
            received.clear();
            for (const QString &line : lines.mid(1))
                received += line.mid(4);
        }
        const qint64 took = clock.elapsed();
        stopWriter();
        QVERIFY2(received.size() == sent.size(),
                 qPrintable(QStringLiteral("%1 of %2 bytes logged in %3 ms")
                                .arg(received.size()).arg(sent.size()).arg(took)));
        QVERIFY2(mostWaiting <= TVaComm::kReceiveQueueSize, QByteArray::number(mostWaiting));
        QVERIFY(received == QString::fromLatin1(sent));
        // The log holds the megabyte as text; nothing else piles up.
        const qint64 growthKB = processinfo::residentKB() - rssBefore;
        if (kResidentSizeIsMeaningful)
            QVERIFY2(growthKB < 32 * 1024, QByteArray::number(growthKB));
    }

    void pullingAndReplugging50Times()
    {
        REQUIRE_BOARD(*board, TestBoard::Can::HangUp);
        const int descriptorsBefore = processinfo::openFileDescriptors();
        const qint64 rssBefore = processinfo::residentKB();
        ModalWatcher watcher;
        for (int pull = 1; pull <= 50; ++pull) {
            openPort();
            board->write("hi");
            board->hangUp();
            QTRY_COMPARE_WITH_TIMEOUT(logLines().count("Serial port close..."), pull, 3000);
            QVERIFY(control<QPushButton>("btnAbrir1")->isEnabled());
            plugIn();
        }
        QTest::qWait(200);
        QCOMPARE(logLines().count("Serial port open..."), 50);
        QCOMPARE(logLines().count("Serial port close..."), 50);
        QCOMPARE(watcher.boxes().size(), 0);
        QCOMPARE(processinfo::openFileDescriptors(), descriptorsBefore);
        const qint64 growthKB = processinfo::residentKB() - rssBefore;
        if (kResidentSizeIsMeaningful)
            QVERIFY2(growthKB < 8 * 1024, QByteArray::number(growthKB));
    }

    void aPastedMegabyte()
    {
        auto *line = control<QLineEdit>("edt1");
        line->setText(QString(1 << 20, 'p'));

        // Closed: logged like any command line.
        control<QPushButton>("btnSend")->click();
        QCOMPARE(logLines().size(), 1);
        QCOMPARE(logLines()[0].size(), 2 + (1 << 20));

        // Open: refused after the write time limit, nothing sent, nothing logged.
        openPort();
        ModalWatcher watcher;
        control<QPushButton>("btnSend")->click();
        QCOMPARE(watcher.boxes().size(), 1);
        QCOMPARE(watcher.boxes()[0].text, QStringLiteral("Output buffer is full. Please check comm status."));
        QCOMPARE(logLines().size(), 2);
        QCOMPARE(board->readUntilQuiet(), QByteArray());
    }

    void aWaitingWriteGoesOutWhileTheBoardTalks_data()
    {
        QTest::addColumn<bool>("boardTalks");
        QTest::newRow("board talking, receive queue full") << true;
        QTest::newRow("board quiet") << false;
    }

    // The board stops reading until the line and the transmit queue are
    // full, and may talk on without a pause (faster than the window reads);
    // a click waits for room, and the board reads again while it waits.
    void aWaitingWriteGoesOutWhileTheBoardTalks()
    {
        QFETCH(bool, boardTalks);
        REQUIRE_BOARD(*board, TestBoard::Can::StopReading);
        openPort();
        auto *port = control<TVaComm>("vcm1");
        const QByteArray queued = fillTransmitQueue(*control<TVaComm>("vcm1"));
        QCOMPARE(port->bytesToWrite(), TVaComm::kTransmitQueueSize);

        // About 50 kB/s of letters, each chunk as much as the line takes.
        // (The threads stop and are joined however the case ends.) A real
        // line has no flow control: what the console does not read yet the
        // driver keeps, 64 kB at most, and drops beyond (a board at 2400
        // bit/s needs minutes for that). There the board says 32 kB at most.
        const qint64 mostTalk = board->can(TestBoard::Can::PseudoTerminal) ? -1 : 32 * 1024;
        QByteArray talked; // the talker's until it is joined
        std::jthread talker;
        if (boardTalks) {
            talker = std::jthread([&](std::stop_token stop) {
                qint64 next = 0;
                while (!stop.stop_requested() && (mostTalk < 0 || next < mostTalk)) {
                    QByteArray chunk;
                    for (int i = 0; i < 500; ++i)
                        chunk.append(char('a' + (next + i) % 26));
                    const qsizetype taken = board->writeSome(chunk);
                    talked += chunk.left(taken);
                    next += taken;
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            });
            // The receive queue full, with more behind it in the device.
            QDeadlineTimer deadline(10000);
            while (port->bytesAvailable() < TVaComm::kReceiveQueueSize && !deadline.hasExpired()) {
                QCoreApplication::processEvents();
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            QCOMPARE(port->bytesAvailable(), TVaComm::kReceiveQueueSize);
        }

        // The board reads again 150 ms into the wait, until the command is in.
        std::atomic<bool> clicked = false;
        std::atomic<bool> heardAll = false;
        QByteArray heard; // the reader's until it is joined
        std::jthread reader([&](std::stop_token stop) {
            while (!clicked && !stop.stop_requested())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            while (!heard.endsWith("+A") && !stop.stop_requested())
                heard += board->read(1 << 30, 20);
            heardAll = true;
        });

        ModalWatcher watcher;
        auto *box = control<QCheckBox>("CheckBox1");
        clicked = true;
        QTest::mouseClick(box, Qt::LeftButton);
        QCOMPARE(watcher.boxes().size(), 0);
        QVERIFY(box->isChecked());
        QCOMPARE(logLines().filter(QStringLiteral("[>] ")), QStringList({"[>] +A"}));

        qint64 mostWaiting = port->bytesAvailable();
        QDeadlineTimer deadline(20000);
        while (!heardAll && !deadline.hasExpired()) {
            QTest::qWait(10);
            mostWaiting = std::max(mostWaiting, port->bytesAvailable());
        }
        reader.request_stop();
        reader.join();
        QCOMPARE(heard.size(), queued.size() + 2);
        QVERIFY(heard == queued + "+A");

        // Everything the board said reaches the log whole and in order.
        talker.request_stop();
        if (talker.joinable())
            talker.join();
        QVERIFY(!boardTalks || talked.size() > TVaComm::kReceiveQueueSize);
        deadline.setRemainingTime(20000);
        while (loggedReplies().size() < talked.size() && !deadline.hasExpired()) {
            QTest::qWait(20);
            mostWaiting = std::max(mostWaiting, port->bytesAvailable());
        }
        QTest::qWait(100);
        QCOMPARE(loggedReplies().size(), talked.size());
        QVERIFY(loggedReplies() == talked);
        QVERIFY2(mostWaiting <= TVaComm::kReceiveQueueSize, QByteArray::number(mostWaiting));
        QCOMPARE(watcher.boxes().size(), 0);
    }

    void aQuitSignalEndsTheProgramAsClosingTheWindowDoes_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("errorBoxUp");
        QTest::newRow("SIGTERM") << int(SIGTERM) << false;
        QTest::newRow("SIGINT") << int(SIGINT) << false;
        QTest::newRow("SIGHUP") << int(SIGHUP) << false;
        QTest::newRow("SIGTERM while an error box is up") << int(SIGTERM) << true;
    }

    void aQuitSignalEndsTheProgramAsClosingTheWindowDoes()
    {
        SKIP_UNDER_EMULATOR("qemu-user 7.2 refuses the clone Qt starts a child process with");
        QFETCH(int, signal);
        QFETCH(bool, errorBoxUp);
        ConsoleChild console(board->devicePath());
        QCOMPARE(console.command("click btnAbrir1"), QByteArray("done"));
        QCOMPARE(console.log(), QStringList({"Serial port open..."}));
        // Named after the device: /dev/pts/3 is locked by LCK..pts_3.
        const QString lockFile =
            "/var/lock/LCK.." + board->devicePath().mid(5).replace(QLatin1Char('/'), QLatin1Char('_'));
        QCOMPARE(lockFilesOf(console.process.processId()), QStringList({lockFile}));

        if (errorBoxUp) {
            // A command line that never fits: the box shows after the write limit.
            QCOMPARE(console.command("type " + QByteArray(3000, 'x')), QByteArray("done"));
            QCOMPARE(console.command("press btnSend"), QByteArray("done"));
            QDeadlineTimer deadline(10000);
            while (console.command("boxes") != "1" && !deadline.hasExpired())
                QTest::qWait(50);
            QCOMPARE(console.command("boxes"), QByteArray("1"));
        }

        QElapsedTimer clock;
        clock.start();
        QCOMPARE(::kill(pid_t(console.process.processId()), signal), 0);
        QVERIFY(console.process.waitForFinished(10000));
        const qint64 took = clock.elapsed();
        QCOMPARE(console.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(console.process.exitCode(), 0);
        // The port closed as at exit: no log entry, then the usual pause.
        QCOMPARE(ConsoleChild::decodedLog(console.finalLog()), QStringList({"Serial port open..."}));
        QVERIFY2(took >= TVaComm::kClosePause.count(), QByteArray::number(took));

        QVERIFY(!QFileInfo::exists(lockFile));
        TVaComm second(std::make_unique<MapResolver>(QHash<QString, QString>{{"COM1", board->devicePath()}}));
        second.open();
        QVERIFY(second.isOpen());
    }

    // However the program ends with the port open, if any of its code runs
    // on the way out its lock file goes with it. Killed outright, it leaves
    // a lock naming a process that no longer runs, which the next "Abrir"
    // takes over.
    void everyWayOutRemovesTheLockFile_data()
    {
        QTest::addColumn<QByteArray>("command"); // empty: `signal` is sent instead
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("crashes"); // ends by a signal rather than exit()
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("lockStays");
        QTest::newRow("window closed") << QByteArray("quit") << 0 << false << 0 << false;
        QTest::newRow("SIGTERM") << QByteArray() << int(SIGTERM) << false << 0 << false;
        QTest::newRow("exit() from the event loop") << QByteArray("exit") << 0 << false << 1 << false;
        QTest::newRow("an exception up to main()") << QByteArray("throw") << 0 << false << 1 << false;
        QTest::newRow("std::terminate()") << QByteArray("terminate") << 0 << true << 0 << false;
        QTest::newRow("SIGKILL") << QByteArray() << int(SIGKILL) << true << 0 << true;
    }

    void everyWayOutRemovesTheLockFile()
    {
        SKIP_UNDER_EMULATOR("qemu-user 7.2 refuses the clone Qt starts a child process with");
        QFETCH(QByteArray, command);
        QFETCH(int, signal);
        QFETCH(bool, crashes);
        QFETCH(int, exitCode);
        QFETCH(bool, lockStays);
        const QString lockFile =
            "/var/lock/LCK.." + board->devicePath().mid(5).replace(QLatin1Char('/'), QLatin1Char('_'));
        QProcessEnvironment environment;
#if defined(__SANITIZE_ADDRESS__)
        // exit() and abort() leave the window and all it holds undestroyed,
        // which the leak checker would take for leaks and end the child for.
        const QString asan = qEnvironmentVariable("ASAN_OPTIONS");
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
                           (asan.isEmpty() ? QString() : asan + QLatin1Char(':')) + "detect_leaks=0");
#endif
        ConsoleChild console(board->devicePath(), environment);
        QCOMPARE(console.command("click btnAbrir1"), QByteArray("done"));
        QCOMPARE(console.log(), QStringList({"Serial port open..."}));
        const qint64 pid = console.process.processId();
        QCOMPARE(lockFilesOf(pid), QStringList({lockFile}));
        // Whatever the case leaves of the child's, stale or not, goes with it.
        const auto removeLeftover = qScopeGuard([&] {
            if (lockFilesOf(pid).contains(lockFile))
                QFile::remove(lockFile);
        });

        if (command.isEmpty())
            QCOMPARE(::kill(pid_t(pid), signal), 0);
        else
            console.process.write(command + '\n');
        QVERIFY(console.process.waitForFinished(10000));
        QCOMPARE(console.process.exitStatus(), crashes ? QProcess::CrashExit : QProcess::NormalExit);
        if (!crashes)
            QCOMPARE(console.process.exitCode(), exitCode);
        QCOMPARE(lockFilesOf(pid), lockStays ? QStringList({lockFile}) : QStringList());
        QCOMPARE(QFileInfo::exists(lockFile), lockStays);

        // The next "Abrir" gets the port either way, and the lock is its own.
        TVaComm next(std::make_unique<MapResolver>(QHash<QString, QString>{{"COM1", board->devicePath()}}));
        try {
            next.open();
        } catch (const SerialError &error) {
            QFAIL(qPrintable("the port did not open: " + error.message()));
        }
        QVERIFY(next.isOpen());
        QCOMPARE(lockFilesOf(QCoreApplication::applicationPid()), QStringList({lockFile}));
        next.close();
        QVERIFY(!QFileInfo::exists(lockFile));
    }

    // Started with SIGHUP ignored (nohup), the program leaves it so, and the
    // other signals still end it cleanly.
    void aSignalIgnoredAtStartStaysIgnored()
    {
        SKIP_UNDER_EMULATOR("qemu-user 7.2 refuses the clone Qt starts a child process with");
        ConsoleChild console(board->devicePath(), {}, {SIGHUP});
        QCOMPARE(console.command("click btnAbrir1"), QByteArray("done"));
        const qint64 pid = console.process.processId();
        QVERIFY(inSet(signalSet(pid, "SigIgn:"), SIGHUP));
        QVERIFY(inSet(signalSet(pid, "SigCgt:"), SIGTERM));
        QVERIFY(inSet(signalSet(pid, "SigCgt:"), SIGINT));

        QCOMPARE(::kill(pid_t(pid), SIGHUP), 0); // dropped at once, being ignored
        QCOMPARE(console.log(), QStringList({"Serial port open..."}));
        QCOMPARE(::kill(pid_t(pid), SIGTERM), 0);
        QVERIFY(console.process.waitForFinished(10000));
        QCOMPARE(console.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(console.process.exitCode(), 0);
        QCOMPARE(ConsoleChild::decodedLog(console.finalLog()), QStringList({"Serial port open..."}));
    }

    // The modem-line library itself: without it a pseudo-terminal refuses
    // the modem-line calls; with it they answer from the emulated lines.
    void emulatedModemLinesAnswer()
    {
        SKIP_UNDER_EMULATOR("qemu-user 7.2 refuses the clone Qt starts a child process with");
        // It stands in for the modem lines a pseudo-terminal lacks.
        REQUIRE_BOARD(*board, TestBoard::Can::PseudoTerminal);
#ifndef CORVANTI_MODEMLINES
        QSKIP("the modem-line library is built on Linux only");
#else
        const QByteArray device = board->devicePath().toLocal8Bit();
        const int fd = ::open(device.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        QVERIFY(fd >= 0);
        int lines = 0;
        QCOMPARE(::ioctl(fd, TIOCMGET, &lines), -1);
        ::close(fd);

        QTemporaryDir scratch;
        const QString record = scratch.filePath(QStringLiteral("lines"));
        QProcess probe;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QProcessEnvironment preload = preloadEnvironment(record, QStringLiteral("CTS,CD"));
        for (const QString &name : preload.keys())
            environment.insert(name, preload.value(name));
        probe.setProcessEnvironment(environment);
        probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        probe.start(QCoreApplication::applicationFilePath(), {QLatin1String(kModemProbeMode), board->devicePath()});
        QVERIFY(probe.waitForFinished(10000));
        QCOMPARE(probe.exitCode(), 0);
        const QStringList printed = QString::fromLatin1(probe.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(printed, QStringList({
                              "opened DTR,RTS,CTS,CD",
                              "dtr-cleared RTS,CTS,CD",
                              "set-dtr DTR,CTS,CD",
                              "rts-raised DTR,RTS,CTS,CD",
                              "both-cleared CTS,CD",
                              "outq 0",
                              "devnull failed",
                          }));
        QCOMPARE(board->read(2), QByteArray("hi"));

        // Every call on the device is in the record, in order, with its time.
        const QList<ModemEvent> events = readModemRecord(record, deviceNumber(board->devicePath()));
        QStringList seen;
        for (const ModemEvent &event : events)
            seen << event.event + QLatin1Char(' ') + (event.lines.isEmpty() ? "-" : event.lines.join(','));
        QCOMPARE(seen, QStringList({
                           "open DTR,RTS,CTS,CD",
                           "TIOCMGET DTR,RTS,CTS,CD",
                           "TIOCMBIC RTS,CTS,CD",
                           "TIOCMGET RTS,CTS,CD",
                           "TIOCMSET DTR,CTS,CD",
                           "TIOCMGET DTR,CTS,CD",
                           "TIOCMBIS DTR,RTS,CTS,CD",
                           "TIOCMGET DTR,RTS,CTS,CD",
                           "TIOCMBIC CTS,CD",
                           "TIOCMGET CTS,CD",
                           "write:2 CTS,CD",
                           "close CTS,CD",
                       }));
        for (qsizetype i = 1; i < events.size(); ++i)
            QVERIFY(events[i].ns >= events[i - 1].ns && events[i].ns > 0);
#endif
    }

    // "Abrir" lowers DTR and RTS before the first byte goes out, and they
    // stay off through commands, replies and "fechar".
    void dtrAndRtsStayOffFromOpenToClose()
    {
        SKIP_UNDER_EMULATOR("qemu-user 7.2 refuses the clone Qt starts a child process with");
        // It stands in for the modem lines a pseudo-terminal lacks.
        REQUIRE_BOARD(*board, TestBoard::Can::PseudoTerminal);
#ifndef CORVANTI_MODEMLINES
        QSKIP("the modem-line library is built on Linux only");
#else
        QTemporaryDir scratch;
        const QString record = scratch.filePath(QStringLiteral("lines"));
        ConsoleChild console(board->devicePath(), preloadEnvironment(record, QStringLiteral("CTS,DSR,CD")));
        QCOMPARE(console.command("click btnAbrir1"), QByteArray("done"));
        QCOMPARE(console.command("click CheckBox1"), QByteArray("done"));
        QCOMPARE(board->read(2), QByteArray("+A"));
        board->write("OK");
        QDeadlineTimer deadline(10000);
        while (console.log().size() < 3 && !deadline.hasExpired())
            QTest::qWait(20);
        QCOMPARE(console.command("type 1A"), QByteArray("done"));
        QCOMPARE(console.command("click btnSend"), QByteArray("done"));
        QCOMPARE(console.command("click btn3"), QByteArray("done"));
        QCOMPARE(board->read(4), QByteArray("1A@Z"));
        board->write("ready");
        deadline.setRemainingTime(10000);
        while (console.log().size() < 6 && !deadline.hasExpired())
            QTest::qWait(20);
        QCOMPARE(console.command("click btnFechar1"), QByteArray("done"));
        QCOMPARE(console.log(), QStringList({"Serial port open...", "[>] +A", "[<] OK", "> 1A", "[>] @Z",
                                             "[<] ready", "Serial port close..."}));
        QCOMPARE(console.command("quit"), QByteArray("done"));
        QVERIFY(console.process.waitForFinished(10000));
        QCOMPARE(console.process.exitCode(), 0);

        const QList<ModemEvent> events = readModemRecord(record, deviceNumber(board->devicePath()));
        QVERIFY(events.size() >= 4);
        QCOMPARE(events.first().event, QStringLiteral("open"));
        QVERIFY(events.first().lines.contains("DTR") && events.first().lines.contains("RTS"));
        // Lowered first of all: the line settings that follow cost an
        // adapter a round trip each, with the lines up meanwhile.
        QCOMPARE(events[1].event + ' ' + events[1].lines.join(','), QStringLiteral("TIOCMBIC CTS,DSR,CD"));
        QVERIFY(std::any_of(events.begin() + 2, events.end(),
                            [](const ModemEvent &event) { return event.event == "tcsetattr"; }));
        QCOMPARE(events.last().event, QStringLiteral("close"));
        const auto off = [](const ModemEvent &event) {
            return !event.lines.contains("DTR") && !event.lines.contains("RTS");
        };
        const auto firstOff = std::find_if(events.begin(), events.end(), off);
        const auto firstWrite = std::find_if(events.begin(), events.end(),
                                             [](const ModemEvent &event) { return event.event.startsWith("write:"); });
        QVERIFY(firstOff != events.end());
        QVERIFY(firstWrite != events.end());
        QVERIFY2(firstOff < firstWrite, "a byte went out before DTR and RTS were off");
        QVERIFY(firstOff->ns < firstWrite->ns);
        QStringList afterwards;
        qint64 bytesWritten = 0;
        for (auto event = firstOff; event != events.end(); ++event) {
            if (!off(*event))
                afterwards << event->event + ' ' + event->lines.join(',');
            if (event->event.startsWith("write:"))
                bytesWritten += event->event.mid(6).toLongLong();
            QVERIFY(event->lines.contains("CTS") && event->lines.contains("DSR") && event->lines.contains("CD"));
        }
        QCOMPARE(afterwards, QStringList());
        QCOMPARE(bytesWritten, 6); // +A, 1A, @Z
#endif
    }

    void oneErrorBoxPerFault()
    {
        *pluggedDevice = QString(); // nothing plugged in
        ModalWatcher watcher;
        for (int i = 0; i < 3; ++i)
            control<QPushButton>("btnAbrir1")->click();
        QTest::qWait(300);
        QCOMPARE(watcher.boxes().size(), 3);

        plugIn();
        openPort();
        control<QLineEdit>("edt1")->setText(QString(4000, 'e'));
        control<QPushButton>("btnSend")->click();
        QTest::qWait(300);
        QCOMPARE(watcher.boxes().size(), 4);

        REQUIRE_BOARD(*board, TestBoard::Can::HangUp);
        board->hangUp(); // a pulled adapter shows no box at all
        QTRY_COMPARE(logLines().count("Serial port close..."), 1);
        QTest::qWait(300);
        QCOMPARE(watcher.boxes().size(), 4);
    }
};

int main(int argc, char *argv[])
{
    if (argc == 3 && std::strcmp(argv[1], kConsoleMode) == 0) {
        QApplication app(argc, argv);
        // As the program's main(): an error that escapes the window still
        // unwinds it.
        try {
            return runConsoleChild(argv[2]);
        } catch (const std::exception &error) {
            std::fprintf(stderr, "console child: %s\n", error.what());
        }
        return 1;
    }
    if (argc == 3 && std::strcmp(argv[1], kModemProbeMode) == 0)
        return probeModemLines(argv[2]);

    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    RobustnessTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_robustness.moc"
