// Everything here is read from files and links: sysfs attributes, directory
// entries, lock files, /proc. A serial device is never opened, not even to
// ask it something, because opening a tty raises its DTR and RTS lines.
#include "ports/portsurvey.h"

#include "console/terminaltext.h"
#include "ports/readers.h"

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

// A bounded read: sysfs and /proc files are small, a file in their place
// need not be.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A file that is missing or may not be read gives the same empty result as an empty one, so
    // callers treat all three as "no value".
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(4096);
}

QByteArray readAttribute(const QString &folder, const QString &name)
{
    return readers::attributeValue(readFile(QDir(folder).filePath(name)));
}

// The USB device a tty hangs from: the nearest folder above its device that
// has the USB descriptor's ids.
std::optional<UsbDetails> usbDeviceAbove(const QString &deviceFolder)
{
    // `device` is a link, so it is resolved first: the climb has to go through the real device
    // tree, not up the tty's class folder. A missing link resolves to an empty path, and the loop
    // does not run.
    QString folder = QFileInfo(deviceFolder).canonicalFilePath();
    // Looks at the folder itself and at most three above it. From .../1-1/1-1:1.0/ttyUSB0 the ids
    // at 1-1 are found on the third look.
    for (int depth = 0; depth < 4 && !folder.isEmpty(); ++depth) {
        if (QFileInfo::exists(QDir(folder).filePath(QStringLiteral("idVendor")))) {
            return UsbDetails{readAttribute(folder, QStringLiteral("idVendor")),
                              readAttribute(folder, QStringLiteral("idProduct")),
                              readAttribute(folder, QStringLiteral("manufacturer")),
                              readAttribute(folder, QStringLiteral("product")),
                              readAttribute(folder, QStringLiteral("serial"))};
        }
        const QString parent = QFileInfo(folder).path();
        // The root is its own parent, so there is nothing further to climb.
        if (parent == folder)
            break;
        folder = parent;
    }
    return std::nullopt;
}

// "FTDI FT232R USB UART, serial A12345 (0403:6001)"; a product that already
// names its maker ("Arduino Uno" by "Arduino (www.arduino.cc)") stands alone.
Message usbDescription(const UsbDetails &usb)
{
    const QByteArray &maker = usb.manufacturer;
    // Decoded for the comparison alone; the message gets the raw bytes. A maker that begins with a
    // space has an empty first word, which every product would start with, hence the isEmpty()
    // test below.
    const QString firstWord = terminaltext::decoded(maker).section(QLatin1Char(' '), 0, 0);
    Message text;
    if (usb.product.isEmpty())
        text = maker.isEmpty() ? Message("USB device") : Message::format(QStringLiteral("%1"), {Outside(maker)});
    else if (maker.isEmpty()
             || (!firstWord.isEmpty() && terminaltext::decoded(usb.product).startsWith(firstWord, Qt::CaseInsensitive)))
        text = Message::format(QStringLiteral("%1"), {Outside(usb.product)});
    else
        text = Message::format(QStringLiteral("%1 %2"), {Outside(maker), Outside(usb.product)});
    if (!usb.serial.isEmpty())
        text += Message::format(QStringLiteral(", serial %1"), {Outside(usb.serial)});
    // The ids come last in every case, so a device without any names still reads "USB device
    // (0403:6001)".
    return text += Message::format(QStringLiteral(" (%1:%2)"), {Outside(usb.vendorId), Outside(usb.productId)});
}

bool startsWithKind(const QString &name, QLatin1String kind)
{
    // The digit keeps longer driver names apart: "ttyS0" is of kind ttyS, "ttySAC0" and a bare
    // "ttyS" are not.
    return name.startsWith(kind) && name.size() > kind.size() && name[kind.size()].isDigit();
}

QList<readers::GroupEntry> readGroupFile(const QString &path)
{
    // The whole file: it is the system's, not a stranger's.
    QFile file(path);
    // Without a readable group file the list is empty, and permissionFinding() falls back on the
    // group's number.
    return file.open(QIODevice::ReadOnly) ? readers::groupEntries(file.readAll()) : QList<readers::GroupEntry>();
}

