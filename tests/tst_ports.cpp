// corvanti-ports: the console's COM numbering with what keeps each port
// from opening, on machines laid out in scratch folders, and the program
// itself on this machine, which it must list without opening a device.
#include "console/terminaltext.h"
#include "ports/portreport.h"
#include "ports/portsurvey.h"
#include "serial/portresolver.h"
#include "support/emulation.h"
#include "support/fakesystem.h"
#include "support/openwatch.h"
#include "support/processinfo.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

#include <csignal>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Whose session the port must open for.
enum class User {
    // The default. survey() then leaves the Identity as constructed and writes no group file, so
    // rows about locks or kinds of port are not mixed with findings about access.
    Root,
    Outside,  // not in the node's group
    Member,   // in it, in this session too
    Added,    // in the group file, not yet in this session
};

// Lock files that are not plain text naming a pid.
enum class Special {
    Folder,
    Fifo,
    Unreadable, // naming a live pid, mode 000
    Old,        // empty, last changed an hour ago
    Flocked,    // Qt's form naming an ended pid, flock()ed while surveyed
};

// A machine to survey. In files, contents and link targets, {root} is the
// scratch folder, {pid} a live process (this one), {dead} a pid no process
// has; contents "{binary}" is the live pid as a 4-byte binary lock.
struct Machine
{
    // The first entry matters beyond its port: survey() takes the owner and group of its node as
    // the base for the user's ids.
    QList<FakeSystem::Tty> ttys;
    // Written in the order given. A path of "remove" is an instruction instead: its contents then
    // name a file to delete, relative to the scratch folder.
    QList<QPair<QString, QString>> files = {};
    // Pairs of the link's own path and its target. A relative target is resolved from the folder
    // that holds the link, as for any symbolic link.
    QList<QPair<QString, QString>> links = {};
    User user = User::Root;
    // Set on the node of each tty that still has one when the survey starts.
    int nodeMode = 0660;
    QList<QPair<QString, Special>> specials = {};
    int lockFolderMode = 0; // run/lock's, when not as made
};

const FakeSystem::Usb kFtdi{"0403", "6001", "FTDI", "FT232R USB UART", "A12345"};
// The empty last field means the device reports no serial number, so its description goes from the
// product straight to the ids.
const FakeSystem::Usb kArduino{"2341", "0043", "Arduino (www.arduino.cc)", "Arduino Uno", {}};
const QString kFtdiById = QStringLiteral("dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A12345-if00-port0");

// The survey in a few lines: each port with its kind and description, its
// links and findings below it, then the ports that take no number.
QStringList digest(const Survey &survey, const QString &root, const QString &pid, const QString &dead)
{
    // The word "pid" is part of what is replaced, so that the same digits in a COM number, a USB
    // id or a file name are left alone. The results can then be compared with fixed text although
    // the folder and the pids differ from run to run.
    const auto placeholders = [&](QString text) {
        return text.replace(root, QStringLiteral("{root}"))
            .replace(QStringLiteral("pid ") + pid, QStringLiteral("pid {pid}"))
            .replace(QStringLiteral("pid ") + dead, QStringLiteral("pid {dead}"));
    };
    QStringList lines;
    for (const PortReport &port : survey.ports) {
        lines << QStringLiteral("COM%1 %2 %3: %4").arg(port.com).arg(port.name, port.kind, port.description.shown());
        for (const QString &link : port.links)
            lines << QStringLiteral("  ") + placeholders(link);
        // Findings are printed in the survey's own order, so the expected lists fix that order as
        // well as the wording.
        for (const Finding &finding : port.findings)
            lines << QStringLiteral("  %1: %2").arg(findingName(finding.kind), placeholders(finding.message.shown()));
    }
    // This line and the next kind appear only when there is something to say, so a row that
    // expects neither also checks that both lists are empty.
    if (!survey.spareUarts.isEmpty())
        lines << QStringLiteral("spare: ") + survey.spareUarts.join(QLatin1Char(' '));
    if (!survey.beyondReach.isEmpty())
        lines << QStringLiteral("beyond: ") + placeholders(survey.beyondReach.join(QLatin1Char(' ')));
    return lines;
}

// Which character of `text` a terminal would act on, or that reorders or
// hides text; -1 when none. Line ends are the report's own.
qsizetype firstLiveCharacter(const QString &text)
{
    // Whole code points are judged, not UTF-16 halves, so a character outside the basic plane is
    // not mistaken for two odd ones.
    const QList<uint> characters = text.toUcs4();
    for (qsizetype at = 0; at < characters.size(); ++at) {
        const char32_t c = characters[at];
        // The backslash is let through because the escapes themselves are written with it: an ESC
        // byte appears as the four harmless characters \x1b.
        if (c != U'\n' && c != U'\\' && terminaltext::needsEscape(c))
            return at;
    }
    return -1;
}

// The exact bytes of a text field of corvanti-ports' JSON: the string, or
// its `KEY`Bytes sibling where the string alone cannot give them.
QByteArray exactBytes(const QJsonObject &object, const QString &key)
{
    // The sibling holds hex digits. For the bytes 50 ff the string can only show P and a
    // replacement character, while the sibling reads 50ff and gives both bytes back.
    if (object.contains(key + QStringLiteral("Bytes")))
        return QByteArray::fromHex(object[key + QStringLiteral("Bytes")].toString().toLatin1());
    return object[key].toString().toUtf8();
}

// A child that has named itself `name` (as its /proc/PID/comm shows) and
// waits to be killed, which it is when dropped.
class NamedChild
{
public:
    // The process is forked in the initialiser, so parent and child both go on into the body below
    // and tell themselves apart by m_pid.
    explicit NamedChild(const QByteArray &name)
        : m_pid(::fork())
    {
        // The child must not leave this block, or it would run the rest of the test a second time
        // beside its parent.
        if (m_pid == 0) {
            ::prctl(PR_SET_NAME, name.constData());
            // pause() returns after a signal has been handled, so the loop sends the child back to
            // waiting.
            for (;;)
                ::pause();
        }
    }
    ~NamedChild()
    {
        // A failed fork leaves -1 here, and kill(-1) would signal every process this user may
        // signal. After the kill, waitpid() collects the child so that no zombie keeps the pid.
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    // Two owners of one pid would both kill it, and by the second time the number could belong to
    // another process.
    NamedChild(const NamedChild &) = delete;
    NamedChild &operator=(const NamedChild &) = delete;

    // Negative when the fork failed, so callers check for a positive value before they use it.
    pid_t pid() const { return m_pid; }
    // /proc's word for its name, once it has taken it (10 s at most).
    QByteArray comm(const QByteArray &expected) const
    {
        QByteArray name;
        // fork() may return here before the child has renamed itself, and until then /proc shows
        // the name it inherited from this program. Hence the polling, 1000 tries with 10 ms
        // between them.
        for (int tries = 0; tries < 1000 && name != expected; ++tries) {
            QFile comm(QStringLiteral("/proc/%1/comm").arg(m_pid));
            // The kernel ends the name with a newline, which is cut off. A file that cannot be
            // opened counts as an empty name and is tried again.
            name = comm.open(QIODevice::ReadOnly) ? comm.readAll().chopped(1) : QByteArray();
            if (name != expected)
                QTest::qSleep(10);
        }
        return name;
    }

private:
    pid_t m_pid;
};

} // namespace

// Lets a whole Machine be a column of the data table, so that each row carries its own layout.
Q_DECLARE_METATYPE(Machine)

