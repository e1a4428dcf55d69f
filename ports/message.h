#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <initializer_list>
#include <variant>

// Text from outside (a device's strings, a process's name, a file name),
// as its bytes.
struct Outside
{
    Outside(QByteArray exact)
        : bytes(std::move(exact))
    {
    }
    // A name Qt has already decoded (a path).
    explicit Outside(const QString &decoded)
        : bytes(decoded.toUtf8())
    {
    }
    QByteArray bytes;
};

// A sentence of ours with text from outside in it. The outside pieces keep
// their bytes, so that each output shows them its own way: escaped on a
// terminal, exact in JSON. Nothing in here is ever escaped.
class Message
{
public:
    using Piece = std::variant<QString, Outside>; // ours, or from outside

    Message() = default;
    Message(const QString &ours);
    Message(const char *ours); // UTF-8

    // `pattern` with %1 to %9 each replaced by its piece, in one pass: a
    // piece that holds "%2" stays as it is.
    static Message format(const QString &pattern, std::initializer_list<Piece> pieces);

    Message &operator+=(const Message &more);

    // For a terminal: the outside pieces escaped (terminaltext::escaped()).
    QString shown() const;
    // The exact bytes, as UTF-8.
    QByteArray bytes() const;
    // bytes() decoded, each byte that is not UTF-8 as U+FFFD.
    QString text() const;

    bool isEmpty() const { return m_pieces.isEmpty(); }

private:
    QList<Piece> m_pieces;
};