QString modeText(mode_t mode)
{
    // Just character devices get a letter of their own; any other type shows as "-".
    QString text = S_ISCHR(mode) ? QStringLiteral("c") : QStringLiteral("-");
    const char *letters = "rwxrwxrwx";
    // 0400 moves right from the owner's read bit to the others' execute bit: a character device
    // with mode 0660 gives "crw-rw----".
    for (int bit = 0; bit < 9; ++bit)
        text += (mode & (0400 >> bit)) ? QLatin1Char(letters[bit]) : QLatin1Char('-');
    return text;
}

// Why the node's mode keeps `user` from opening it for reading and writing,
// as the console does; nothing when it lets them.
std::optional<Finding> permissionFinding(const QString &node, const struct stat &status, const Identity &user,
                                         const QList<readers::GroupEntry> &groupFile)
{
    // The mode bits do not keep root from reading or writing.
    if (user.uid == 0)
        return std::nullopt;
    const bool inGroup = user.groups.contains(uint(status.st_gid));
    // One class decides alone, the first that fits of owner, group and others, as in the kernel.
    // The rights are not added up: an owner with mode 0060 is refused even as a member of the
    // group.
    mode_t bits;
    if (uint(status.st_uid) == user.uid)
        bits = (status.st_mode >> 6) & 7;
    else if (inGroup)
        bits = (status.st_mode >> 3) & 7;
    else
        bits = status.st_mode & 7;
    // 6 is read (4) plus write (2), and both are needed: a group member facing mode 0640 has 4 and
    // is refused.
    if ((bits & 6) == 6)
        return std::nullopt;

    // The number stands in for the name unless the group file has an entry for it.
    Message::Piece group = QString::number(status.st_gid);
    bool listed = false;
    for (const readers::GroupEntry &entry : groupFile) {
        if (entry.gid == uint(status.st_gid)) {
            group = Outside(entry.name);
            // The group file says who belongs to the group now, user.groups what this session was
            // given at login. Listed in the one but absent from the other means that the
            // membership came later.
            listed = entry.members.contains(user.name);
            break;
        }
    }
    const Outside name(user.name);
    const bool groupMayOpen = ((status.st_mode >> 3) & 6) == 6;
    // Has to come before the next test, which would also match and advise joining a group the user
    // is already in.
    if (groupMayOpen && !inGroup && listed)
        return Finding{Finding::Kind::NotLoggedInAgain,
                       Message::format(QStringLiteral("%1 was added to group %2 but this session started before: log "
                                                      "out and in again (a new terminal is not enough)"),
                                       {name, group})};
    // Both pieces of advice need groupMayOpen: with mode 0600, joining the group would change
    // nothing, and the plain permission finding below is given instead.
    if (groupMayOpen && !inGroup)
        return Finding{Finding::Kind::NotInGroup,
                       Message::format(QStringLiteral("only root and group %1 may open it: sudo usermod -aG %1 %2, "
                                                      "then log in again"),
                                       {group, name})};
    // A uid without a passwd entry has no name, so the number is shown.
    const Message::Piece who = user.name.isEmpty() ? Message::Piece(QStringLiteral("uid %1").arg(user.uid)) : name;
    return Finding{Finding::Kind::Permission,
                   Message::format(QStringLiteral("%1 may not open %2 (mode %3, group %4)"),
                                   {who, Outside(node), modeText(status.st_mode), group})};
}

// One pass over /proc: each process's name, and which ones hold a file
// open, where this user may look at their descriptors.
struct Processes
{
    // Filled for each process found, even where its descriptors cannot be listed, so a pid taken
    // from a lock file can still be given a name.
    QHash<qint64, QByteArray> names;
    // A process with the same file open twice is listed twice; addUse() drops the repeat.
    QHash<QString, QList<qint64>> openers; // link target -> pids

