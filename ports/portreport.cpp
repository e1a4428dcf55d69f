/*
 * Renders a survey either as wrapped text with optional colour or as an indented JSON array. Both
 * walk the ports in the survey's order and sort the findings by isNote(), the text by mark and
 * colour, the JSON into two arrays. They part ways over text from outside: the plain report
 * escapes it before measuring and wrapping, while the JSON takes the exact bytes through putText()
 * and has the remaining controls escaped once, over the finished document.
 */
#include "ports/portreport.h"

#include "console/terminaltext.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

const QString kBold = QStringLiteral("\x1b[1m");
const QString kRed = QStringLiteral("\x1b[31m");
const QString kYellow = QStringLiteral("\x1b[33m");
const QString kDim = QStringLiteral("\x1b[2m");
const QString kReset = QStringLiteral("\x1b[0m");

// `text` broken between words into lines of at most `width` columns, the
// first after `first`, the rest indented by `indent` spaces. A word longer
// than a line (a path) keeps a line of its own.
QStringList wrapped(const QString &first, const QString &text, int indent, int width)
{
    QStringList lines;
    QString line = first;
    // `empty` says that the line holds nothing but its head or indent. The next word is then taken
    // whatever its length, so an overlong word does not leave a bare indent in front of it.
    bool empty = true;
    for (const QString &word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // The 1 is the space before the word: at width 10, a line of 6 takes a word of 3 (6 + 1 +
        // 3 = 10) but not one of 4.
        if (!empty && line.size() + 1 + word.size() > width) {
            lines.append(line);
            line = QString(indent, QLatin1Char(' '));
            empty = true;
        }
        line += (empty ? QString() : QStringLiteral(" ")) + word;
        empty = false;
    }
    // Also reached with no words at all, so the result has at least one line, `first` itself.
    lines.append(line);
    return lines;
}

QString painted(const QString &line, const QString &colour, bool on)
{
    // The reset closes the same line that the colour opened, so no colour runs on into the next
    // line.
    return on && !colour.isEmpty() ? colour + line + kReset : line;
}

QString spareSummary(const QStringList &spare)
{
    // `spare` must not be empty, as first() and last() need an entry; plainReport() checks. The
    // short form relies on the survey's sorting: 28 entries become "ttyS4 ... ttyS31".
    const QString names = spare.size() <= 3 ? spare.join(QStringLiteral(", "))
                                            : spare.first() + QStringLiteral(" ... ") + spare.last();
    return spare.size() == 1
             ? QStringLiteral("%1 is a spare UART entry with no UART behind it: it takes no COM number.").arg(names)
             : QStringLiteral("%1 (%2 entries) are spare UART entries with no UART behind them: they take no COM "
                              "number.")
                   .arg(names)
                   .arg(spare.size());
}

// A name Qt has decoded (a path), or our own text, for the terminal.
QString shown(const QString &name)
{
    return terminaltext::escaped(QStringView(name));
}

QStringList shown(const QStringList &names)
{
    QStringList out;
    for (const QString &name : names)
        out << shown(name);
    return out;
}

QJsonValue textOrNull(const QString &text)
{
    return text.isEmpty() ? QJsonValue() : QJsonValue(text);
}

// Text from outside as `key`: its bytes read as UTF-8, each byte that is
// not as U+FFFD; when that string does not give the bytes back, `key`Bytes
// beside it holds them, two hex digits a byte. Null when empty, unless
// `always`.
void putText(QJsonObject &object, const QString &key, const QByteArray &bytes, bool always = false)
{
    // The bytes 41 ff decode to "A" and U+FFFD, which is 41 ef bf bd in UTF-8. That differs from
    // the input, so `key`Bytes is added with "41ff".
    const QString text = terminaltext::decoded(bytes);
    object.insert(key, text.isEmpty() && !always ? QJsonValue() : QJsonValue(text));
    if (text.toUtf8() != bytes)
        object.insert(key + QStringLiteral("Bytes"), QString::fromLatin1(bytes.toHex()));
}

QJsonObject holderObject(const Holder &holder)
{
    QJsonObject object{{QStringLiteral("pid"), holder.pid}, {QStringLiteral("lockFile"), textOrNull(holder.lockFile)}};
    putText(object, QStringLiteral("name"), holder.name);
    return object;
}

} // namespace

