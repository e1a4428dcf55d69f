// Typed text to the bytes that go on the line.
#include "console/codepage.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text(reinterpret_cast<const QChar *>(data), qsizetype(size / 2));
    const QByteArray bytes = codepage::toBytes(text);

    // One byte per character; a surrogate pair is one character.
    qsizetype characters = 0;
    for (qsizetype i = 0; i < text.size(); ++i, ++characters) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
    }
    if (bytes.size() != characters)
        std::abort();

    // Each byte stands for its character, or is '?' for one the code page lacks.
    qsizetype at = 0;
    for (qsizetype i = 0; i < text.size(); ++i, ++at) {
        const bool pair = text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate();
        const QString back = codepage::fromBytes(bytes.mid(at, 1));
        if (back[0] != text[i] && bytes[at] != '?')
            std::abort();
        if (pair)
            ++i;
    }
    return 0;
}
