// What corvanti-ports and the lock code read from files others write (lock
// files, sysfs attributes, /proc/PID/comm, the group file, udev's database),
// and how it is printed: escaped for a terminal with nothing left that one
// acts on, and exact in JSON that stays valid.
#include "console/terminaltext.h"
#include "ports/portreport.h"
#include "ports/portsurvey.h"
#include "ports/readers.h"
#include "serial/devicelock_unix.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>

#include <sys/types.h>

namespace {

// Aborts instead of using assert(), which NDEBUG would compile out: the signal is what the fuzzer
// records as a crash, along with the input that led to it.
void check(bool holds)
{
    if (!holds)
        std::abort();
}

bool isDigits(QByteArrayView text)
{
    // Empty counts as no number, since the loop alone would let it pass: "12" holds, "" and "1a"
    // do not.
    if (text.isEmpty())
        return false;
    for (const char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Nothing a terminal acts on, nothing that reorders or hides text; line
// ends only where `lineEnds` allows.
bool isInert(const QString &text, bool lineEnds = false)
{
    // Goes by code points, so that a surrogate pair is judged as the one character it forms. The
    // backslash is exempt because the escapes themselves are written with it.
    for (const char32_t c : text.toUcs4())
        if (c != U'\\' && !(lineEnds && c == U'\n') && terminaltext::needsEscape(c))
            return false;
    return true;
}

std::optional<uint> hexValue(QStringView digits)
{
    // A failed conversion gives 0 as well, so `ok` is what tells broken digits from a true zero.
    bool ok = false;
    const uint value = digits.toUInt(&ok, 16);
    return ok ? std::optional(value) : std::nullopt;
}

// The bytes escaped() was given, read back from what it made: each form
// means one thing only.
std::optional<QByteArray> unescaped(const QString &shown)
{
    QByteArray bytes;
    for (qsizetype at = 0; at < shown.size();) {
        if (shown[at] != QLatin1Char('\\')) {
            // A surrogate pair is copied in one piece, because neither half has a UTF-8 form of
            // its own.
            const qsizetype length = shown[at].isHighSurrogate() ? 2 : 1;
            bytes += shown.sliced(at, length).toUtf8();
            at += length;
            continue;
        }
        if (at + 1 >= shown.size())
            return std::nullopt;
        const QChar form = shown[at + 1];
        const int digits = form == QLatin1Char('x') ? 2 : form == QLatin1Char('u') ? 4 : form == QLatin1Char('U') ? 8 : 0;
        if (form == QLatin1Char('\\')) {
            bytes += '\\';
            at += 2;
            continue;
        }
        if (digits == 0 || at + 2 + digits > shown.size())
            return std::nullopt;
        const std::optional<uint> value = hexValue(QStringView(shown).sliced(at + 2, digits));
        if (!value)
            return std::nullopt;
        if (digits == 2)
            bytes += char(*value);
        else
            bytes += QString::fromUcs4(reinterpret_cast<const char32_t *>(&*value), 1).toUtf8();
        at += 2 + digits;
    }
    return bytes;
}

// The counterpart of putText() in the report: the hex under `key`Bytes, where present, wins over
// the text, whose U+FFFD has lost the bytes. A null reads as empty.
QByteArray exactBytes(const QJsonObject &object, const QString &key)
{
    if (object.contains(key + QStringLiteral("Bytes")))
        return QByteArray::fromHex(object[key + QStringLiteral("Bytes")].toString().toLatin1());
    return object[key].toString().toUtf8();
}

void parsing(const QByteArray &bytes)
{
    // The result has to fit pid_t, or a later conversion would cut it down to some other process's
    // number.
    const qint64 pid = DeviceLock::ownerPid(bytes);
    check(pid >= 0 && pid <= std::numeric_limits<pid_t>::max());

    // Just the one newline added here may go: an input of "a\n" is passed as "a\n\n" and has to
    // come back as "a\n".
    check(readers::processName(bytes + '\n') == bytes);
    check(bytes.contains(readers::attributeValue(bytes)));

    for (const readers::GroupEntry &entry : readers::groupEntries(bytes)) {
        // A separator left inside a field would mean that a line was split in the wrong place.
        check(!entry.name.contains(':') && !entry.name.contains('\n'));
        for (const QByteArray &member : entry.members)
            check(!member.isEmpty() && !member.contains(',') && !member.contains(':') && !member.contains('\n'));
    }

    const QString uart = readers::uartName(bytes);
    static const QRegularExpression uartPattern(QStringLiteral("^([0-9A-Z/]+|Cirrus|Startech|type [0-9]+)?$"));
    check(uartPattern.match(uart).hasMatch());

    const QByteArray number = readers::deviceNumber(bytes);
    if (!number.isEmpty()) {
        const qsizetype colon = number.indexOf(':');
        check(isDigits(number.first(colon)) && isDigits(number.sliced(colon + 1)));
    }
    // There is no result to compare; the call is here to run the parser over the input.
    readers::ignoredByModemManager(bytes);
}

void escaping(const QByteArray &bytes)
{
    const QString shown = terminaltext::escaped(QByteArrayView(bytes));
    check(isInert(shown));
    check(shown.toUtf8().isValidUtf8());
    check(unescaped(shown) == bytes);

    const QString text = terminaltext::decoded(QByteArrayView(bytes));
    check(text.toUtf8().isValidUtf8());
    // Valid UTF-8 has to come through unchanged; anything else must show at least one U+FFFD, so
    // that the loss can be seen.
    check(bytes.isValidUtf8() ? text.toUtf8() == bytes : text.contains(QChar(QChar::ReplacementCharacter)));
}

// The input as every kind of outside text in one port's report.
void reports(const QByteArray &bytes)
{
    // The cut may fall inside a multi-byte character, which makes two invalid halves of valid
    // input: five bytes become two and three.
    const QByteArray first = bytes.first(bytes.size() / 2), second = bytes.sliced(bytes.size() / 2);
    PortReport port;
    port.com = 1;
    port.name = QStringLiteral("ttyUSB0");
    port.device = QString::fromUtf8(second);
    port.kind = QStringLiteral("usb-serial");
    port.usb = UsbDetails{first, second, bytes, second, first};
    port.description = Message::format(QStringLiteral("%1 %2, serial %3"), {Outside(first), Outside(second), Outside(first)});
    port.links = {QString::fromUtf8(first)};
    port.holders = {{4711, bytes.left(15), QString::fromUtf8(second)}};
    // The pid's piece is the literal "%1": if format() looked at its own output again, the process
    // name would replace it. The second pattern takes its pieces in reverse, so their numbers have
    // to choose them, not their order.
    port.findings = {{Finding::Kind::InUse, Message::format(QStringLiteral("in use by %1 (pid %2)"),
                                                            {Outside(bytes.left(15)), QStringLiteral("%1")})},
                     {Finding::Kind::StaleLock, Message::format(QStringLiteral("%2%1"), {Outside(first), Outside(second)})}};
    Survey survey;
    survey.ports = {port};
    survey.spareUarts = {QString::fromUtf8(first)};
    survey.beyondReach = {QString::fromUtf8(second)};

    check(isInert(plainReport(survey, false), true));
    QString coloured = plainReport(survey, true);
    static const QRegularExpression colours(QStringLiteral("\x1b\\[[0-9;]*m")); // ours
    // The report's own colour codes contain ESC, which isInert() would refuse, so they come off
    // before the check.
    coloured.remove(colours);
    check(isInert(coloured, true));

    const QByteArray json = jsonReport(survey);
    check(isInert(QString::fromUtf8(json), true));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    check(error.error == QJsonParseError::NoError && document.isArray());
    const QJsonObject object = document.array()[0].toObject();
    const QJsonObject usb = object[QStringLiteral("usb")].toObject();
    // The manufacturer was given the whole input, the product and its id the second half, the
    // serial the first.
    check(exactBytes(usb, QStringLiteral("manufacturer")) == bytes);
    check(exactBytes(usb, QStringLiteral("product")) == second);
    check(exactBytes(usb, QStringLiteral("productId")) == second);
    check(exactBytes(object, QStringLiteral("serial")) == first);
    check(exactBytes(object, QStringLiteral("description")) == first + ' ' + second + ", serial " + first);
    check(exactBytes(object[QStringLiteral("holder")].toObject(), QStringLiteral("name")) == bytes.left(15));
    const QJsonArray problems = object[QStringLiteral("problems")].toArray();
    check(exactBytes(problems[0].toObject(), QStringLiteral("message")) == "in use by " + bytes.left(15) + " (pid %1)");
    // A stale lock is a note and an open port a problem, so the two findings land in different
    // arrays.
    check(exactBytes(object[QStringLiteral("notes")].toArray()[0].toObject(), QStringLiteral("message")) == second + first);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The size is passed along, so zero bytes inside the input do not end it early.
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    parsing(bytes);
    escaping(bytes);
    reports(bytes);
    return 0;
}
