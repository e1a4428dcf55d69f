// Everything here is read from files and links: sysfs attributes, directory
// entries, lock files, /proc. A serial device is never opened, not even to
// ask it something, because opening a tty raises its DTR and RTS lines.
#include "ports/portsurvey.h"

#include "serial/devicelock_unix.h"
#include "serial/portresolver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString readAttribute(const QString &folder, const QString &name)
{
    QFile file(QDir(folder).filePath(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.read(4096)).trimmed();
}

// The UART names the kernel's 8250 driver gives its port types
// (/sys/class/tty/ttyS0/type holds the number).
QString uartName(const QString &type)
{
    static const QStringList names = {
        {},         QStringLiteral("8250"),      QStringLiteral("16450"),    QStringLiteral("16550"),
        QStringLiteral("16550A"),   QStringLiteral("Cirrus"),    QStringLiteral("ST16650"),
        QStringLiteral("ST16650V2"), QStringLiteral("TI16750"),  QStringLiteral("Startech"),
        QStringLiteral("16C950/954"), QStringLiteral("ST16654"), QStringLiteral("XR16850"),
        QStringLiteral("RSA"),      QStringLiteral("NS16550A"),
    };
    bool ok = false;
    const int number = type.toInt(&ok);
    if (!ok || number <= 0)
        return {};
    return number < names.size() ? names[number] : QStringLiteral("type %1").arg(number);
}

// The USB device a tty hangs from: the nearest folder above its device that
// has the USB descriptor's ids.
std::optional<UsbDetails> usbDeviceAbove(const QString &deviceFolder)
{
    QString folder = QFileInfo(deviceFolder).canonicalFilePath();
    for (int depth = 0; depth < 4 && !folder.isEmpty(); ++depth) {
        if (QFileInfo::exists(QDir(folder).filePath(QStringLiteral("idVendor")))) {
            return UsbDetails{readAttribute(folder, QStringLiteral("idVendor")),
                              readAttribute(folder, QStringLiteral("idProduct")),
                              readAttribute(folder, QStringLiteral("manufacturer")),
                              readAttribute(folder, QStringLiteral("product")),
                              readAttribute(folder, QStringLiteral("serial"))};
        }
        const QString parent = QFileInfo(folder).path();
        if (parent == folder)
            break;
        folder = parent;
    }
    return std::nullopt;
}

// "FTDI FT232R USB UART, serial A12345 (0403:6001)"; a product that already
// names its maker ("Arduino Uno" by "Arduino (www.arduino.cc)") stands alone.
QString usbDescription(const UsbDetails &usb)
{
    const QString maker = usb.manufacturer;
    const QString firstWord = maker.section(QLatin1Char(' '), 0, 0);
    QString text;
    if (usb.product.isEmpty())
        text = maker.isEmpty() ? QStringLiteral("USB device") : maker;
    else if (maker.isEmpty() || (!firstWord.isEmpty() && usb.product.startsWith(firstWord, Qt::CaseInsensitive)))
        text = usb.product;
    else
        text = maker + QLatin1Char(' ') + usb.product;
    if (!usb.serial.isEmpty())
        text += QStringLiteral(", serial ") + usb.serial;
    return text + QStringLiteral(" (%1:%2)").arg(usb.vendorId, usb.productId);
}

bool startsWithKind(const QString &name, QLatin1String kind)
{
    return name.startsWith(kind) && name.size() > kind.size() && name[kind.size()].isDigit();
}

// The group file's entries: name, gid and members.
struct GroupEntry
{
    QString name;
    uint gid;
    QStringList members;
};

QList<GroupEntry> readGroupFile(const QString &path)
{
    QList<GroupEntry> groups;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return groups;
    while (!file.atEnd()) {
        const QStringList fields = QString::fromUtf8(file.readLine()).trimmed().split(QLatin1Char(':'));
        bool ok = false;
        const uint gid = fields.value(2).toUInt(&ok);
        if (fields.size() < 4 || !ok)
            continue;
        groups.append({fields[0], gid, fields[3].split(QLatin1Char(','), Qt::SkipEmptyParts)});
    }
    return groups;
}

QString modeText(mode_t mode)
{
    QString text = S_ISCHR(mode) ? QStringLiteral("c") : QStringLiteral("-");
    const char *letters = "rwxrwxrwx";
    for (int bit = 0; bit < 9; ++bit)
        text += (mode & (0400 >> bit)) ? QLatin1Char(letters[bit]) : QLatin1Char('-');
    return text;
}

// Why the node's mode keeps `user` from opening it for reading and writing,
// as the console does; nothing when it lets them.
std::optional<Finding> permissionFinding(const QString &node, const struct stat &status, const Identity &user,
                                         const QList<GroupEntry> &groupFile)
{
    if (user.uid == 0)
        return std::nullopt;
    const bool inGroup = user.groups.contains(uint(status.st_gid));
    mode_t bits;
    if (uint(status.st_uid) == user.uid)
        bits = (status.st_mode >> 6) & 7;
    else if (inGroup)
        bits = (status.st_mode >> 3) & 7;
    else
        bits = status.st_mode & 7;
    if ((bits & 6) == 6)
        return std::nullopt;

    QString group = QString::number(status.st_gid);
    bool listed = false;
    for (const GroupEntry &entry : groupFile) {
        if (entry.gid == uint(status.st_gid)) {
            group = entry.name;
            listed = entry.members.contains(user.name);
            break;
        }
    }
    const bool groupMayOpen = ((status.st_mode >> 3) & 6) == 6;
    if (groupMayOpen && !inGroup && listed)
        return Finding{Finding::Kind::NotLoggedInAgain,
                       QStringLiteral("%1 was added to group %2 but this session started before: log out and in "
                                      "again (a new terminal is not enough)")
                           .arg(user.name, group)};
    if (groupMayOpen && !inGroup)
        return Finding{Finding::Kind::NotInGroup,
                       QStringLiteral("only root and group %1 may open it: sudo usermod -aG %1 %2, then log in again")
                           .arg(group, user.name)};
    return Finding{Finding::Kind::Permission,
                   QStringLiteral("%1 may not open %2 (mode %3, group %4)")
                       .arg(user.name.isEmpty() ? QStringLiteral("uid %1").arg(user.uid) : user.name, node,
                            modeText(status.st_mode), group)};
}

// One pass over /proc: each process's name, and which ones hold a file
// open, where this user may look at their descriptors.
struct Processes
{
    QHash<qint64, QString> names;
    QHash<QString, QList<qint64>> openers; // link target -> pids

    explicit Processes(const QString &procFolder)
    {
        const QDir proc(procFolder);
        const QStringList entries = proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &entry : entries) {
            bool ok = false;
            const qint64 pid = entry.toLongLong(&ok);
            if (!ok || pid <= 0)
                continue;
            const QString folder = proc.filePath(entry);
            names.insert(pid, readAttribute(folder, QStringLiteral("comm")));
            const QDir fds(QDir(folder).filePath(QStringLiteral("fd")));
            // Other users' descriptors cannot be listed: skipped.
            for (const QString &fd : fds.entryList(QDir::System | QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
                char target[4096];
                const ssize_t n = ::readlink(QFile::encodeName(fds.filePath(fd)).constData(), target, sizeof target);
                if (n > 0)
                    openers[QFile::decodeName(QByteArray(target, int(n)))].append(pid);
            }
        }
    }

    bool runs(const QString &name) const
    {
        for (const QString &running : names)
            if (running == name)
                return true;
        return false;
    }
};

// Whether udev tells ModemManager to leave the device alone
// (ENV{ID_MM_DEVICE_IGNORE}="1" in a rule), from udev's database entry for
// the device number sysfs gives.
bool modemManagerIgnores(const QString &udevDataFolder, const QString &deviceNumber)
{
    if (deviceNumber.isEmpty())
        return false;
    QFile entry(QDir(udevDataFolder).filePath(QStringLiteral("c") + deviceNumber));
    if (!entry.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    while (!entry.atEnd())
        if (entry.readLine().trimmed() == "E:ID_MM_DEVICE_IGNORE=1")
            return true;
    return false;
}

// The links udev makes that lead to `node`: /dev/serial/by-id/...,
// /dev/serial/by-path/..., and /dev/serial0 and the like.
QStringList linksTo(const QString &deviceFolder, const QString &node)
{
    QStringList links;
    const QString target = QFileInfo(node).canonicalFilePath();
    if (target.isEmpty())
        return links;
    const QDir devices(deviceFolder);
    const auto add = [&](const QDir &folder, const QStringList &patterns) {
        for (const QString &name : folder.entryList(patterns, QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
            const QString link = folder.filePath(name);
            if (QFileInfo(link).isSymLink() && QFileInfo(link).canonicalFilePath() == target)
                links.append(link);
        }
    };
    add(QDir(devices.filePath(QStringLiteral("serial/by-id"))), {});
    add(QDir(devices.filePath(QStringLiteral("serial/by-path"))), {});
    add(devices, {QStringLiteral("serial*")});
    return links;
}

// What a lock file the console would refuse on says, for this port's lines.
QString heldLockText(const DeviceLock::LockFile &lock, const QString &holder)
{
    const QString who = holder.isEmpty() ? QStringLiteral("a process") : holder;
    switch (lock.verdict) {
    case DeviceLock::Verdict::HeldByPid:
        return QStringLiteral("in use by %1 (pid %2), lock file %3").arg(who).arg(lock.pid).arg(lock.path);
    case DeviceLock::Verdict::HeldByFlock:
        return lock.pid > 0 ? QStringLiteral("in use: lock file %1 is held (flock), naming pid %2").arg(lock.path).arg(lock.pid)
                            : QStringLiteral("in use: lock file %1 is held (flock)").arg(lock.path);
    case DeviceLock::Verdict::BeingWritten:
        return QStringLiteral("lock file %1 names no process yet: a program is taking the port now, or left it "
                              "there within the last %2 s")
            .arg(lock.path)
            .arg(DeviceLock::youngSeconds);
    case DeviceLock::Verdict::NotRegular:
        return QStringLiteral("lock file %1 is not a regular file: the console takes the port for in use until "
                              "it is removed")
            .arg(lock.path);
    case DeviceLock::Verdict::Unreadable:
        return QStringLiteral("lock file %1 cannot be read: the console takes the port for in use").arg(lock.path);
    case DeviceLock::Verdict::Stale:
        break;
    }
    return {};
}

void addHolder(QList<Holder> &holders, const Holder &holder)
{
    for (Holder &known : holders) {
        if (known.pid == holder.pid) {
            if (known.lockFile.isEmpty())
                known.lockFile = holder.lockFile;
            return;
        }
    }
    holders.append(holder);
}

// The kernel driver of a tty's device. Since Linux 6.4 a UART's device is
// a port of the serial core's own bus, whose driver says nothing: the
// controller's above it does.
QString driverAbove(const QString &device)
{
    QString folder = QFileInfo(device).canonicalFilePath();
    for (int depth = 0; depth < 3 && !folder.isEmpty(); ++depth) {
        const QString driver = QFileInfo(QDir(folder).filePath(QStringLiteral("driver"))).symLinkTarget();
        if (!driver.isEmpty() && !driver.contains(QLatin1String("/serial-base/")))
            return QFileInfo(driver).fileName();
        folder = QFileInfo(folder).path();
    }
    return {};
}

// What the lock files and /proc say of `node`: its holders, and the findings
// the console would refuse on (or take over, for a stale lock).
void addUse(QList<Holder> &holders, QList<Finding> &findings, const QString &node, const Processes &processes,
            const QStringList &lockFolders, const QString &deviceFolder)
{
    // The console's own look at the lock files, under the node's name and
    // each link's: what it would refuse on is what stands in the way.
    for (const DeviceLock::LockFile &lock : DeviceLock::lockFiles(node, lockFolders, deviceFolder)) {
        const QString holder = lock.pid > 0 ? processes.names.value(lock.pid) : QString();
        if (!lock.held()) {
            findings.append({Finding::Kind::StaleLock,
                             lock.pid > 0 ? QStringLiteral("stale lock file %1 (pid %2 has ended): the "
                                                           "console takes it over")
                                                .arg(lock.path)
                                                .arg(lock.pid)
                                          : QStringLiteral("stale lock file %1 (it names no process): the "
                                                           "console takes it over")
                                                .arg(lock.path)});
            continue;
        }
        const bool byProcess = lock.verdict == DeviceLock::Verdict::HeldByPid
                            || lock.verdict == DeviceLock::Verdict::HeldByFlock;
        if (byProcess && lock.pid > 0)
            addHolder(holders, {lock.pid, holder, lock.path});
        findings.append({byProcess ? Finding::Kind::InUse : Finding::Kind::Lock, heldLockText(lock, holder)});
    }

    // A process with the node open: minicom without lock files, a getty.
    const QString canonical = QFileInfo(node).canonicalFilePath();
    QList<qint64> openers = processes.openers.value(node);
    if (!canonical.isEmpty() && canonical != node)
        openers += processes.openers.value(canonical);
    for (const qint64 pid : openers) {
        const bool known = std::any_of(holders.cbegin(), holders.cend(),
                                       [pid](const Holder &holder) { return holder.pid == pid; });
        if (known)
            continue;
        const QString holder = processes.names.value(pid);
        addHolder(holders, {pid, holder, {}});
        findings.append({Finding::Kind::InUse, QStringLiteral("open in %1 (pid %2)")
                                                   .arg(holder.isEmpty() ? QStringLiteral("a process") : holder)
                                                   .arg(pid)});
    }
}

void describe(PortReport &port, const QString &ttyFolder)
{
    const QString device = QDir(ttyFolder).filePath(QStringLiteral("device"));
    port.driver = driverAbove(device);
    port.usb = usbDeviceAbove(device);
    if (startsWithKind(port.name, QLatin1String("ttyS")) && !port.usb) {
        port.kind = QStringLiteral("uart");
        port.uartType = uartName(readAttribute(ttyFolder, QStringLiteral("type")));
        port.description = QStringLiteral("built-in serial port");
        if (!port.uartType.isEmpty())
            port.description += QStringLiteral(" (%1)").arg(port.uartType);
    } else if (port.usb) {
        port.kind = startsWithKind(port.name, QLatin1String("ttyUSB"))   ? QStringLiteral("usb-serial")
                  : startsWithKind(port.name, QLatin1String("ttyACM")) ? QStringLiteral("usb-cdc")
                                                                        : QStringLiteral("usb");
        port.description = usbDescription(*port.usb);
    } else {
        port.kind = QStringLiteral("other");
        port.description = QStringLiteral("serial port");
        if (!port.driver.isEmpty())
            port.description += QStringLiteral(" (%1)").arg(port.driver);
    }
}

} // namespace

QString findingName(Finding::Kind kind)
{
    switch (kind) {
    case Finding::Kind::NoNode: return QStringLiteral("no-node");
    case Finding::Kind::Permission: return QStringLiteral("permission");
    case Finding::Kind::NotInGroup: return QStringLiteral("not-in-group");
    case Finding::Kind::NotLoggedInAgain: return QStringLiteral("not-logged-in-again");
    case Finding::Kind::InUse: return QStringLiteral("in-use");
    case Finding::Kind::Lock: return QStringLiteral("lock");
    case Finding::Kind::ModemManager: return QStringLiteral("modemmanager");
    case Finding::Kind::StaleLock: return QStringLiteral("stale-lock");
    }
    return {};
}

Identity Identity::ofThisProcess()
{
    Identity user;
    user.uid = ::getuid();
    if (const passwd *entry = ::getpwuid(::getuid()))
        user.name = QString::fromLocal8Bit(entry->pw_name);
    user.groups.append(::getgid());
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
        QList<gid_t> groups(count);
        const int got = ::getgroups(count, groups.data());
        for (int i = 0; i < got; ++i)
            if (!user.groups.contains(groups[i]))
                user.groups.append(groups[i]);
    }
    return user;
}

Survey surveyPorts(const SystemFiles &files, const Identity &user)
{
    Survey survey;
    const SystemPortResolver resolver(files.ttyClassFolder, files.deviceFolder);
    const QList<ListedPort> listed = resolver.listedPorts();
    QHash<QString, QString> names; // node -> tty name
    for (const ListedPort &port : listed) {
        if (port.legacy)
            survey.spareUarts.append(port.name);
        names.insert(port.systemLocation, port.name);
    }
    std::sort(survey.spareUarts.begin(), survey.spareUarts.end(), [](const QString &a, const QString &b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    const QStringList numbered = numberedPorts(listed);
    if (numbered.isEmpty())
        return survey;

    const Processes processes(files.procFolder);
    const QList<GroupEntry> groupFile = readGroupFile(files.groupFile);
    const bool modemManager = processes.runs(QStringLiteral("ModemManager"));
    const QStringList lockFolders = files.lockFolders.isEmpty() ? DeviceLock::systemFolders() : files.lockFolders;

    for (int index = 0; index < numbered.size(); ++index) {
        const QString node = numbered[index];
        if (index >= kLastComPort) {
            survey.beyondReach.append(node);
            continue;
        }
        PortReport port;
        port.com = index + 1;
        port.device = node;
        port.name = names.value(node);
        const QString ttyFolder = QDir(files.ttyClassFolder).filePath(port.name);
        describe(port, ttyFolder);
        port.links = linksTo(files.deviceFolder, node);

        struct stat status {};
        if (::stat(QFile::encodeName(node).constData(), &status) != 0) {
            port.findings.append({Finding::Kind::NoNode,
                                  QStringLiteral("the system lists it, but %1 is not there (yet)").arg(node)});
        } else if (const std::optional<Finding> denied = permissionFinding(node, status, user, groupFile)) {
            port.findings.append(*denied);
        }

        addUse(port.holders, port.findings, node, processes, lockFolders, files.deviceFolder);

        if (port.kind == QLatin1String("usb-cdc") && modemManager
            && !modemManagerIgnores(files.udevDataFolder, readAttribute(ttyFolder, QStringLiteral("dev"))))
            port.findings.append({Finding::Kind::ModemManager,
                                  QStringLiteral("ModemManager is running and may probe it for a few seconds after "
                                                 "it appears: see man corvanti-ports")});
        survey.ports.append(port);
    }
    return survey;
}

PortUse portUse(const QString &node, const SystemFiles &files)
{
    const Processes processes(files.procFolder);
    const QStringList lockFolders = files.lockFolders.isEmpty() ? DeviceLock::systemFolders() : files.lockFolders;
    PortUse use;
    addUse(use.holders, use.findings, node, processes, lockFolders, files.deviceFolder);
    use.findings.removeIf([](const Finding &finding) { return finding.isNote(); });
    return use;
}

QStringList devicesWithUsbSerial(const QString &serial, const SystemFiles &files)
{
    const SystemPortResolver resolver(files.ttyClassFolder, files.deviceFolder);
    QList<ListedPort> matching;
    for (const ListedPort &port : resolver.listedPorts()) {
        const QString device = QDir(QDir(files.ttyClassFolder).filePath(port.name)).filePath(QStringLiteral("device"));
        const std::optional<UsbDetails> usb = usbDeviceAbove(device);
        if (usb && !serial.isEmpty() && usb->serial == serial)
            matching.append(port);
    }
    return numberedPorts(matching);
}