    explicit Processes(const QString &procFolder)
    {
        // A snapshot: a process may end during the pass, and what can no longer be read is then
        // empty or skipped. surveyPorts() makes one and uses it for all its ports.
        const QDir proc(procFolder);
        const QStringList entries = proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString &entry : entries) {
            bool ok = false;
            const qint64 pid = entry.toLongLong(&ok);
            // /proc also has folders such as "sys"; those that are processes have a number for a
            // name.
            if (!ok || pid <= 0)
                continue;
            const QString folder = proc.filePath(entry);
            names.insert(pid, readers::processName(readFile(QDir(folder).filePath(QStringLiteral("comm")))));
            // The descriptors are links. QDir::System below brings in those that lead to device
            // files, which QDir::Files alone leaves out, and a tty is one.
            const QDir fds(QDir(folder).filePath(QStringLiteral("fd")));
            // Other users' descriptors cannot be listed: skipped.
            for (const QString &fd : fds.entryList(QDir::System | QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
                char target[4096];
                // readlink() reads the link without opening what it leads to. It adds no
                // terminating zero, so `n` is the only mark of where the target ends.
                const ssize_t n = ::readlink(QFile::encodeName(fds.filePath(fd)).constData(), target, sizeof target);
                if (n > 0)
                    openers[QFile::decodeName(QByteArray(target, int(n)))].append(pid);
            }
        }
    }

    bool runs(QByteArrayView name) const
    {
        // An exact match on the name in comm, which the kernel cuts to 15 bytes: "ModemManager"
        // with its 12 fits, a longer name would have to be given cut.
        for (const QByteArray &running : names)
            if (running == name)
                return true;
        return false;
    }
};

// Whether udev tells ModemManager to leave the device alone, from udev's
// database entry for the device number sysfs gives.
bool modemManagerIgnores(const QString &udevDataFolder, const QByteArray &dev)
{
    const QByteArray number = readers::deviceNumber(dev);
    // Without a number there is no entry to look up, and the answer is that nothing tells
    // ModemManager to stay away.
    if (number.isEmpty())
        return false;
    // The entry for device number 188:0 is the file "c188:0". If it is missing, it reads as empty.
    return readers::ignoredByModemManager(
        readFile(QDir(udevDataFolder).filePath(QStringLiteral("c") + QString::fromLatin1(number))));
}

// The links udev makes that lead to `node`: /dev/serial/by-id/...,
// /dev/serial/by-path/..., and /dev/serial0 and the like.
QStringList linksTo(const QString &deviceFolder, const QString &node)
{
    QStringList links;
    // Both sides are compared fully resolved, so relative links and links to links match as well.
    const QString target = QFileInfo(node).canonicalFilePath();
    // Needed for more than speed: a dangling link also resolves to an empty path and would
    // otherwise match a node that is not there.
    if (target.isEmpty())
        return links;
    const QDir devices(deviceFolder);
    // Sorting by name gives the same order on each run. isSymLink() leaves out real nodes that
    // happen to match a pattern.
    const auto add = [&](const QDir &folder, const QStringList &patterns) {
        for (const QString &name : folder.entryList(patterns, QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
            const QString link = folder.filePath(name);
            if (QFileInfo(link).isSymLink() && QFileInfo(link).canonicalFilePath() == target)
                links.append(link);
        }
    };
    // The order of the calls is the order of the result: by-id, by-path, then the links directly
    // in the device folder.
    add(QDir(devices.filePath(QStringLiteral("serial/by-id"))), {});
    add(QDir(devices.filePath(QStringLiteral("serial/by-path"))), {});
    add(devices, {QStringLiteral("serial*")});
    return links;
}

// What a lock file the console would refuse on says, for this port's lines.
// Whether `user` may remove the file at `path`, as unlink() would judge:
// write and search permission on its folder and, where the folder has the
// sticky bit (as /run/lock has on most systems), owning the file or the
// folder.
bool mayRemove(const QString &path, const Identity &user)
{
    if (user.uid == 0)
        return true;
    // The folder goes through stat(), since it may itself be reached by a link; the file goes
    // through lstat(), since unlink() removes a link and not its target. If either call fails, the
    // answer is no.
    struct stat folder {};
    struct stat file {};
    if (::stat(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), &folder) != 0
        || ::lstat(QFile::encodeName(path).constData(), &file) != 0)
        return false;
    // The first class that fits decides alone here too, as in permissionFinding().
    const mode_t bits = uint(folder.st_uid) == user.uid           ? (folder.st_mode >> 6) & 7
                        : user.groups.contains(uint(folder.st_gid)) ? (folder.st_mode >> 3) & 7
                                                                    : folder.st_mode & 7;
    // 3 is write (2) plus search (1); removing a file needs both on the folder, and nothing on the
    // file itself.
    if ((bits & 3) != 3)
        return false;
    // In a folder of mode 1777 everyone passes the test above, yet another user's lock file may be
    // removed just by that user, the folder's owner or root.
    return !(folder.st_mode & S_ISVTX) || uint(file.st_uid) == user.uid || uint(folder.st_uid) == user.uid;
}

