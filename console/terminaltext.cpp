#include "console/terminaltext.h"

#include <QChar>

#include <algorithm>

namespace terminaltext {

namespace {

void appendHex(QString &out, char prefix, char32_t value, int digits)
{
    out += QLatin1Char('\\');
    out += QLatin1Char(prefix);
    out += QString::number(uint(value), 16).rightJustified(digits, QLatin1Char('0'));
}

void appendCharacter(QString &out, char32_t character)
{
    if (character == U'\\')
        out += QStringLiteral("\\\\");
    else if (character < 0x20 || character == 0x7f)
        appendHex(out, 'x', character, 2);
    else if (needsEscape(character))
        character > 0xffff ? appendHex(out, 'U', character, 8) : appendHex(out, 'u', character, 4);
    else
        out += QStringView(QChar::fromUcs4(character));
}

// How many bytes the UTF-8 sequence led by `lead` has; 0 when no valid
// sequence starts with it.
qsizetype sequenceLength(uchar lead)
{
    if (lead < 0x80)
        return 1;
    if (lead >= 0xc2 && lead <= 0xdf)
        return 2;
    if (lead >= 0xe0 && lead <= 0xef)
        return 3;
    if (lead >= 0xf0 && lead <= 0xf4)
        return 4;
    return 0;
}

// The character of one sequence that Qt has found valid. (QString::fromUtf8
// would drop a byte order mark at the start, which must be shown.)
char32_t codePoint(QByteArrayView sequence)
{
    static constexpr uchar kLeadBits[] = {0x7f, 0x1f, 0x0f, 0x07};
    char32_t character = uchar(sequence[0]) & kLeadBits[sequence.size() - 1];
    for (qsizetype at = 1; at < sequence.size(); ++at)
        character = (character << 6) | (uchar(sequence[at]) & 0x3f);
    return character;
}

} // namespace

bool needsEscape(char32_t character)
{
    switch (QChar::category(character)) {
    case QChar::Other_Control:       // C0, DEL, C1
    case QChar::Other_Format:        // bidi marks, overrides and isolates, zero-width, soft hyphen, tags
    case QChar::Other_Surrogate:
    case QChar::Separator_Line:      // U+2028
    case QChar::Separator_Paragraph: // U+2029
        return true;
    default:
        return character == U'\\';
    }
}

QString escaped(QByteArrayView bytes)
{
    QString out;
    out.reserve(bytes.size());
    for (qsizetype at = 0; at < bytes.size();) {
        const qsizetype length = sequenceLength(uchar(bytes[at]));
        const QByteArrayView sequence = bytes.sliced(at, std::min(length, bytes.size() - at));
        if (length == 0 || sequence.size() < length || !sequence.isValidUtf8()) {
            appendHex(out, 'x', uchar(bytes[at]), 2);
            ++at;
            continue;
        }
        appendCharacter(out, codePoint(sequence));
        at += length;
    }
    return out;
}

QString escaped(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype at = 0; at < text.size(); ++at) {
        const QChar unit = text[at];
        if (unit.isHighSurrogate() && at + 1 < text.size() && text[at + 1].isLowSurrogate()) {
            appendCharacter(out, QChar::surrogateToUcs4(unit, text[at + 1]));
            ++at;
        } else {
            appendCharacter(out, unit.unicode()); // a lone surrogate is Other_Surrogate
        }
    }
    return out;
}

} // namespace terminaltext
