#pragma once

#include "ports/message.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// What corvanti-ports reads, and where. Every place is a parameter so that a
// whole machine can be laid out in a scratch folder.
struct SystemFiles
{
    QString ttyClassFolder = QStringLiteral("/sys/class/tty");
    QString deviceFolder = QStringLiteral("/dev");
    QStringList lockFolders;        // empty: the console's own (DeviceLock::systemFolders())
    QString procFolder = QStringLiteral("/proc");
    QString groupFile = QStringLiteral("/etc/group");
    QString udevDataFolder = QStringLiteral("/run/udev/data");
};

// Text read from a device, a process or a file (a QByteArray, a Message's
// outside pieces) keeps the bytes it was written with; file names (device,
// links, lock files, the driver's) are as Qt decodes them. The text report
// escapes all of these, the JSON carries them exact.

// The user a port must open for: the groups their processes have now, which
// lag behind the group file until they log in again.
struct Identity
{
    uint uid = 0;
    QByteArray name; // as the password database has it
    QList<uint> groups; // the primary group and the supplementary ones

    static Identity ofThisProcess();
};

// Something that keeps the port from opening for this user, or worth
// knowing before trying.
struct Finding
{
    enum class Kind {
        NoNode,            // sysfs lists it, the device node is missing
        Permission,        // the node's mode keeps this user out
        NotInGroup,        // the node's group may open it; the user is not in it
        NotLoggedInAgain,  // in the group file, not yet in this session
        InUse,             // a live lock file, or a process has it open
        Lock,              // a lock file the console takes for held: being made, not a file, unreadable
        ModemManager,      // running, and may probe a CDC device
        StaleLock,         // left by a process that has ended: taken over, or left as it is
    };
    Kind kind;
    Message message;

    // A note that the port opens all the same.
    bool isNote() const { return kind == Kind::StaleLock; }
};

// "no-node", "in-use", ... as --json names them.
QString findingName(Finding::Kind kind);

// A process that holds the port: through a lock file, an open descriptor, or both.
struct Holder
{
    qint64 pid = 0;
    QByteArray name;  // from /proc/PID/comm; empty when unknown
    QString lockFile; // empty: found through /proc/PID/fd alone
};

// The USB device's attributes as sysfs gives them: its descriptor's strings
// as the device wrote them (the kernel passes control characters on).
struct UsbDetails
{
    QByteArray vendorId;  // "0403"
    QByteArray productId; // "6001"
    QByteArray manufacturer;
    QByteArray product;
    QByteArray serial;
};

struct PortReport
{
    int com = 0;     // COMn
    QString name;    // "ttyUSB0"
    QString device;  // "/dev/ttyUSB0"
    QString kind;    // "uart", "usb-serial", "usb-cdc", "usb", "other"
    Message description;
    QString uartType; // built-in UARTs: "16550A"
    QString driver;   // the kernel driver: "ftdi_sio", "cdc_acm", "serial8250" (a link's name)
    std::optional<UsbDetails> usb;
    QStringList links; // /dev/serial/by-id/..., /dev/serial/by-path/...
    QList<Holder> holders;
    QList<Finding> findings;
};

struct Survey
{
    QList<PortReport> ports;       // COM1 to COM12, in the console's order
    QStringList spareUarts;        // ttyS entries with no UART: no number
    QStringList beyondReach;       // devices numbered past COM12
};

// The console's ports as this user would meet them. Reads sysfs, the device
// folder's entries and links, lock files, /proc and the group file; opens,
// probes and locks no device.
Survey surveyPorts(const SystemFiles &files, const Identity &user);

// Who holds `node` open or locked, as the survey names them, and the
// findings that say so (in-use and lock only). Reads the lock files and
// /proc; opens no device. For a program that was just refused the port.
struct PortUse
{
    QList<Holder> holders;
    QList<Finding> findings;
};
PortUse portUse(const QString &node, const SystemFiles &files);

// The nodes of the ports the system lists (numbered or not, past COM12 too)
// whose USB device has `serial` for its serial number, in numbering order.
QStringList devicesWithUsbSerial(const QString &serial, const SystemFiles &files);

// The highest COM number the console's list offers.
constexpr int kLastComPort = 12;