Message heldLockText(const DeviceLock::LockFile &lock, const QByteArray &holder)
{
    // The name is empty when no running process was found for the pid, or when the lock names
    // none.
    const Message::Piece who = holder.isEmpty() ? Message::Piece(QStringLiteral("a process")) : Outside(holder);
    const Outside path(lock.path);
    const QString pid = QString::number(lock.pid);
    switch (lock.verdict) {
    case DeviceLock::Verdict::HeldByPid:
        return Message::format(QStringLiteral("in use by %1 (pid %2), lock file %3"), {who, pid, path});
    case DeviceLock::Verdict::HeldByFlock:
        // An flock() is held whatever the file says inside, so the pid is mentioned only when
        // there is one.
        return lock.pid > 0
                 ? Message::format(QStringLiteral("in use: lock file %1 is held (flock), naming pid %2"), {path, pid})
                 : Message::format(QStringLiteral("in use: lock file %1 is held (flock)"), {path});
    case DeviceLock::Verdict::BeingWritten:
        return Message::format(QStringLiteral("lock file %1 names no process yet: a program is taking the port now, "
                                              "or left it there within the last %2 s"),
                               {path, QString::number(DeviceLock::youngSeconds)});
    case DeviceLock::Verdict::NotRegular:
        return Message::format(QStringLiteral("lock file %1 is not a regular file: the console takes the port for in "
                                              "use until it is removed"),
                               {path});
    case DeviceLock::Verdict::Unreadable:
        return Message::format(QStringLiteral("lock file %1 cannot be read: the console takes the port for in use"),
                               {path});
    // addUse() words stale locks itself and does not come here with one. The case is spelled out
    // so that the switch names each verdict without a default, which lets the compiler warn when a
    // new one is added.
    case DeviceLock::Verdict::Stale:
        break;
    }
    return {};
}