class PortsTest : public QObject
{
    Q_OBJECT

private slots:
    void survey_data()
    {
        QTest::addColumn<Machine>("machine");
        QTest::addColumn<QStringList>("expected");

        // The fields are the name, whether hardware stands behind it, the UART type as sysfs gives
        // it, the USB details and the driver. An adapter has no UART type, and a built-in port has
        // no USB details.
        const FakeSystem::Tty uart{"ttyS0", true, "4", std::nullopt, "serial"};
        const FakeSystem::Tty adapter{"ttyUSB0", true, {}, kFtdi, "ftdi_sio"};
        const FakeSystem::Tty cdc{"ttyACM0", true, {}, kArduino, "cdc_acm"};
        const QString uartLine = QStringLiteral("COM1 ttyS0 uart: built-in serial port (16550A)");
        const QString adapterLine = QStringLiteral("COM2 ttyUSB0 usb-serial: FTDI FT232R USB UART, serial A12345 (0403:6001)");
        const QString adapterLink = QStringLiteral("  {root}/") + kFtdiById;
        const QString onlyAdapter = QStringLiteral("COM1 ttyUSB0 usb-serial: FTDI FT232R USB UART, serial A12345 (0403:6001)");
        // The target climbs from dev/serial/by-id to dev, so the link resolves to the adapter's
        // node inside the scratch folder.
        const QPair<QString, QString> byId{kFtdiById, "../../ttyUSB0"};

        // The UARTs ttyS0 and ttyS3 have types other than 0 and take COM1 and COM2; the three of
        // type 0 are only named as spare, with ttyS10 after ttyS2 by number. The link to ttyUSB9,
        // which is not on this machine, shows up under no port.
        QTest::newRow("every kind of port, spare UARTs, links")
            << Machine{{uart, {"ttyS1", true, "0"}, {"ttyS10", true, "0"}, {"ttyS2", true, "0"}, adapter, cdc,
                        {"ttyAMA0", true, {}, std::nullopt, "uart-pl011"}, {"ttyS3", true, "14"},
                        {"tty0", false, {}}, {"console", false, {}}},
                       {},
                       {byId,
                        {"dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0", "../../ttyUSB0"},
                        {"dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0", "../../ttyACM0"},
                        {"dev/serial/by-id/usb-gone-if00", "../../ttyUSB9"}}}
            << QStringList{uartLine,
                           "COM2 ttyS3 uart: built-in serial port (NS16550A)",
                           "COM3 ttyUSB0 usb-serial: FTDI FT232R USB UART, serial A12345 (0403:6001)",
                           adapterLink,
                           "  {root}/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0",
                           "COM4 ttyACM0 usb-cdc: Arduino Uno (2341:0043)",
                           "  {root}/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0",
                           "COM5 ttyAMA0 other: serial port (uart-pl011)",
                           "spare: ttyS1 ttyS2 ttyS10"};
        // With no strings to show, the description falls back to a general term and the two ids.
        // The kind still comes out as a USB serial adapter.
        QTest::newRow("a USB device with no strings") << Machine{{{"ttyUSB0", true, {}, FakeSystem::Usb{"1a86", "7523"}}}}
                                                      << QStringList{"COM1 ttyUSB0 usb-serial: USB device (1a86:7523)"};
        // No port is numbered, yet the spare UARTs are still reported. The virtual console is left
        // out of both lists.
        QTest::newRow("nothing but spare UARTs and virtual consoles")
            << Machine{{{"ttyS0", true, "0"}, {"ttyS1", true, "0"}, {"tty1", false, {}}}}
            << QStringList{"spare: ttyS0 ttyS1"};

        // Lock files in each form, under each name, in each folder.
        const QString inUseByMinicom = QStringLiteral("  in-use: in use by minicom (pid {pid}), lock file {root}/%1");
        // The lock names this test's own process, which is surely alive, while the name minicom
        // comes from the scratch proc folder. That lets a row choose the holder's name without
        // starting such a program.
        QTest::newRow("live lock, ASCII")
            << Machine{{adapter}, {{"run/lock/LCK..ttyUSB0", "{pid10}\n"}, {"proc/{pid}/comm", "minicom\n"}}}
            << QStringList{onlyAdapter, inUseByMinicom.arg("run/lock/LCK..ttyUSB0")};
        // The words after the number must not keep the pid from being read, and a lock in the
        // second folder counts as much as one in the first.
        QTest::newRow("live lock with name and user, in the second folder")
            << Machine{{adapter}, {{"var/lock/LCK..ttyUSB0", "{pid10} minicom root\n"}, {"proc/{pid}/comm", "minicom\n"}}}
            << QStringList{onlyAdapter, inUseByMinicom.arg("var/lock/LCK..ttyUSB0")};
        // The four bytes are the pid in this machine's own byte order, with no digits and no
        // newline, so they have to be told from text before they are read.
        QTest::newRow("live lock, binary pid")
            << Machine{{adapter}, {{"run/lock/LCK..ttyUSB0", "{binary}"}, {"proc/{pid}/comm", "minicom\n"}}}
            << QStringList{onlyAdapter, inUseByMinicom.arg("run/lock/LCK..ttyUSB0")};
        // A program given the link as its port names the lock after the path below /dev, with each
        // slash turned into an underscore: serial/by-id/usb-... becomes serial_by-id_usb-... The
        // survey can try this name only because the link itself is present in the row.
        QTest::newRow("live lock named after the by-id link")
            << Machine{{adapter},
                       {{"run/lock/LCK..serial_by-id_usb-FTDI_FT232R_USB_UART_A12345-if00-port0", "{pid10}\n"},
                        {"proc/{pid}/comm", "minicom\n"}},
                       {byId}}
            << QStringList{onlyAdapter, adapterLink,
                           inUseByMinicom.arg("run/lock/LCK..serial_by-id_usb-FTDI_FT232R_USB_UART_A12345-if00-port0")};
        // The scratch proc folder has no entry for the pid, and still the lock counts as live.
        // That folder supplies the name, not the decision whether the process exists.
        QTest::newRow("live lock of a process /proc does not name")
            << Machine{{adapter}, {{"run/lock/LCK..ttyUSB0", "{pid10}\n"}}}
            << QStringList{onlyAdapter, "  in-use: in use by a process (pid {pid}), lock file {root}/run/lock/LCK..ttyUSB0"};
        QTest::newRow("stale lock")
            << Machine{{adapter}, {{"run/lock/LCK..ttyUSB0", "{dead10}\n"}}}
            << QStringList{onlyAdapter, "  stale-lock: stale lock file {root}/run/lock/LCK..ttyUSB0 (pid {dead} has "
                                        "ended): the console takes it over"};
        // Another user's stale lock goes only where the lock folder lets
        // this one remove it: the sticky bit keeps it to its owner.
        const QString staleLeft = QStringLiteral("  stale-lock: stale lock file {root}/run/lock/LCK..ttyUSB0 (pid {dead} "
                                                 "has ended), which you may not remove: the console leaves it and "
                                                 "opens the port by flock() and the terminal's exclusive mode alone");
        // The mode is 01777 and the lock belongs to the user running this test. alice has another
        // uid, so she may write to the folder but not remove a file that is not hers.
        QTest::newRow("another user's stale lock, in a sticky lock folder")
            << Machine{{adapter}, {{"run/lock/LCK..ttyUSB0", "{dead10}\n"}}, {}, User::Member, 0660, {}, 01777}
            << QStringList{onlyAdapter, staleLeft};
        // Mode 0755 gives write permission to the folder's owner alone, so the result is the same
        // as with the sticky bit, for a different reason.
        QTest::newRow("a stale lock, in a lock folder the user may not write")
            << Machine{{adapter}, {{"run/lock/LCK..ttyUSB0", "{dead10}\n"}}, {}, User::Member, 0660, {}, 0755}
            << QStringList{onlyAdapter, staleLeft};
        // Removing a file needs write permission on its folder, not on the file. With 0777 and no
        // sticky bit alice has it, so the message is the same as for root.
        QTest::newRow("another user's stale lock, in a lock folder without the sticky bit")
            << Machine{{adapter}, {{"run/lock/LCK..ttyUSB0", "{dead10}\n"}}, {}, User::Member, 0660, {}, 0777}
            << QStringList{onlyAdapter, "  stale-lock: stale lock file {root}/run/lock/LCK..ttyUSB0 (pid {dead} has "
                                        "ended): the console takes it over"};
        // The link lies directly in the device folder, so there is no slash to replace and the
        // lock is simply LCK..serial0. A live lock under a link's name blocks the port just as one
        // under the node's name does.
        QTest::newRow("live lock named after /dev/serial0")
            << Machine{{{"ttyAMA0", true, {}, std::nullopt, "uart-pl011"}},
                       {{"run/lock/LCK..serial0", "{pid10}\n"}, {"proc/{pid}/comm", "minicom\n"}},
                       {{"dev/serial0", "ttyAMA0"}}}
            << QStringList{"COM1 ttyAMA0 other: serial port (uart-pl011)", "  {root}/dev/serial0",
                           inUseByMinicom.arg("run/lock/LCK..serial0")};
        // The console makes its own lock after the node, and leaves a stale
        // one named after a link alone.
        QTest::newRow("stale lock named after /dev/serial0")
            << Machine{{{"ttyAMA0", true, {}, std::nullopt, "uart-pl011"}},
                       {{"run/lock/LCK..serial0", "{dead10}\n"}},
                       {{"dev/serial0", "ttyAMA0"}}}
            << QStringList{"COM1 ttyAMA0 other: serial port (uart-pl011)", "  {root}/dev/serial0",
                           "  stale-lock: stale lock file {root}/run/lock/LCK..serial0 (pid {dead} has ended): the "
                           "console leaves it as it is and pays it no heed"};
        // The file has just been written, so its age is within the 10 s during which an empty lock
        // may still be waiting for its pid.
        QTest::newRow("lock being made")
            << Machine{{adapter}, {{"run/lock/LCK..ttyUSB0", ""}}}
            << QStringList{onlyAdapter, "  lock: lock file {root}/run/lock/LCK..ttyUSB0 names no process yet: a "
                                        "program is taking the port now, or left it there within the last 10 s"};
        // As empty as the lock in the row above; the age alone turns it from a port being taken
        // into a stale lock.
        QTest::newRow("old lock naming no process")
            << Machine{{adapter}, {}, {}, User::Root, 0660, {{"run/lock/LCK..ttyUSB0", Special::Old}}}
            << QStringList{onlyAdapter, "  stale-lock: stale lock file {root}/run/lock/LCK..ttyUSB0 (it names no "
                                        "process): the console takes it over"};
        QTest::newRow("lock that is a folder")
            << Machine{{adapter}, {}, {}, User::Root, 0660, {{"run/lock/LCK..ttyUSB0", Special::Folder}}}
            << QStringList{onlyAdapter, "  lock: lock file {root}/run/lock/LCK..ttyUSB0 is not a regular file: the "
                                        "console takes the port for in use until it is removed"};
        // Opening a fifo for reading normally waits for a writer, and there is none, so a survey
        // that opened this one in the plain way would hang here.
        QTest::newRow("lock that is a fifo")
            << Machine{{adapter}, {}, {}, User::Root, 0660, {{"var/lock/LCK..ttyUSB0", Special::Fifo}}}
            << QStringList{onlyAdapter, "  lock: lock file {root}/var/lock/LCK..ttyUSB0 is not a regular file: the "
                                        "console takes the port for in use until it is removed"};
        // The pid inside is alive, but it cannot be read. The report therefore names no process
        // and makes no claim that the port is open.
        QTest::newRow("lock that cannot be read")
            << Machine{{adapter}, {}, {}, User::Root, 0660, {{"run/lock/LCK..ttyUSB0", Special::Unreadable}}}
            << QStringList{onlyAdapter, "  lock: lock file {root}/run/lock/LCK..ttyUSB0 cannot be read: the console "
                                        "takes the port for in use"};
        // The pid in the file has ended, which alone would make the lock stale. The flock() held
        // on it outweighs that, so the port is in use.
        QTest::newRow("Qt's lock, flock()ed")
            << Machine{{adapter}, {}, {}, User::Root, 0660, {{"run/lock/LCK..ttyUSB0", Special::Flocked}}}
            << QStringList{onlyAdapter, "  in-use: in use: lock file {root}/run/lock/LCK..ttyUSB0 is held (flock), "
                                        "naming pid {dead}"};
        // The lock is live but belongs to ttyUSB1. Its name differs from this port's in the last
        // digit only, so the match has to be exact.
        QTest::newRow("another port's lock")
            << Machine{{adapter}, {{"run/lock/LCK..ttyUSB1", "{pid10}\n"}}} << QStringList{onlyAdapter};

        // Holders found through their open descriptors.
        QTest::newRow("open in a process with no lock file")
            << Machine{{adapter}, {{"proc/{pid}/comm", "picocom\n"}}, {{"proc/{pid}/fd/3", "{root}/dev/ttyUSB0"}}}
            << QStringList{onlyAdapter, "  in-use: open in picocom (pid {pid})"};
        // The lock and descriptor 5 lead to the same process, which is reported once, in the
        // lock's wording. Descriptor 6 points to another port and adds nothing.
        QTest::newRow("locked and open by one process")
            << Machine{{adapter},
                       {{"run/lock/LCK..ttyUSB0", "{pid10}\n"}, {"proc/{pid}/comm", "minicom\n"}},
                       {{"proc/{pid}/fd/5", "{root}/dev/ttyUSB0"}, {"proc/{pid}/fd/6", "{root}/dev/ttyUSB1"}}}
            << QStringList{onlyAdapter, inUseByMinicom.arg("run/lock/LCK..ttyUSB0")};

        // Who may open the node.
        QTest::newRow("user outside dialout")
            << Machine{{adapter}, {}, {}, User::Outside}
            << QStringList{onlyAdapter, "  not-in-group: only root and group dialout may open it: sudo usermod -aG "
                                        "dialout alice, then log in again"};
        // The group file already lists alice, but the groups of her running session do not include
        // the group's id. The advice is therefore to log in again, not to run usermod.
        QTest::newRow("user added to dialout, not logged in again")
            << Machine{{adapter}, {}, {}, User::Added}
            << QStringList{onlyAdapter, "  not-logged-in-again: alice was added to group dialout but this session "
                                        "started before: log out and in again (a new terminal is not enough)"};
        QTest::newRow("user in dialout") << Machine{{adapter}, {}, {}, User::Member} << QStringList{onlyAdapter};
        // alice is in the group, but mode 0600 gives the group nothing. Joining it would not help,
        // so the finding shows the mode instead of a command.
        QTest::newRow("a node only its owner may open")
            << Machine{{adapter}, {}, {}, User::Member, 0600}
            << QStringList{onlyAdapter, "  permission: alice may not open {root}/dev/ttyUSB0 (mode -rw-------, "
                                        "group dialout)"};
        QTest::newRow("root opens any node") << Machine{{adapter}, {}, {}, User::Root, 0600} << QStringList{onlyAdapter};

        // ModemManager probes CDC devices only, unless udev tells it not to.
        const QString modemManager = QStringLiteral("  modemmanager: ModemManager is running and may probe it for a "
                                                    "few seconds after it appears: see man corvanti-ports");
        // The adapter takes COM1 in these rows, because USB adapters are numbered before CDC
        // devices.
        const QString onlyCdcLine = QStringLiteral("COM2 ttyACM0 usb-cdc: Arduino Uno (2341:0043)");
        // The number is just a folder name in the scratch proc folder; it is the name in comm that
        // marks the program as running.
        const QString mmRunning = QStringLiteral("proc/4242/comm");
        // Both ports are on the machine, and the expected note stands under the CDC device alone.
        QTest::newRow("ModemManager running")
            << Machine{{adapter, cdc}, {{mmRunning, "ModemManager\n"}}}
            << QStringList{onlyAdapter, onlyCdcLine, modemManager};
        // The device numbers read from sysfs lead to the udev record: 166:0 gives the file c166:0,
        // and the property on its E: line silences the note.
        QTest::newRow("ModemManager running, told to leave the device alone")
            << Machine{{adapter, cdc}, {{mmRunning, "ModemManager\n"}, {"sys/class/tty/ttyACM0/dev", "166:0\n"},
                                        {"run/udev/data/c166:0", "I:1\nE:ID_MM_DEVICE_IGNORE=1\n"}}}
            << QStringList{onlyAdapter, onlyCdcLine};
        QTest::newRow("ModemManager not running") << Machine{{adapter, cdc}} << QStringList{onlyAdapter, onlyCdcLine};

        // Only the node is deleted. The class entry stays, so the port keeps its COM number and
        // the finding explains why it cannot be opened. The user has to be root here, as the other
        // identities are derived from the node.
        QTest::newRow("no device node yet")
            << Machine{{adapter}, {{"remove", "dev/ttyUSB0"}}}
            << QStringList{onlyAdapter, "  no-node: the system lists it, but {root}/dev/ttyUSB0 is not there (yet)"};

        QList<FakeSystem::Tty> fourteen;
        // These entries have neither USB details nor a driver, so despite their names they are
        // reported as plain serial ports.
        for (int number = 0; number < 14; ++number)
            fourteen << FakeSystem::Tty{QStringLiteral("ttyUSB%1").arg(number), true, {}};
        QStringList fourteenLines;
        // COM numbers start at 1 and the adapters at 0, so COM1 is ttyUSB0 and COM12, the last
        // number given out, is ttyUSB11.
        for (int number = 0; number < 12; ++number)
            fourteenLines << QStringLiteral("COM%1 ttyUSB%2 other: serial port").arg(number + 1).arg(number);
        // The two ports left over keep their device paths in the report, so that their owner can
        // see they were found but have no number.
        fourteenLines << "beyond: {root}/dev/ttyUSB12 {root}/dev/ttyUSB13";
        QTest::newRow("more ports than the console's list") << Machine{fourteen} << fourteenLines;
    }

