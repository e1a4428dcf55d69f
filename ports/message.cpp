/*
 * Builds sentences as a list of pieces in which our text and outside bytes stay apart. format()
 * and += just collect pieces, in order. Escaping or decoding waits until shown(), bytes() or
 * text() walks the list, so one message serves every output.
 */
#include "ports/message.h"

#include "console/terminaltext.h"

Message::Message(const QString &ours)
{
    if (!ours.isEmpty())
        m_pieces.append(ours);
}

Message::Message(const char *ours)
    : Message(QString::fromUtf8(ours))
{
}

Message Message::format(const QString &pattern, std::initializer_list<Piece> pieces)
{
    Message message;
    QString ours;
    for (qsizetype at = 0; at < pattern.size(); ++at) {
        const qsizetype number = at + 1 < pattern.size() && pattern[at] == QLatin1Char('%')
                                   ? pattern[at + 1].digitValue()
                                   : -1;
        // A % without a piece is copied as it stands: "%3" with two pieces, "%0", or a % at the
        // end.
        if (number < 1 || number > qsizetype(pieces.size())) {
            ours += pattern[at];
            continue;
        }
        const Piece &piece = pieces.begin()[number - 1];
        if (const QString *text = std::get_if<QString>(&piece)) {
            ours += *text;
        } else {
            // Our text so far goes in ahead of the outside piece to keep the order, and exchange()
            // leaves `ours` empty for what follows.
            if (!ours.isEmpty())
                message.m_pieces.append(std::exchange(ours, {}));
            message.m_pieces.append(piece);
        }
        ++at;
    }
    if (!ours.isEmpty())
        message.m_pieces.append(ours);
    return message;
}

Message &Message::operator+=(const Message &more)
{
    m_pieces += more.m_pieces;
    return *this;
}

QString Message::shown() const
{
    QString out;
    for (const Piece &piece : m_pieces) {
        if (const QString *ours = std::get_if<QString>(&piece))
            out += *ours;
        else
            out += terminaltext::escaped(QByteArrayView(std::get<Outside>(piece).bytes));
    }
    return out;
}

QByteArray Message::bytes() const
{
    QByteArray out;
    for (const Piece &piece : m_pieces) {
        if (const QString *ours = std::get_if<QString>(&piece))
            out += ours->toUtf8();
        else
            out += std::get<Outside>(piece).bytes;
    }
    return out;
}

QString Message::text() const
{
    return terminaltext::decoded(bytes());
}