void addHolder(QList<Holder> &holders, const Holder &holder)
{
    for (Holder &known : holders) {
        // One entry per process: a second lock file of the same pid does not replace the first, it
        // just fills in a path that was empty.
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
    // At most three folders, starting with the device's own. The bound also ends the climb at the
    // root, whose parent is the root again.
    for (int depth = 0; depth < 3 && !folder.isEmpty(); ++depth) {
        const QString driver = QFileInfo(QDir(folder).filePath(QStringLiteral("driver"))).symLinkTarget();
        // A driver on the serial core's bus is passed over and the climb goes on. From a link to
        // .../drivers/serial8250 the last part, "serial8250", is the name.
        if (!driver.isEmpty() && !driver.contains(QLatin1String("/serial-base/")))
            return QFileInfo(driver).fileName();
        folder = QFileInfo(folder).path();
    }
    return {};
}

// What the lock files and /proc say of `node`: its holders, and the findings
// the console would refuse on (or notes, for a stale lock).
void addUse(QList<Holder> &holders, QList<Finding> &findings, const QString &node, const Processes &processes,
            const QStringList &lockFolders, const QString &deviceFolder, const Identity &user)
{
    // The console's own look at the lock files, under the node's name and
    // each link's: what it would refuse on is what stands in the way.
    for (const DeviceLock::LockFile &lock : DeviceLock::lockFiles(node, lockFolders, deviceFolder)) {
        const QByteArray holder = lock.pid > 0 ? processes.names.value(lock.pid) : QByteArray();
        // Stale locks are dealt with first and leave the loop early, so what follows may take the
        // lock as one that stands in the way.
        if (!lock.held()) {
            // The console removes a stale lock named after the node to
            // make its own, and one it may not remove it leaves as it
            // is; a stale lock named after a link it does not touch.
            const Outside path(lock.path);
            const Message::Piece ended = lock.pid > 0
                                           ? Message::Piece(QStringLiteral("pid %1 has ended").arg(lock.pid))
                                           : Message::Piece(QStringLiteral("it names no process"));
            const bool ofTheNode = lock.deviceName == QFileInfo(node).canonicalFilePath();
            const Message stale =
                !ofTheNode ? Message::format(QStringLiteral("stale lock file %1 (%2): the console leaves it as it "
                                                            "is and pays it no heed"),
                                             {path, ended})
                : mayRemove(lock.path, user)
                    ? Message::format(QStringLiteral("stale lock file %1 (%2): the console takes it over"),
                                      {path, ended})
                    : Message::format(QStringLiteral("stale lock file %1 (%2), which you may not remove: the "
                                                     "console leaves it and opens the port by flock() and the "
                                                     "terminal's exclusive mode alone"),
                                      {path, ended});
            findings.append({Finding::Kind::StaleLock, stale});
            continue;
        }
        // In use means that a process has the lock. The other verdicts (being written, not a
        // regular file, unreadable) are about the lock file itself and go under Lock.
        const bool byProcess = lock.verdict == DeviceLock::Verdict::HeldByPid
                            || lock.verdict == DeviceLock::Verdict::HeldByFlock;
        // A lock held by flock() that names no pid still gives a finding, but no holder.
        if (byProcess && lock.pid > 0)
            addHolder(holders, {lock.pid, holder, lock.path});
        findings.append({byProcess ? Finding::Kind::InUse : Finding::Kind::Lock, heldLockText(lock, holder)});
    }

    // A process with the node open: minicom without lock files, a getty.
    const QString canonical = QFileInfo(node).canonicalFilePath();
    // Looked up under the name given and, where that is a link, under the real path too. The
    // comparison keeps one path from being asked for twice.
    QList<qint64> openers = processes.openers.value(node);
    if (!canonical.isEmpty() && canonical != node)
        openers += processes.openers.value(canonical);
    for (const qint64 pid : openers) {
        // A process known from its lock file already has its finding; "open in" would report it a
        // second time. Locks therefore have to be read before the openers.
        const bool known = std::any_of(holders.cbegin(), holders.cend(),
                                       [pid](const Holder &holder) { return holder.pid == pid; });
        if (known)
            continue;
        const QByteArray holder = processes.names.value(pid);
        addHolder(holders, {pid, holder, {}});
        const Message::Piece who = holder.isEmpty() ? Message::Piece(QStringLiteral("a process")) : Outside(holder);
        findings.append({Finding::Kind::InUse, Message::format(QStringLiteral("open in %1 (pid %2)"),
                                                                    {who, QString::number(pid)})});
    }
}

void describe(PortReport &port, const QString &ttyFolder)
{
    const QString device = QDir(ttyFolder).filePath(QStringLiteral("device"));
    // Driver and USB details come first, because the branches below choose the kind and the
    // description by them.
    port.driver = driverAbove(device);
    port.usb = usbDeviceAbove(device);
    // The name alone does not decide: a ttyS port with a USB device above it is described as USB.
    if (startsWithKind(port.name, QLatin1String("ttyS")) && !port.usb) {
        port.kind = QStringLiteral("uart");
        port.uartType = readers::uartName(readAttribute(ttyFolder, QStringLiteral("type")));
        port.description = Message("built-in serial port");
        // The type comes from uartName() and joins as our own text, as in "built-in serial port
        // (16550A)". The driver's name further down is wrapped in Outside and gets escaped when
        // shown.
        if (!port.uartType.isEmpty())
            port.description += Message(QStringLiteral(" (%1)").arg(port.uartType));
    } else if (port.usb) {
        // ttyUSB0 is "usb-serial", ttyACM0 "usb-cdc", any other name "usb". surveyPorts() compares
        // with "usb-cdc" for the ModemManager note, and the JSON prints the kind, so a change here
        // reaches both.
        port.kind = startsWithKind(port.name, QLatin1String("ttyUSB"))   ? QStringLiteral("usb-serial")
                  : startsWithKind(port.name, QLatin1String("ttyACM")) ? QStringLiteral("usb-cdc")
                                                                        : QStringLiteral("usb");
        port.description = usbDescription(*port.usb);
    } else {
        port.kind = QStringLiteral("other");
        port.description = Message("serial port");
        if (!port.driver.isEmpty())
            port.description += Message::format(QStringLiteral(" (%1)"), {Outside(port.driver)});
    }
}

} // namespace

