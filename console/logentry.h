#pragma once

#include <QString>

// The texts of the traffic log's entries. The prefixes are all that tells a
// command sent from a control ("[>] ") from a typed command line ("> ").
namespace logentry {

inline const QString kPortOpened = QStringLiteral("Serial port open...");
inline const QString kPortClosed = QStringLiteral("Serial port close...");

inline QString sent(const QString &command) { return QStringLiteral("[>] ") + command; }
inline QString typed(const QString &line) { return QStringLiteral("> ") + line; }
inline QString received(const QString &text) { return QStringLiteral("[<] ") + text; }

// What the view shows for an entry: every character as it came, but a zero
// byte, which a text view would otherwise swallow, as a visible symbol.
QString displayed(QString entry);

} // namespace logentry
