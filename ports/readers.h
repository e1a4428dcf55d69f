#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>

// What corvanti-ports makes of the files it reads (sysfs attributes,
// /proc/PID/comm, the group file, udev's database): bytes in, values out,
// nothing read or printed here. Text keeps the bytes it was written with;
// what a device or another user wrote is escaped only where it is printed.
namespace readers {

// A sysfs attribute's value, without the white space around it (the
// kernel ends each with a newline; USB strings are often padded).
QByteArray attributeValue(QByteArrayView contents);

// A process's name from /proc/PID/comm: whatever the process set (up to
// 15 bytes, any but NUL), without the newline the kernel adds.
QByteArray processName(QByteArrayView contents);

// One entry of the group file.
struct GroupEntry
{
    QByteArray name;
    uint gid = 0;
    QList<QByteArray> members;
};

// "name:password:gid:member,member"; nothing for a line that is not one.
std::optional<GroupEntry> groupEntry(QByteArrayView line);
QList<GroupEntry> groupEntries(QByteArrayView file);

// The UART that a built-in port's sysfs `type` names, as the kernel's 8250
// driver calls it ("4" -> "16550A"); empty for none (0) or no number.
QString uartName(QByteArrayView type);

// A tty's device number from its sysfs `dev` ("166:0"); empty unless it is
// two numbers, as it becomes part of a file name.
QByteArray deviceNumber(QByteArrayView dev);

// Whether udev's database entry for a device tells ModemManager to leave it
// alone (ENV{ID_MM_DEVICE_IGNORE}="1" in a rule).
bool ignoredByModemManager(QByteArrayView entry);

} // namespace readers