QString findingName(Finding::Kind kind)
{
    // These strings are the "kind" of each finding in the JSON, so renaming one breaks scripts
    // that look for it.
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
    // A uid without an entry leaves the name empty, which permissionFinding() allows for.
    if (const passwd *entry = ::getpwuid(::getuid()))
        user.name = entry->pw_name;
    // The primary group is put in by hand, because getgroups() need not report it; the test in the
    // loop keeps it from appearing twice.
    user.groups.append(::getgid());
    // A size of 0 asks just for the number of groups.
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
        QList<gid_t> groups(count);
        // The loop goes by what the second call returned, not by `count`; on failure that is -1
        // and nothing is added.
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
    // Shorter names first, then by letters, which puts ttyS4 before ttyS10. The report's "first
    // ... last" form depends on this order.
    std::sort(survey.spareUarts.begin(), survey.spareUarts.end(), [](const QString &a, const QString &b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    const QStringList numbered = numberedPorts(listed);
    // With nothing to number, the pass over /proc is saved; the spare entries found above are
    // still returned.
    if (numbered.isEmpty())
        return survey;

    const Processes processes(files.procFolder);
    const QList<readers::GroupEntry> groupFile = readGroupFile(files.groupFile);
    const bool modemManager = processes.runs("ModemManager");
    // An empty list stands for the system's own lock folders, not for no folders.
    const QStringList lockFolders = files.lockFolders.isEmpty() ? DeviceLock::systemFolders() : files.lockFolders;

    for (int index = 0; index < numbered.size(); ++index) {
        const QString node = numbered[index];
        // `index` counts from 0 and COM numbers from 1, so index kLastComPort is the first port
        // past the end. The loop goes on to collect all the ports beyond.
        if (index >= kLastComPort) {
            survey.beyondReach.append(node);
            continue;
        }
        PortReport port;
        port.com = index + 1;
        port.device = node;
        port.name = names.value(node);
        const QString ttyFolder = QDir(files.ttyClassFolder).filePath(port.name);
        // Has to run before the ModemManager test below, which goes by the kind set here.
        describe(port, ttyFolder);
        port.links = linksTo(files.deviceFolder, node);

        struct stat status {};
        // stat() asks about the node without opening it. Without a node there is no mode to judge,
        // so a port gets either this finding or one about permission.
        if (::stat(QFile::encodeName(node).constData(), &status) != 0) {
            port.findings.append({Finding::Kind::NoNode,
                                  Message::format(QStringLiteral("the system lists it, but %1 is not there (yet)"),
                                                  {Outside(node)})});
        } else if (const std::optional<Finding> denied = permissionFinding(node, status, user, groupFile)) {
            port.findings.append(*denied);
        }

        // Runs for a missing node as well, because a lock file under its name can exist without
        // it.
        addUse(port.holders, port.findings, node, processes, lockFolders, files.deviceFolder, user);

        // udev's entry is read last, and only for a CDC port while ModemManager runs.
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
    // A new pass over /proc for each call, so the answer is as of now, at the cost of that pass.
    const Processes processes(files.procFolder);
    const QStringList lockFolders = files.lockFolders.isEmpty() ? DeviceLock::systemFolders() : files.lockFolders;
    PortUse use;
    addUse(use.holders, use.findings, node, processes, lockFolders, files.deviceFolder, Identity::ofThisProcess());
    // Notes such as a stale lock do not keep the port from opening, so what is left is what stands
    // in the way. `holders` is not touched.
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
        // An empty serial matches nothing; without the test it would match every USB device that
        // reports none. The comparison is on exact bytes, with no regard to similar spellings.
        if (usb && !serial.isEmpty() && usb->serial == serial.toUtf8())
            matching.append(port);
    }
    // Several ports may hang from one USB device and share its serial, hence a list. It is put in
    // the console's order, but a position in it is not a COM number, since the other ports are
    // left out.
    return numberedPorts(matching);
}
