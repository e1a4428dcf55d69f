/*
 * Turns the raw bytes of small system files into checked values, with no state kept between calls.
 * Each parser takes the contents as a view, copies what it needs and answers malformed input with
 * an empty value, false or nullopt. A whole group file goes line by line through the parser for
 * one entry, and the two parsers of sysfs numbers share one digit check.
 */
#include "ports/readers.h"

#include <QStringList>

namespace readers {

namespace {

bool isNumber(QByteArrayView text)
{
    // Nine digits at most, so toInt() on accepted text can't overflow: 999999999 fits an int.
    if (text.isEmpty() || text.size() > 9)
        return false;
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

} // namespace

QByteArray attributeValue(QByteArrayView contents)
{
    return contents.toByteArray().trimmed();
}

QByteArray processName(QByteArrayView contents)
{
    // Only one newline goes; trimming would also eat white space that belongs to the name.
    return (contents.endsWith('\n') ? contents.chopped(1) : contents).toByteArray();
}

std::optional<GroupEntry> groupEntry(QByteArrayView line)
{
    const QList<QByteArray> fields = line.toByteArray().trimmed().split(':');
    bool ok = false;
    const uint gid = fields.value(2).toUInt(&ok);
    // value(2) is empty on a short line, so the conversion fails there; the size check comes
    // before fields[3] is touched.
    if (fields.size() < 4 || !ok)
        return std::nullopt;
    GroupEntry entry{fields[0], gid, {}};
    // An empty member list still splits into one empty piece, which is skipped.
    for (const QByteArray &member : fields[3].split(','))
        if (!member.isEmpty())
            entry.members.append(member);
    return entry;
}

QList<GroupEntry> groupEntries(QByteArrayView file)
{
    QList<GroupEntry> entries;
    for (const QByteArray &line : file.toByteArray().split('\n'))
        if (const std::optional<GroupEntry> entry = groupEntry(line))
            entries.append(*entry);
    return entries;
}

QString uartName(QByteArrayView type)
{
    // The position is the kernel's type number, so the order matters; entry 0 only holds the
    // place.
    static const QStringList names = {
        {},         QStringLiteral("8250"),      QStringLiteral("16450"),    QStringLiteral("16550"),
        QStringLiteral("16550A"),   QStringLiteral("Cirrus"),    QStringLiteral("ST16650"),
        QStringLiteral("ST16650V2"), QStringLiteral("TI16750"),  QStringLiteral("Startech"),
        QStringLiteral("16C950/954"), QStringLiteral("ST16654"), QStringLiteral("XR16850"),
        QStringLiteral("RSA"),      QStringLiteral("NS16550A"),
    };
    const QByteArray digits = type.toByteArray().trimmed();
    if (!isNumber(digits))
        return {};
    const int number = digits.toInt();
    if (number <= 0)
        return {};
    // Past the table the number itself is shown: "15" gives "type 15".
    return number < names.size() ? names[number] : QStringLiteral("type %1").arg(number);
}

QByteArray deviceNumber(QByteArrayView dev)
{
    const QByteArray number = dev.toByteArray().trimmed();
    const qsizetype colon = number.indexOf(':');
    // Splitting at the first colon refuses "1:2:3", as "2:3" is no number.
    if (colon < 0 || !isNumber(number.first(colon)) || !isNumber(number.sliced(colon + 1)))
        return {};
    return number;
}

bool ignoredByModemManager(QByteArrayView entry)
{
    for (const QByteArray &line : entry.toByteArray().split('\n'))
        if (line.trimmed() == "E:ID_MM_DEVICE_IGNORE=1")
            return true;
    return false;
}

} // namespace readers
