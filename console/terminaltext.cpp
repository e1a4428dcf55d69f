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

// Calls `character` for each character of valid UTF-8 in `bytes` and
// `badByte` for each byte that is not part of one, in order.
template <typename Character, typename BadByte>
void forEachCharacter(QByteArrayView bytes, Character &&character, BadByte &&badByte)
{
    for (qsizetype at = 0; at < bytes.size();) {
        const qsizetype length = sequenceLength(uchar(bytes[at]));
        const QByteArrayView sequence = bytes.sliced(at, std::min(length, bytes.size() - at));
        if (length == 0 || sequence.size() < length || !sequence.isValidUtf8()) {
            badByte(uchar(bytes[at]));
            ++at;
            continue;
        }
        character(codePoint(sequence));
        at += length;
    }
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
    forEachCharacter(
        bytes, [&](char32_t character) { appendCharacter(out, character); },
        [&](uchar byte) { appendHex(out, 'x', byte, 2); });
    return out;
}

QString decoded(QByteArrayView bytes)
{
    QString out;
    out.reserve(bytes.size());
    forEachCharacter(
        bytes, [&](char32_t character) { out += QStringView(QChar::fromUcs4(character)); },
        [&](uchar) { out += QChar(QChar::ReplacementCharacter); });
    return out;
}

QByteArray printableJson(QByteArrayView json)
{
    QByteArray out;
    out.reserve(json.size());
    const auto unicodeEscape = [&](char16_t unit) {
        out += "\\u";
        out += QByteArray::number(uint(unit), 16).rightJustified(4, '0');
    };
    forEachCharacter(
        json,
        [&](char32_t character) {
            // Below DEL: JSON's own text, its white space between tokens
            // too; QJsonDocument has escaped the C0 controls in strings.
            if (character < 0x7f || !needsEscape(character)) {
                out += QStringView(QChar::fromUcs4(character)).toUtf8();
            } else if (character > 0xffff) {
                unicodeEscape(QChar::highSurrogate(character));
                unicodeEscape(QChar::lowSurrogate(character));
            } else {
                unicodeEscape(char16_t(character));
            }
        },
        // Not JSON as QJsonDocument writes it; kept visible all the same.
        [&](uchar) { unicodeEscape(QChar::ReplacementCharacter); });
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
