/*
 * Converts between UTF-16 text and single bytes through one table for 0x80 to 0x9F, indexed when
 * reading bytes and searched when writing them. Sharing the table keeps the two directions inverse
 * to each other.
 */
#include "console/codepage.h"

#include <array>

namespace codepage {
namespace {

// Characters of bytes 0x80..0x9F; every other byte is its Latin-1 character.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// U+20AC is found at index 0 and gives 0x80. U+0080 is in neither the direct ranges nor the table,
// so it gives '?'.
char toByte(char16_t ch)
{
    if (ch < 0x80 || (ch >= 0xA0 && ch <= 0xFF))
        return static_cast<char>(ch);
    for (std::size_t i = 0; i < kHighControls.size(); ++i) {
        if (kHighControls[i] == ch)
            return static_cast<char>(0x80 + i);
    }
    return '?';
}

} // namespace

QByteArray toBytes(QStringView text)
{
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text[i];
        // A character outside the basic plane is one character, not two.
        if (ch.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        // `ch` is still the high half after the skip, so a pair yields one '?', as does a lone
        // surrogate.
        bytes.append(ch.isSurrogate() ? '?' : toByte(ch.unicode()));
    }
    return bytes;
}

QString fromBytes(QByteArrayView bytes)
{
    QString text(bytes.size(), Qt::Uninitialized);
    QChar *out = text.data();
    for (const char byte : bytes) {
        // Where char is signed, 0x80 would be negative and miss the table.
        const auto b = static_cast<unsigned char>(byte);
        *out++ = QChar(b >= 0x80 && b < 0xA0 ? kHighControls[b - 0x80] : char16_t(b));
    }
    return text;
}

} // namespace codepage
