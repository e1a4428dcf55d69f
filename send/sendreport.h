#pragma once

#include "send/sendcommands.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <functional>

// What corvanti-send prints on its standard output as it goes.
//
// As text, one line an entry, as the console's log shows them: "[>] +A" for
// a board command, "> TEXT" for a free command line, "[<] REPLY" for what the
// board answered; a pause prints nothing. To a terminal every entry is
// escaped (terminaltext): the board's control bytes show as \xNN. Elsewhere
// the characters are written as they came, in UTF-8.
//
// As JSON, one object a line (see the manual page): every event with its
// time since the start, what was sent and received both as text and as the
// exact bytes in hexadecimal.
class SendReport
{
public:
    enum class Form { Text, Json };

    // Writes each line through `write`; `escape`: the text goes to a terminal.
    SendReport(Form form, bool escape, std::function<void(const QByteArray &)> write);

    void opened(const QString &port, const QString &device);
    void sent(const sendcommands::Command &command);
    void waiting(const sendcommands::Command &command);
    void received(const QByteArray &bytes);
    void closed();
    // The last line of a JSON report: the exit status, what was carried out
    // and what was not, and why it ended early. Text prints nothing here.
    void ended(int status, const QStringList &done, const QString &unconfirmed, const QStringList &left,
               const QString &message);

    // Seconds since the start, to the microsecond.
    double elapsed() const;

private:
    void entry(const QString &text);
    void object(QJsonObject fields);

    Form m_form;
    bool m_escape;
    std::function<void(const QByteArray &)> m_write;
    QElapsedTimer m_clock;
};
