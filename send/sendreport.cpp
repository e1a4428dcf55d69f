/*
 * Writes the events of a run as lines, either log text or JSON objects, through the function given
 * at construction. Text lines go through entry, which escapes them for a terminal; JSON ones go
 * through object, which adds the time. Opening, waiting, closing and ending show in JSON only. No
 * past events are kept, so lines come out in the order of the calls.
 */
#include "send/sendreport.h"

#include "console/codepage.h"
#include "console/logentry.h"
#include "console/terminaltext.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>
#include <utility>

SendReport::SendReport(Form form, bool escape, std::function<void(const QByteArray &)> write)
    : m_form(form)
    , m_escape(escape)
    , m_write(std::move(write))
{
    // Times count from construction, not from the opening of the port.
    m_clock.start();
}

double SendReport::elapsed() const
{
    // Rounds to whole microseconds before scaling to seconds: 1234567 ns becomes 1235 us, then
    // 0.001235.
    return std::round(double(m_clock.nsecsElapsed()) / 1000.0) / 1e6;
}

// The line end is added after escaping, so it stays a real newline while those inside the text can
// be escaped.
void SendReport::entry(const QString &text)
{
    const QString shown = m_escape ? terminaltext::escaped(QStringView(text)) : text;
    m_write(shown.toUtf8() + '\n');
}

// Takes its own copy of the fields in order to add the time, which is read as the line is built.
// Compact form keeps the object on one line.
void SendReport::object(QJsonObject fields)
{
    fields.insert(QStringLiteral("time"), elapsed());
    // The board's text is not ours: C1 and format characters as \uNNNN too.
    m_write(terminaltext::printableJson(QJsonDocument(fields).toJson(QJsonDocument::Compact)) + '\n');
}

void SendReport::opened(const QString &port, const QString &device)
{
    if (m_form == Form::Json)
        object({{QStringLiteral("event"), QStringLiteral("open")},
                {QStringLiteral("port"), port},
                {QStringLiteral("device"), device}});
}

void SendReport::sent(const sendcommands::Command &command)
{
    if (m_form == Form::Json) {
        object({{QStringLiteral("event"), QStringLiteral("sent")},
                {QStringLiteral("command"), command.given},
                {QStringLiteral("text"), command.text},
                {QStringLiteral("hex"), QString::fromLatin1(command.bytes.toHex())}});
        return;
    }
    // The window's prefixes: a control's command, or a typed command line.
    entry(command.kind == sendcommands::Command::Kind::Text ? logentry::typed(command.text)
                                                            : logentry::sent(command.text));
}

void SendReport::waiting(const sendcommands::Command &command)
{
    if (m_form == Form::Json)
        object({{QStringLiteral("event"), QStringLiteral("wait")},
                {QStringLiteral("command"), command.given},
                {QStringLiteral("ms"), qint64(command.pause.count())}});
}

void SendReport::received(const QByteArray &bytes)
{
    // The characters are for reading; the hex below is made from the raw bytes, so it doesn't
    // depend on this conversion.
    const QString text = codepage::fromBytes(bytes);
    if (m_form == Form::Json) {
        object({{QStringLiteral("event"), QStringLiteral("received")},
                {QStringLiteral("text"), text},
                {QStringLiteral("hex"), QString::fromLatin1(bytes.toHex())}});
        return;
    }
    entry(logentry::received(text));
}

void SendReport::closed()
{
    if (m_form == Form::Json)
        object({{QStringLiteral("event"), QStringLiteral("close")}});
}

// The lists are written even when empty, the other two fields only when they hold something.
// Sequence keeps an unconfirmed command out of both its lists: if +B of +A +B +C fails to drain,
// done is +A and left is +C.
void SendReport::ended(int status, const QStringList &done, const QString &unconfirmed, const QStringList &left,
                       const QString &message)
{
    if (m_form != Form::Json)
        return;
    QJsonObject fields{{QStringLiteral("event"), QStringLiteral("end")},
                       {QStringLiteral("status"), status},
                       {QStringLiteral("done"), QJsonArray::fromStringList(done)},
                       {QStringLiteral("left"), QJsonArray::fromStringList(left)}};
    if (!unconfirmed.isEmpty())
        fields.insert(QStringLiteral("unconfirmed"), unconfirmed);
    if (!message.isEmpty())
        fields.insert(QStringLiteral("message"), message);
    object(fields);
}
