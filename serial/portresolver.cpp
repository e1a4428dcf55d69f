/*
 * Sorts a port listing into the order COM numbers count through, and separately parses the number
 * out of a COM name; a caller joins the two by taking entry n - 1.
 */
#include "serial/portresolver.h"

#include <QRegularExpression>

#include <algorithm>
#include <tuple>

namespace {

int kindRank(const QString &name)
{
    static const QStringList kinds = {QStringLiteral("ttyS"), QStringLiteral("ttyUSB"),
                                      QStringLiteral("ttyACM")};
    for (int i = 0; i < kinds.size(); ++i) {
        // The digit after the prefix keeps other drivers out: "ttySAC0" starts with "ttyS" but
        // ranks 3, with everything else.
        if (name.startsWith(kinds[i]) && name.size() > kinds[i].size() && name[kinds[i].size()].isDigit())
            return i;
    }
    return int(kinds.size());
}

// The number a device name ends in ("ttyUSB12" -> 12), so that ttyUSB10
// sorts after ttyUSB9.
qint64 trailingNumber(const QString &name)
{
    qsizetype start = name.size();
    while (start > 0 && name[start - 1].isDigit())
        --start;
    return start == name.size() ? -1 : name.mid(start).toLongLong();
}

} // namespace

QStringList numberedPorts(QList<ListedPort> ports)
{
    ports.removeIf([](const ListedPort &port) { return port.legacy; });
    // The name breaks ties such as "ttyAMA0" and "ttyTHS0" (both rank 3, number 0), since
    // std::sort keeps no order among equals.
    std::sort(ports.begin(), ports.end(), [](const ListedPort &a, const ListedPort &b) {
        return std::make_tuple(kindRank(a.name), trailingNumber(a.name), a.name)
             < std::make_tuple(kindRank(b.name), trailingNumber(b.name), b.name);
    });
    QStringList locations;
    for (const ListedPort &port : ports)
        locations.append(port.systemLocation);
    return locations;
}

std::optional<int> comPortNumber(const QString &portName)
{
    // Nine digits at most always fit an int; "COM0" passes as 0, so callers check the range.
    static const QRegularExpression pattern(QStringLiteral("^COM(\\d{1,9})$"));
    const QRegularExpressionMatch match = pattern.match(portName);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1).toInt();
}