QString plainReport(const Survey &survey, bool colour, int width)
{
    QStringList lines;
    if (survey.ports.isEmpty())
        lines << QStringLiteral("No serial port found: the console's list has nothing to open.");

    // A pass of its own, because the columns depend on the widest entry. Device names are measured
    // escaped, as they are printed.
    qsizetype comWidth = 0, deviceWidth = 0;
    for (const PortReport &port : survey.ports) {
        comWidth = std::max(comWidth, QStringLiteral("COM%1").arg(port.com).size());
        deviceWidth = std::max(deviceWidth, shown(port.device).size());
    }
    // Two spaces between columns: with COM12 the widest, the first column is 5 + 2 = 7.
    comWidth += 2;
    deviceWidth += 2;
    const QString indent(comWidth, QLatin1Char(' '));
    for (const PortReport &port : survey.ports) {
        const QString com = QStringLiteral("COM%1").arg(port.com).leftJustified(comWidth);
        // Bold covers the name and not its padding: "COM1" in a column of 7 is painted as four
        // characters, followed by three plain spaces.
        const QString head = painted(com.trimmed(), kBold, colour) + com.mid(com.trimmed().size())
                           + shown(port.device).leftJustified(deviceWidth);
        // The columns count without the colour codes.
        const qsizetype hidden = head.size() - comWidth - deviceWidth;
        // With colour on, kBold and kReset add 4 + 4 characters that fill no column, so a width of
        // 80 is passed as 88.
        QStringList first = wrapped(head, port.description.shown(), int(comWidth + deviceWidth), int(width + hidden));
        lines << first;

        // The by-id names say which adapter is which; by-path only when
        // there is no by-id.
        QStringList links;
        for (const QString &link : port.links)
            if (link.contains(QLatin1String("/by-id/")))
                links << link;
        if (links.isEmpty())
            links = port.links;
        for (const QString &link : links)
            lines << indent + shown(link);

        for (const Finding &finding : port.findings) {
            const QString mark = finding.isNote() ? QStringLiteral("- ") : QStringLiteral("! ");
            const QString paint = finding.isNote()                            ? kDim
                                : finding.kind == Finding::Kind::ModemManager ? kYellow
                                                                               : kRed;
            // Wrapped first and painted after, so the colour codes do not count as columns.
            // Further lines are indented by 2 more to line up behind the mark.
            for (const QString &line : wrapped(indent + mark, finding.message.shown(), int(comWidth + 2), width))
                lines << painted(line, paint, colour);
        }
    }

    QStringList after;
    if (!survey.beyondReach.isEmpty())
        after << QStringLiteral("Beyond COM%1, out of the console's reach: %2.")
                     .arg(kLastComPort)
                     .arg(shown(survey.beyondReach).join(QStringLiteral(", ")));
    if (!survey.spareUarts.isEmpty())
        after << spareSummary(shown(survey.spareUarts));
    // The blank line sets the summaries off from the ports; with no port they follow the opening
    // sentence directly.
    if (!after.isEmpty() && !survey.ports.isEmpty())
        lines << QString();
    for (const QString &text : after)
        for (const QString &line : wrapped({}, text, 0, width))
            lines << painted(line, kDim, colour);
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QByteArray jsonReport(const Survey &survey)
{
    QJsonArray ports;
    for (const PortReport &port : survey.ports) {
        QJsonArray holders, problems, notes;
        for (const Holder &holder : port.holders)
            holders.append(holderObject(holder));
        for (const Finding &finding : port.findings) {
            QJsonObject object{{QStringLiteral("kind"), findingName(finding.kind)}};
            // A message stays a string even when empty, because of `always`; a holder's name would
            // become null.
            putText(object, QStringLiteral("message"), finding.message.bytes(), true);
            (finding.isNote() ? notes : problems).append(object);
        }
        // A default QJsonValue is null, so a port with no USB device still has its "usb" key.
        QJsonValue usb;
        if (port.usb) {
            QJsonObject details;
            putText(details, QStringLiteral("vendorId"), port.usb->vendorId, true);
            putText(details, QStringLiteral("productId"), port.usb->productId, true);
            putText(details, QStringLiteral("manufacturer"), port.usb->manufacturer);
            putText(details, QStringLiteral("product"), port.usb->product);
            usb = details;
        }
        // What is unknown is null, not left out, so that each port has these same keys. `holder`
        // repeats the first of `holders`.
        QJsonObject object{
            {QStringLiteral("com"), QStringLiteral("COM%1").arg(port.com)},
            {QStringLiteral("device"), port.device},
            {QStringLiteral("kind"), port.kind},
            {QStringLiteral("uart"), textOrNull(port.uartType)},
            {QStringLiteral("driver"), textOrNull(port.driver)},
            {QStringLiteral("usb"), usb},
            {QStringLiteral("links"), QJsonArray::fromStringList(port.links)},
            {QStringLiteral("holder"), port.holders.isEmpty() ? QJsonValue() : QJsonValue(holderObject(port.holders.first()))},
            {QStringLiteral("holders"), holders},
            {QStringLiteral("problems"), problems},
            {QStringLiteral("notes"), notes},
        };
        // Added after the list above because putText() may insert a second key beside the one it
        // is given.
        putText(object, QStringLiteral("description"), port.description.bytes(), true);
        putText(object, QStringLiteral("serial"), port.usb ? port.usb->serial : QByteArray());
        ports.append(object);
    }
    // The controls QJsonDocument leaves as they are (DEL, C1) and the
    // characters that reorder text become \u escapes: the same JSON, safe
    // to print on a terminal.
    return terminaltext::printableJson(QJsonDocument(ports).toJson(QJsonDocument::Indented));
}
