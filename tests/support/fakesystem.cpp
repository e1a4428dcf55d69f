/*
 * Builds the tree one tty at a time. add() first works out the tty's own folder and the relative
 * target of its device link, then makes the folder, links and files from those two strings.
 * Failures come back as false; the constructor gathers them for isValid(), while a later add(),
 * write() or link() reports only by its return value.
 */
#include "fakesystem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

FakeSystem::FakeSystem(const QList<Tty> &ttys)
{
    QDir root(m_root.path());
    m_valid = m_root.isValid() && root.mkpath("sys/class/tty") && root.mkpath("dev")
           && root.mkpath("sys/devices/platform/hardware");
    for (const Tty &tty : ttys)
        m_valid = m_valid && add(tty);
}

bool FakeSystem::write(const QString &relative, const QByteArray &contents)
{
    QFile file(path(relative));
    // The folders come first because opening a QFile does not create them.
    return QDir(m_root.path()).mkpath(QFileInfo(relative).path()) && file.open(QIODevice::WriteOnly)
        && file.write(contents) == contents.size();
}

bool FakeSystem::link(const QString &relative, const QString &target)
{
    // A relative `target` is resolved from the link's own folder, not from the root. Fails if the
    // name is taken.
    return QDir(m_root.path()).mkpath(QFileInfo(relative).path()) && QFile::link(target, path(relative));
}

bool FakeSystem::add(const Tty &tty)
{
    QDir root(m_root.path());
    // Where the tty's own folder sits, and where its `device` link leads
    // from there.
    QString node;
    QString device;
    // `usb` decides first; hasDevice is not consulted when it is set.
    if (tty.usb) {
        // A USB device 1-N with its interface 1-N:1.0. A USB-serial adapter's
        // tty hangs from a port device of the interface, a CDC one's from the
        // interface itself.
        const QString usbDevice = QStringLiteral("sys/devices/pci0000:00/0000:00:14.0/usb1/1-%1").arg(++m_usbDevices);
        const QString interface = usbDevice + QStringLiteral("/1-%1:1.0").arg(m_usbDevices);
        const struct
        {
            const char *name;
            QByteArray value;
        } attributes[] = {{"idVendor", tty.usb->vendorId},   {"idProduct", tty.usb->productId},
                          {"manufacturer", tty.usb->manufacturer}, {"product", tty.usb->product},
                          {"serial", tty.usb->serial}};
        // An empty value leaves its file out altogether, instead of making an empty one.
        for (const auto &attribute : attributes)
            if (!attribute.value.isEmpty() && !write(usbDevice + '/' + attribute.name, attribute.value + '\n'))
                return false;
        if (tty.name.startsWith(QLatin1String("ttyACM"))) {
            node = interface + "/tty/" + tty.name;
            // Three steps up from 1-1:1.0/tty/ttyACM0 is 1-1, so the interface must be named
            // again.
            device = "../../../" + QFileInfo(interface).fileName();
        } else {
            node = interface + '/' + tty.name + "/tty/" + tty.name;
            device = "../../../" + tty.name;
        }
    } else if (tty.hasDevice) {
        // One platform device per driver, as a machine has.
        const QString hardware = tty.driver.isEmpty() ? QStringLiteral("hardware") : tty.driver + QStringLiteral(".0");
        node = "sys/devices/platform/" + hardware + "/tty/" + tty.name;
        device = "../../../" + hardware;
    } else {
        node = "sys/devices/virtual/tty/" + tty.name;
    }
    // For example, sys/devices/virtual/tty/tty0 is linked as ../../devices/virtual/tty/tty0. A
    // name added twice fails here, since its link exists.
    bool made = root.mkpath(node) && QFile::link("../../" + node.mid(QStringLiteral("sys/").size()),
                                                 root.filePath("sys/class/tty/" + tty.name));
    if (!device.isEmpty()) {
        made = made && QFile::link(device, root.filePath(node + "/device"));
        if (!tty.driver.isEmpty()) {
            // Ports on one device share its link.
            const QString driver = "sys/bus/any/drivers/" + tty.driver;
            // cleanPath() folds the ".." steps as text, which puts the link in the device's folder
            // and not the tty's.
            const QString driverLink = QDir::cleanPath(root.filePath(node + '/' + device + "/driver"));
            made = made && root.mkpath(driver)
                && (QFileInfo(driverLink).isSymLink() || QFile::link(root.filePath(driver), driverLink));
        }
    }
    if (!tty.type.isEmpty())
        made = made && write(node + "/type", tty.type.toLatin1() + '\n');
    return made && write("dev/" + tty.name, {});
}