    // Lays out the row's machine in a scratch folder, derives the user from the real owner and
    // group of the first node, points each folder of SystemFiles at the scratch copy and compares
    // the survey's digest. The layout has to be finished before the watch starts, since making
    // files would be recorded as well.
    void survey()
    {
        QFETCH(Machine, machine);
        QFETCH(QStringList, expected);

        FakeSystem system(machine.ttys);
        QVERIFY(system.isValid());
        // The scratch folder may be reached through a symbolic link. The survey is given the
        // resolved device folder below, so the text to be replaced in its output must be the
        // resolved path too.
        const QString root = QDir(system.path({})).canonicalPath();
        const QString pid = QString::number(::getpid());
        const QString dead = QString::number(processinfo::endedPid());
        // {pid10} and {dead10} are padded on the left to ten columns, as the text form of a lock
        // file has it: 4711 becomes six spaces and the four digits.
        const auto fill = [&](QString text) {
            return text.replace("{root}", root)
                .replace("{pid10}", pid.rightJustified(10))
                .replace("{dead10}", dead.rightJustified(10))
                .replace("{pid}", pid)
                .replace("{dead}", dead);
        };
        // Both folders must exist even in rows without a lock, since a row may put a fifo or a
        // folder there without creating the parents. The file's name is not that of a lock.
        QVERIFY(system.write("run/lock/.keep", {}) && system.write("var/lock/.keep", {}));
        for (const auto &[path, contents] : machine.files) {
            if (path == "remove") {
                QVERIFY(QFile::remove(system.path(contents)));
                continue;
            }
            // A fixed four bytes, so the binary lock has the same size whatever the platform's pid
            // type is.
            const qint32 own = qint32(::getpid());
            const QByteArray bytes = contents == "{binary}" ? QByteArray(reinterpret_cast<const char *>(&own), 4)
                                                            : fill(contents).toUtf8();
            QVERIFY2(system.write(fill(path), bytes), qPrintable(path));
        }
        for (const auto &[path, target] : machine.links)
            QVERIFY2(system.link(fill(path), fill(target)), qPrintable(path));
        // Stays -1 unless a row asks for a held lock; it is then kept open across the survey,
        // because closing it would release the flock().
        int flocked = -1;
        // QVERIFY and QCOMPARE return from the function when they fail, so the descriptor is
        // closed by a guard and not at the end.
        const auto unlock = qScopeGuard([&] {
            if (flocked >= 0)
                ::close(flocked);
        });
        for (const auto &[relative, special] : machine.specials) {
            const QByteArray path = QFile::encodeName(system.path(relative));
            switch (special) {
            case Special::Folder:
                QVERIFY(QDir().mkpath(system.path(relative)));
                break;
            case Special::Fifo:
                QCOMPARE(::mkfifo(path.constData(), 0644), 0);
                break;
            case Special::Unreadable:
                // Mode 000 does not stop root, who would read the pid and get a different finding.
                if (::geteuid() == 0)
                    QSKIP("root reads every file");
                // Written first and closed to readers afterwards, as the mode would also stop this
                // test from writing.
                QVERIFY(system.write(relative, fill("{pid10}\n").toUtf8()));
                QCOMPARE(::chmod(path.constData(), 0), 0);
                break;
            // The time is set after the write, since writing makes the file new again. 3600 s is
            // far beyond the 10 s for which an empty lock counts as being made.
            case Special::Old: {
                QVERIFY(system.write(relative, {}));
                const timespec times[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
                QCOMPARE(::utimensat(AT_FDCWD, path.constData(), times, 0), 0);
                break;
            }
            case Special::Flocked:
                QVERIFY(system.write(relative, fill("{dead}\ncorvanti\nhost\n").toUtf8()));
                // Reading is enough to take a flock(). O_CLOEXEC keeps the descriptor from passing
                // to a started program, which would hold the lock on after this one is closed.
                flocked = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
                // The lock belongs to this one opening of the file, not to the process, so the
                // survey finds it held although it runs in the same process and opens the file
                // itself.
                QVERIFY(flocked >= 0 && ::flock(flocked, LOCK_EX) == 0);
                break;
            }
        }

        // Done once the locks are in place, so the mode under test has no say in whether they can
        // be laid out.
        if (machine.lockFolderMode != 0)
            QCOMPARE(::chmod(QFile::encodeName(system.path("run/lock")).constData(), mode_t(machine.lockFolderMode)), 0);

        // The node's group is called dialout, whichever it is here.
        Identity user;
        struct stat node {};
        const QString first = system.path("dev/" + machine.ttys.first().name);
        // A node that the row removed is passed over, as chmod() on it would fail the test.
        for (const FakeSystem::Tty &tty : machine.ttys)
            if (QFile::exists(system.path("dev/" + tty.name)))
                QCOMPARE(::chmod(QFile::encodeName(system.path("dev/" + tty.name)).constData(), mode_t(machine.nodeMode)), 0);
        // Remembers whether the first node is there instead of failing at once, since the row
        // without a node is a valid one for root.
        const bool hasNode = ::stat(QFile::encodeName(first).constData(), &node) == 0;
        if (machine.user != User::Root) {
            QVERIFY(hasNode);
            // A uid other than the owner's makes the group bits decide. The user's own group gets
            // the next id as well: with a node of group 1000, alice is in users, 1001, and dialout
            // is 1000.
            user.uid = node.st_uid + 1;
            user.name = "alice";
            user.groups = {node.st_gid + 1};
            // The group ids stand for the session and the file written below for the system's
            // records. Setting them apart is what makes a Member of one row and an Added user of
            // another.
            if (machine.user == User::Member)
                user.groups << node.st_gid;
            const QString members = machine.user == User::Outside ? "bob" : "bob,alice";
            QVERIFY(system.write("etc/group", QStringLiteral("users:x:%1:\ndialout:x:%2:%3\n")
                                                  .arg(node.st_gid + 1)
                                                  .arg(node.st_gid)
                                                  .arg(members)
                                                  .toUtf8()));
        }

        SystemFiles files;
        // SystemFiles{} is what thisMachine() surveys the real system with, so a folder left unset
        // here would mix this machine's state into the result.
        files.ttyClassFolder = system.classFolder();
        files.deviceFolder = QDir(system.deviceFolder()).canonicalPath();
        files.lockFolders = {system.path("run/lock"), system.path("var/lock")};
        files.procFolder = system.path("proc");
        files.groupFile = system.path("etc/group");
        files.udevDataFolder = system.path("run/udev/data");

        OpenWatch devices(system.deviceFolder());
        QVERIFY(devices.isValid());
        const Survey survey = surveyPorts(files, user);
        QCOMPARE(digest(survey, root, pid, dead), expected);

        // Read only: no node was opened to find this out.
        QStringList opened;
        // Folders and links may be read to find the by-id names, so only names that begin like a
        // port's node count as opened.
        for (const QString &name : devices.touched())
            if (name.startsWith("tty"))
                opened << name;
        QCOMPARE(opened, QStringList());
    }

    // The plain listing for a person at a terminal 80 columns wide.
    void plainText()
    {
        // Filled in by hand, with no system behind it, so that this test depends on the layout
        // alone. The names and kinds stay empty because the plain text shows neither.
        Survey survey;
        PortReport uart;
        uart.com = 1;
        uart.device = "/dev/ttyS0";
        uart.description = "built-in serial port (16550A)";
        PortReport adapter;
        adapter.com = 2;
        adapter.device = "/dev/ttyUSB0";
        adapter.description = "FTDI FT232R USB UART, serial A12345 (0403:6001)";
        // Both links lead to the adapter, but the text shows just the by-id one, which stays with
        // the adapter when it is moved to another socket. The JSON and the survey keep the full
        // list.
        adapter.links = {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A12345-if00-port0",
                         "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0"};
        // One finding of each weight: what keeps the port from opening is marked with "!", and
        // what the console deals with itself with "-".
        adapter.findings = {{Finding::Kind::InUse, "in use by minicom (pid 4711), lock file /run/lock/LCK..ttyUSB0"},
                            {Finding::Kind::StaleLock, "stale lock file /var/lock/LCK..ttyUSB0 (pid 99 has ended): "
                                                       "the console takes it over"}};
        PortReport cdc;
        cdc.com = 3;
        cdc.device = "/dev/ttyACM0";
        // Too long for one line, so it has to wrap, with the rest lined up under the start of the
        // description in column 21.
        cdc.description = "Arduino Mega 2560 R3 with a rather long product string from its maker, serial "
                          "85735313233351D00152 (2341:0042)";
        // With no by-id link to prefer, the by-path one is shown.
        cdc.links = {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0"};
        survey.ports = {uart, adapter, cdc};
        // The names are not consecutive, so the summary line gives the first, the last and the
        // count of 4 instead of suggesting an unbroken range.
        survey.spareUarts = {"ttyS1", "ttyS2", "ttyS3", "ttyS31"};

        const QString expected = QStringLiteral(
            "COM1  /dev/ttyS0    built-in serial port (16550A)\n"
            "COM2  /dev/ttyUSB0  FTDI FT232R USB UART, serial A12345 (0403:6001)\n"
            "      /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A12345-if00-port0\n"
            "      ! in use by minicom (pid 4711), lock file /run/lock/LCK..ttyUSB0\n"
            "      - stale lock file /var/lock/LCK..ttyUSB0 (pid 99 has ended): the console\n"
            "        takes it over\n"
            "COM3  /dev/ttyACM0  Arduino Mega 2560 R3 with a rather long product string from\n"
            "                    its maker, serial 85735313233351D00152 (2341:0042)\n"
            "      /dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0\n"
            "\n"
            "ttyS1 ... ttyS31 (4 entries) are spare UART entries with no UART behind them:\n"
            "they take no COM number.\n");
        const QString plain = plainReport(survey, false);
        QCOMPARE(plain, expected);
        // Checked apart from the expected text, so that a change to that text cannot let a line
        // grow past the terminal's edge unnoticed.
        for (const QString &line : plain.split('\n'))
            QVERIFY2(line.size() <= 80, qPrintable(line));

        // On a terminal: the same text, the COM names bold and what stands
        // in the way in colour.
        const QString coloured = plainReport(survey, true);
        // The bold ends before the padding, so the gap between the columns is not part of the
        // styled text.
        QVERIFY(coloured.contains("\x1b[1mCOM2\x1b[0m  /dev/ttyUSB0"));
        QVERIFY(coloured.contains("\x1b[31m      ! in use by minicom"));
        // remove() changes the string it is called on, hence the copy. That the rest equals the
        // plain text shows that colour codes are not counted when lines are wrapped.
        QCOMPARE(QString(coloured).remove(QRegularExpression("\x1b\\[[0-9;]*m")), expected);

        QCOMPARE(plainReport(Survey{}, false), "No serial port found: the console's list has nothing to open.\n");
    }

    void json()
    {
        Survey survey;
        PortReport adapter;
        adapter.com = 2;
        adapter.name = "ttyUSB0";
        adapter.device = "/dev/ttyUSB0";
        adapter.kind = "usb-serial";
        adapter.description = "FTDI FT232R USB UART, serial A12345 (0403:6001)";
        adapter.driver = "ftdi_sio";
        adapter.usb = UsbDetails{"0403", "6001", "FTDI", "FT232R USB UART", "A12345"};
        adapter.links = {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A12345-if00-port0"};
        // The first holder has a lock file and the second was found without one. The first is also
        // the one repeated under "holder" for readers that want a single answer.
        adapter.holders = {{4711, "minicom", "/run/lock/LCK..ttyUSB0"}, {4800, "cat", {}}};
        // Two findings go in and are split by kind: the one that blocks the port goes to
        // "problems" and the other to "notes".
        adapter.findings = {{Finding::Kind::InUse, "in use by minicom"},
                            {Finding::Kind::StaleLock, "stale lock file"}};
        PortReport uart;
        uart.com = 1;
        uart.device = "/dev/ttyS0";
        uart.kind = "uart";
        uart.uartType = "16550A";
        // The array follows this order, so the UART is ports[0] below although it was made last.
        survey.ports = {uart, adapter};

        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(jsonReport(survey), &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        QVERIFY(document.isArray());
        const QJsonArray ports = document.array();
        QCOMPARE(ports.size(), 2);
        const QJsonObject first = ports[0].toObject();
        QCOMPARE(first["com"].toString(), "COM1");
        QCOMPARE(first["uart"].toString(), "16550A");
        // A key that is missing reads as undefined, not as null, so this also checks that the keys
        // are written when there is nothing to put in them.
        QVERIFY(first["usb"].isNull() && first["serial"].isNull() && first["holder"].isNull());
        QCOMPARE(first["problems"].toArray().size(), 0);

        const QJsonObject second = ports[1].toObject();
        QCOMPARE(second["com"].toString(), "COM2");
        QCOMPARE(second["device"].toString(), "/dev/ttyUSB0");
        QCOMPARE(second["kind"].toString(), "usb-serial");
        QCOMPARE(second["driver"].toString(), "ftdi_sio");
        QCOMPARE(second["usb"].toObject()["vendorId"].toString(), "0403");
        QCOMPARE(second["usb"].toObject()["productId"].toString(), "6001");
        // The serial number is found beside "usb", not inside it, unlike the vendor and product
        // ids.
        QCOMPARE(second["serial"].toString(), "A12345");
        QCOMPARE(second["links"].toArray().size(), 1);
        QCOMPARE(second["holder"].toObject()["name"].toString(), "minicom");
        QCOMPARE(second["holder"].toObject()["pid"].toInteger(), 4711);
        QCOMPARE(second["holder"].toObject()["lockFile"].toString(), "/run/lock/LCK..ttyUSB0");
        // A holder known by its open descriptor alone has null here, where an empty string could
        // be taken for a path.
        QVERIFY(second["holders"].toArray()[1].toObject()["lockFile"].isNull());
        const QJsonArray problems = second["problems"].toArray();
        QCOMPARE(problems.size(), 1);
        QCOMPARE(problems[0].toObject()["kind"].toString(), "in-use");
        QCOMPARE(second["notes"].toArray()[0].toObject()["kind"].toString(), "stale-lock");

        QCOMPARE(QJsonDocument::fromJson(jsonReport(Survey{})).array().size(), 0);
    }

    // Text that a device or another user wrote, as a USB adapter's strings,
    // a by-id link, a group's and a user's name and the name of the process
    // that holds the port: the text report shows it escaped, with nothing
    // left that a terminal acts on, and the JSON carries it exact.
    void hostileText_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("shown");
        // Real devices' text stays as it is.
        QTest::newRow("accents") << QByteArray("Placa de relés Ação") << QStringLiteral("Placa de relés Ação");
        QTest::newRow("cyrillic") << QByteArray("Плата реле") << QStringLiteral("Плата реле");
        QTest::newRow("cjk") << QByteArray("继电器板") << QStringLiteral("继电器板");
        // Only the control bytes are rewritten. What follows them, such as [2J, stays readable and
        // has no effect once the ESC in front is gone.
        QTest::newRow("clear screen, title") << QByteArray("\x1b[2J\x1b[H\x1b]0;owned\x07")
                                             << QStringLiteral("\\x1b[2J\\x1b[H\\x1b]0;owned\\x07");
        QTest::newRow("lone esc") << QByteArray("FT232R\x1b") << QStringLiteral("FT232R\\x1b");
        QTest::newRow("c1 csi") << QByteArray("\xc2\x9b" "2J\xc2\x9d" "0;t\xc2\x9c")
                                << QStringLiteral("\\u009b2J\\u009d0;t\\u009c");
        // The same value as a single byte is not valid UTF-8, so it is shown as \x9b. The two
        // notations keep a character and a stray byte apart.
        QTest::newRow("c1 as a raw byte") << QByteArray("\x9b" "2J") << QStringLiteral("\\x9b2J");
        QTest::newRow("bel") << QByteArray("ring\x07") << QStringLiteral("ring\\x07");
        // The literal is split again because the e of evil is a hex digit.
        QTest::newRow("backspaces") << QByteArray("good\x08\x08\x08\x08" "evil")
                                    << QStringLiteral("good\\x08\\x08\\x08\\x08evil");
        QTest::newRow("carriage return") << QByteArray("safe\rEVIL") << QStringLiteral("safe\\x0dEVIL");
        // The last two bytes begin a three-byte character that never ends; each is shown by
        // itself, as are the other invalid bytes.
        QTest::newRow("invalid utf-8") << QByteArray("rel\xe9 \xff\xfe\xe2\x80") << QStringLiteral("rel\\xe9 \\xff\\xfe\\xe2\\x80");
        // The bytes e2 80 ae are U+202E, which would make a terminal show the rest from right to
        // left.
        QTest::newRow("right-to-left override") << QByteArray("abc\xe2\x80\xae" "fdp.exe")
                                                << QStringLiteral("abc\\u202efdp.exe");
        // A backslash in the text is doubled, so text that spells out an escape cannot be taken
        // for one the report made.
        QTest::newRow("a faked escape") << QByteArray("C:\\x1b") << QStringLiteral("C:\\\\x1b");
        // A string descriptor holds 126 UTF-16 units at most, each up to 3
        // bytes of UTF-8 in sysfs (the kernel's buffer is 127 * 3 + 1).
        QByteArray largest;
        QString largestShown;
        for (int unit = 0; unit < 126; ++unit) {
            largest += "\xe2\x80\xae";
            largestShown += QStringLiteral("\\u202e");
        }
        QTest::newRow("largest descriptor") << largest << largestShown;
    }

    void hostileText()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, shown);
        // The escaping is checked alone first, so a failure here is not mistaken for one in the
        // survey or the report.
        QCOMPARE(terminaltext::escaped(QByteArrayView(text)), shown);

        // The adapter's strings, each told apart; comm keeps 15 bytes.
        const QByteArray manufacturer = "M" + text, product = "P" + text, serial = "S" + text;
        const QByteArray comm = text.left(15);
        FakeSystem system({{"ttyUSB0", true, {}, FakeSystem::Usb{"0403", "6001", manufacturer, product, serial}}});
        QVERIFY(system.isValid());
        const QString pid = QString::number(::getpid());
        // The lock names this live process, which makes it the holder, and the comm file written
        // next gives it the row's text as its name.
        QVERIFY(system.write("run/lock/LCK..ttyUSB0", pid.rightJustified(10).toLatin1() + '\n'));
        QVERIFY(system.write("proc/" + pid + "/comm", comm + '\n'));
        // A name the file system can hold, as udev would make it.
        const bool asFileName = text.isValidUtf8() && !text.contains('/') && text.size() < 200;
        // Built for each row but used only when asFileName holds, since turning invalid bytes into
        // a QString would change them.
        const QString link = "dev/serial/by-id/usb-" + QString::fromUtf8(text) + "-if00-port0";
        if (asFileName)
            QVERIFY(system.link(link, "../../ttyUSB0"));
        // A colon ends a field of the group file and a newline ends the entry, so such text cannot
        // be a group's name. The row "a faked escape" has a colon and falls back to dialout.
        const bool asGroup = !text.contains(':') && !text.contains('\n');
        struct stat node {};
        QCOMPARE(::stat(QFile::encodeName(system.path("dev/ttyUSB0")).constData(), &node), 0);
        // Lets the owner and the group in and nobody else, so the user made below is turned away
        // for not being in the group, and the message has to name that group.
        QCOMPARE(::chmod(QFile::encodeName(system.path("dev/ttyUSB0")).constData(), 0660), 0);
        QVERIFY(system.write("etc/group", (asGroup ? "G" + text : QByteArray("dialout")) + ":x:"
                                              + QByteArray::number(node.st_gid) + ":bob\n"));

        SystemFiles files;
        files.ttyClassFolder = system.classFolder();
        files.deviceFolder = QDir(system.deviceFolder()).canonicalPath();
        files.lockFolders = {system.path("run/lock")};
        files.procFolder = system.path("proc");
        files.groupFile = system.path("etc/group");
        Identity user;
        user.uid = node.st_uid + 1;
        // The letter in front tells the user's name from the other strings, which carry the same
        // text. With it the name is at most 32 bytes long.
        user.name = "U" + text.left(31);
        user.groups = {node.st_gid + 1};
        const Survey survey = surveyPorts(files, user);
        QCOMPARE(survey.ports.size(), 1);

        // Wide enough that no line breaks the text apart.
        for (const bool colour : {false, true}) {
            QString report = plainReport(survey, colour, 100000);
            // The report's own colours contain ESC, so they are taken out before the search for
            // live characters; an ESC that is left must have come from the text.
            if (colour)
                report.remove(QRegularExpression("\x1b\\[[0-9;]*m"));
            const qsizetype live = firstLiveCharacter(report);
            // On failure the message shows about 20 characters on each side of the find; the lower
            // bound of 0 covers one near the start.
            QVERIFY2(live < 0, qPrintable(report.mid(std::max<qsizetype>(live - 20, 0), 40)));
            for (const QByteArray &part : {manufacturer, product, serial, user.name})
                QVERIFY2(report.contains(terminaltext::escaped(QByteArrayView(part))), qPrintable(report));
            // Both values go into a single arg() call, so a place marker inside the name would not
            // be filled with the pid.
            QVERIFY2(report.contains(QStringLiteral("in use by %1 (pid %2)").arg(terminaltext::escaped(QByteArrayView(comm)), pid)),
                     qPrintable(report));
            if (asFileName)
                QVERIFY(report.contains(terminaltext::escaped(QStringView(QString::fromUtf8("/usb-" + text + "-if00-port0")))));
            if (asGroup)
                QVERIFY(report.contains("group " + terminaltext::escaped(QByteArrayView("G" + text)) + " may open it"));
        }

        // Valid JSON, as safe to print, carrying every byte.
        const QByteArray json = jsonReport(survey);
        // The JSON is held to the same rule as the text, because it may be printed on a terminal
        // too. Control and reordering characters must therefore be written as JSON escapes.
        const qsizetype live = firstLiveCharacter(QString::fromUtf8(json));
        QVERIFY2(live < 0, json.constData());
        QJsonParseError error;
        const QJsonArray ports = QJsonDocument::fromJson(json, &error).array();
        QCOMPARE(error.error, QJsonParseError::NoError);
        const QJsonObject port = ports[0].toObject();
        const QJsonObject usb = port["usb"].toObject();
        QCOMPARE(exactBytes(usb, "manufacturer"), manufacturer);
        QCOMPARE(exactBytes(usb, "product"), product);
        QCOMPARE(exactBytes(port, "serial"), serial);
        QCOMPARE(exactBytes(port["holder"].toObject(), "name"), comm);
        // The string is the bytes as UTF-8, each byte that is not as U+FFFD.
        QCOMPARE(usb["product"].toString(), terminaltext::decoded(product));
        // The hex form is added just where the string has lost something, so readers of ordinary
        // devices never meet it. The P in front does not change whether the text is valid UTF-8.
        QCOMPARE(usb.contains("productBytes"), !product.isValidUtf8());
        // mid(3) takes the leading "dev" off the relative path, and the rest, from "/serial" on,
        // is added to the resolved device folder.
        if (asFileName)
            QCOMPARE(port["links"].toArray()[0].toString(), files.deviceFolder + link.mid(3));
        // The problem with access comes first and the holder second, so the two are read by
        // position.
        const QJsonObject problem = port["problems"].toArray()[0].toObject();
        QCOMPARE(problem["kind"].toString(), "not-in-group");
        // The comma at the end belongs to the message and shows that the user's name was not cut
        // short before it.
        if (asGroup)
            QVERIFY(exactBytes(problem, "message").contains("group G" + text + " may open it: sudo usermod -aG G" + text
                                                            + " " + user.name + ","));
        const QJsonObject inUse = port["problems"].toArray()[1].toObject();
        QCOMPARE(exactBytes(inUse, "message"), "in use by " + comm + " (pid " + pid.toLatin1() + "), lock file "
                                                  + QFile::encodeName(system.path("run/lock/LCK..ttyUSB0")));
    }

    // The program itself, on a machine laid out by the test where the port
    // is held by a live process that named itself with an escape sequence.
    // The fake sysfs, /dev and lock folder are mounted over the real ones in
    // a mount namespace of the program's own.
    void hostileTextThroughTheProgram()
    {
        SKIP_UNDER_EMULATOR("qemu-user 7.2 refuses the clone Qt starts a child process with");
        // Private propagation keeps the mounts made below inside the new namespace, so this
        // machine's own /sys and /dev are not covered.
        QStringList unshare{"--mount", "--propagation", "private"};
        // An ordinary user may not mount anything, but may do so as root of a user namespace of
        // its own, which these options ask for.
        if (::geteuid() != 0)
            unshare = QStringList{"--user", "--map-root-user"} + unshare;
        // A trial run with a command that does nothing: some systems forbid such namespaces or
        // have no unshare program, and the test then has nothing to run in.
        if (QProcess::execute("unshare", unshare + QStringList{"true"}) != 0)
            QSKIP("no mount namespace to be had here");

        // 14 bytes, within the 15 the kernel keeps of a process name, so it comes back whole. It
        // mixes an ESC sequence, a raw byte, a reordering character and a carriage return.
        const QByteArray comm = "\x1b[2J\x9b\xe2\x80\xae\x07\x08\rtop";
        const NamedChild holder(comm);
        QVERIFY(holder.pid() > 0);
        // Waits until the child has taken its name; a program started earlier could still read the
        // old one.
        QCOMPARE(holder.comm(comm), comm);
        const QByteArray product = "Placa de relés \x1b]0;owned\x07\xc2\x9b" "2J\xff";
        FakeSystem system({{"ttyUSB0", true, {}, FakeSystem::Usb{"0403", "6001", "FTDI", product, "A1\rB"}, "ftdi_sio"}});
        QVERIFY(system.isValid());
        // The real /proc is not mounted over, so the program gets the holder's name from the
        // kernel and not from a file laid out here.
        QVERIFY(system.write("run/lock/LCK..ttyUSB0", QByteArray::number(holder.pid()).rightJustified(10) + '\n'));

        const auto run = [&](const QStringList &arguments) {
            QProcess program;
            // Errors go to the test's own error output, so what is read back is the report alone.
            program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            // 77: the folders could not be mounted over.
            const QString script = QStringLiteral(
                "mount --bind \"$1/sys\" /sys && mount --bind \"$1/dev\" /dev && mount --bind \"$1/run/lock\" /run/lock "
                "&& { [ ! -d /var/lock ] || [ -L /var/lock ] || mount --bind \"$1/run/lock\" /var/lock; } || exit 77; "
                "shift; exec \"$@\"");
            // The second sh is the script's $0 and the scratch folder its $1. After the shift,
            // "$@" is the program with its arguments, which exec runs in place of the shell, so
            // its exit status is the one seen here.
            program.start("unshare", unshare + QStringList{"sh", "-c", script, "sh", system.path({}), CORVANTI_PORTS}
                                         + arguments);
            program.waitForFinished(60000);
            // The marker is no JSON, so the caller can tell it from a report and skip the test.
            if (program.exitCode() == 77)
                return QByteArray("(not mounted)");
            return program.readAllStandardOutput();
        };

        const QByteArray json = run({"--json"});
        if (json == "(not mounted)")
            QSKIP("the folders could not be mounted over");
        QVERIFY2(firstLiveCharacter(QString::fromUtf8(json)) < 0, json.constData());
        QJsonParseError error;
        const QJsonArray ports = QJsonDocument::fromJson(json, &error).array();
        QCOMPARE(error.error, QJsonParseError::NoError);
        // The scratch sysfs hides the real one, so this machine's own ports do not appear.
        QCOMPARE(ports.size(), 1);
        const QJsonObject port = ports[0].toObject();
        // The plain path, with no scratch folder in it, shows that the program used its built-in
        // folders and met the mounted ones.
        QCOMPARE(port["device"].toString(), "/dev/ttyUSB0");
        QCOMPARE(exactBytes(port["usb"].toObject(), "product"), product);
        QCOMPARE(exactBytes(port, "serial"), "A1\rB");
        QCOMPARE(port["holder"].toObject()["pid"].toInteger(), holder.pid());
        QCOMPARE(exactBytes(port["holder"].toObject(), "name"), comm);

        const QByteArray plain = run({});
        const QString text = QString::fromUtf8(plain);
        QVERIFY2(firstLiveCharacter(text) < 0, plain.constData());
        // The lines are wrapped by their escaped length. The first is 76 columns long, and adding
        // a space and the 7 characters of A1\x0dB would make 84; with the bytes unescaped the
        // serial would have fitted.
        QCOMPARE(text, QStringLiteral("COM1  /dev/ttyUSB0  FTDI Placa de relés \\x1b]0;owned\\x07\\u009b2J\\xff, serial\n"
                                      "                    A1\\x0dB (0403:6001)\n"
                                      "      ! in use by \\x1b[2J\\x9b\\u202e\\x07\\x08\\x0dtop (pid %1), lock file\n"
                                      "        /run/lock/LCK..ttyUSB0\n")
                           .arg(holder.pid()));
    }

    // This machine's own ports: the console's numbering, and not one serial
    // device opened to find out.
    void thisMachine()
    {
        OpenWatch devices(QStringLiteral("/dev"));
        QVERIFY(devices.isValid());
        // The default folders and the identity of this process, so the result depends on the
        // machine; what follows compares the survey with the resolver instead of with fixed text.
        const Survey survey = surveyPorts(SystemFiles{}, Identity::ofThisProcess());
        const SystemPortResolver resolver;
        for (const PortReport &port : survey.ports)
            QCOMPARE(port.device, resolver.devicePath(QStringLiteral("COM%1").arg(port.com)).value_or("(none)"));
        // One number past the survey's last resolves exactly when ports are left over. With 14
        // ports, 12 are in the survey and the resolver still answers COM13; with 5, COM6 names
        // nothing.
        QCOMPARE(resolver.devicePath(QStringLiteral("COM%1").arg(survey.ports.size() + 1)).has_value(),
                 !survey.beyondReach.isEmpty());

        QStringList serialNames;
        for (const ListedPort &port : resolver.listedPorts())
            serialNames << port.name;
        // Catches a serial node that was opened although neither the resolver nor the survey lists
        // it.
        static const QRegularExpression serialPattern(QStringLiteral("^tty(S|USB|ACM|AMA|XRUSB|MFD|O)\\d+$"));
        QStringList opened;
        for (const QString &name : devices.touched())
            if (serialNames.contains(name) || serialPattern.match(name).hasMatch())
                opened << name;
        QCOMPARE(opened, QStringList());
    }

    // The program on this machine: the same numbering as the console's,
    // plain text for a pipe, and not one serial device opened.
    void programOnThisMachine()
    {
        SKIP_UNDER_EMULATOR("qemu-user 7.2 refuses the clone Qt starts a child process with");
        OpenWatch devices(QStringLiteral("/dev"));
        QVERIFY(devices.isValid());
        QProcess program;
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // A terminal type with colours is set and the variable that forbids them removed, so the
        // pipe is the one reason left to write plain text.
        environment.insert("TERM", "xterm-256color");
        environment.remove("NO_COLOR");
        program.setProcessEnvironment(environment);
        program.start(CORVANTI_PORTS, {"--json"});
        QVERIFY(program.waitForFinished(60000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        const QJsonArray ports = QJsonDocument::fromJson(program.readAllStandardOutput()).array();
        // The exit status tells whether a port was found, so on a machine without any the program
        // has to end with 1 and an empty array.
        QCOMPARE(program.exitCode(), ports.isEmpty() ? 1 : 0);

        const SystemPortResolver resolver;
        QStringList serialNames;
        for (const ListedPort &port : resolver.listedPorts())
            serialNames << port.name;
        // COM numbers begin at 1 and the array at 0, so COM1 is ports[0].
        for (int number = 1; number <= ports.size(); ++number)
            QCOMPARE(ports[number - 1].toObject()["device"].toString(),
                     resolver.devicePath(QStringLiteral("COM%1").arg(number)).value_or("(none)"));

        // The same QProcess is used again once its first run has ended, and it keeps the
        // environment set above.
        program.start(CORVANTI_PORTS, {});
        QVERIFY(program.waitForFinished(60000));
        const QByteArray plain = program.readAllStandardOutput();
        QCOMPARE(program.exitCode(), ports.isEmpty() ? 1 : 0);
        QVERIFY2(!plain.contains('\x1b'), plain.constData());
        // Each port has one line that begins with COM, while links and findings are indented. The
        // search for a newline in front misses the first line, which is added separately.
        QCOMPARE(plain.count("\nCOM") + (plain.startsWith("COM") ? 1 : 0), ports.size());

        static const QRegularExpression serialPattern(QStringLiteral("^tty(S|USB|ACM|AMA|XRUSB|MFD|O)\\d+$"));
        QStringList opened;
        // The watch has run since before the first start, so this covers the JSON run, the plain
        // run and the resolver's calls together.
        for (const QString &name : devices.touched())
            if (serialNames.contains(name) || serialPattern.match(name).hasMatch())
                opened << name;
        QCOMPARE(opened, QStringList());
    }

    void commandLine_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("shows"); // on its standard output or error, line by line
        // Named as the manual page names it, whatever path started it, with
        // every exit status the page gives.
        QTest::newRow("help") << QStringList{"--help"} << 0
                              << QStringList{"Usage: corvanti-ports [options]", "  --json",
                                             "  0  At least one port was found.", "  1  No port was found.",
                                             "  2  The command line was wrong, or the output could not be written."};
        // Qt's command line parser can bring this option along with --help; here it has to be
        // refused like any unknown one.
        QTest::newRow("an option the help does not list") << QStringList{"--help-all"} << 2
                                                          << QStringList{"corvanti-ports: Unknown option 'help-all'."};
        QTest::newRow("version") << QStringList{"--version"} << 0 << QStringList{"corvanti-ports 1.0.0.0"};
        QTest::newRow("unknown option") << QStringList{"--colour"} << 2
                                        << QStringList{"corvanti-ports: Unknown option 'colour'.",
                                                       "Try 'corvanti-ports --help'."};
        // Naming a port does not narrow the listing: any argument is an error with status 2, not a
        // quiet full report.
        QTest::newRow("an argument") << QStringList{"COM1"} << 2
                                     << QStringList{"corvanti-ports: takes no arguments", "Try 'corvanti-ports --help'."};
    }

    void commandLine()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QStringList, shows);
        SKIP_UNDER_EMULATOR("qemu-user 7.2 refuses the clone Qt starts a child process with");
        QProcess program;
        // Help and version are wanted on the standard output and complaints on the error output;
        // merging them lets one column of expected lines serve both.
        program.setProcessChannelMode(QProcess::MergedChannels);
        program.start(CORVANTI_PORTS, arguments);
        QVERIFY(program.waitForFinished(60000));
        QCOMPARE(program.exitCode(), status);
        const QString output = QString::fromUtf8(program.readAll());
        const QStringList lines = output.split(QLatin1Char('\n'));
        // A line has to match whole, except for an option of the help, which need only begin one:
        // "  --json" is followed by its description on the same line.
        for (const QString &line : shows)
            QVERIFY2(lines.contains(line) || (line.startsWith("  --") && output.contains("\n" + line)),
                     qPrintable(QStringLiteral("no line \"%1\" in:\n%2").arg(line, output)));
    }
};

QTEST_GUILESS_MAIN(PortsTest)
#include "tst_ports.moc"
