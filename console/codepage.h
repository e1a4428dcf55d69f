#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// The board speaks 8-bit text in the Windows-1252 code page. Both directions
// are one character per byte; a character the code page cannot hold becomes
// '?', as Windows' own conversion does. Bytes 0x81, 0x8D, 0x8F, 0x90 and 0x9D
// have no assigned character and map to the C1 control of the same number,
// so bytes -> text -> bytes is exact for every byte.
namespace codepage {

QByteArray toBytes(QStringView text);
QString fromBytes(QByteArrayView bytes);

} // namespace codepage
