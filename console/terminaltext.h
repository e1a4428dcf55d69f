#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

// Text that a device, another user or the system wrote, made safe to print
// on a terminal or to show in a message: it is shown, never obeyed.
//
// Control characters (C0, DEL, the C1 range), the characters that reorder
// or hide text (bidirectional overrides and isolates, zero-width and other
// format characters, line and paragraph separators) and bytes that are not
// UTF-8 are written out visibly, and a backslash is doubled so that none of
// these can be faked:
//   a byte below 0x20, DEL, or a byte that is not part of valid UTF-8  \xNN
//   any other such character                                         \uNNNN or \UNNNNNNNN
//   a backslash                                                      \\       (two of them)
// Plain text of every script (accents, Cyrillic, CJK, emoji) stays as it is.
namespace terminaltext {

// `bytes` read as UTF-8, every byte that is not part of a valid sequence
// written out as \xNN.
QString escaped(QByteArrayView bytes);

// Text already decoded; a lone surrogate is written out as \uDxxx.
QString escaped(QStringView text);

// `bytes` read as UTF-8 with every byte that is not part of a valid
// sequence taken for U+FFFD, and nothing else changed (a byte order mark
// at the start stays): the text that JSON can carry.
QString decoded(QByteArrayView bytes);

// `json` (UTF-8, as QJsonDocument writes it) with every character from DEL
// up that needsEscape() names (DEL, C1, format characters, separators)
// written as JSON's own \uNNNN escape: the same JSON value, safe to print.
// QJsonDocument escapes only the controls below U+0020.
QByteArray printableJson(QByteArrayView json);

// Whether `character` would reach the terminal as something other than
// itself (a control, a format character, a separator, a surrogate).
bool needsEscape(char32_t character);

} // namespace terminaltext
