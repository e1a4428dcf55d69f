#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <optional>

// A machine as sysfs, /dev, /proc and /etc show it, in a scratch folder.
// sys/class/tty holds one link per tty into sys/devices; a port with
// hardware behind it has a `device` link there, a built-in UART also its
// `type` (0: no UART), a USB one the USB device's attributes above its
// interface, as the kernel lays them out. dev holds a plain file for each,
// where the device nodes would be: nothing here is a real device.
class FakeSystem
{
public:
    // The attributes' bytes, as a device may give them.
    struct Usb
    {
        QByteArray vendorId;
        QByteArray productId;
        QByteArray manufacturer;
        QByteArray product;
        QByteArray serial;
    };

    struct Tty
    {
        QString name;
        bool hasDevice;
        QString type; // empty: none
        std::optional<Usb> usb = std::nullopt;
        QString driver = {}; // the device's driver; empty: none
    };

    explicit FakeSystem(const QList<Tty> &ttys);

    bool add(const Tty &tty);

    // A file at `relative` (made with its folders) holding `contents`.
    bool write(const QString &relative, const QByteArray &contents);
    // A symbolic link at `relative` to `target`, as given.
    bool link(const QString &relative, const QString &target);

    bool isValid() const { return m_valid; }
    QString path(const QString &relative) const { return m_root.filePath(relative); }
    QString classFolder() const { return path(QStringLiteral("sys/class/tty")); }
    QString deviceFolder() const { return path(QStringLiteral("dev")); }

private:
    QTemporaryDir m_root;
    bool m_valid = false;
    int m_usbDevices = 0;
};
