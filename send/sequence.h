#pragma once

#include "send/sendcommands.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <optional>

class SendReport;
class TVaComm;

// corvanti-send's exit statuses (the manual page has the table).
namespace exitstatus {
constexpr int kSent = 0;
constexpr int kOpenFailed = 1;  // permission, not a serial device, no 2400 bit/s...
constexpr int kUsage = 2;       // a bad option or command: nothing was sent
constexpr int kNoPort = 3;      // no such port
constexpr int kPortInUse = 4;   // another program holds it
constexpr int kPortLost = 5;    // it went away or failed part-way
constexpr int kSignalBase = 128; // ended by signal N: 128 + N
} // namespace exitstatus

// Runs the commands on an open port, as the window would send them: in
// order, each written and drained to the line before the next (a pause
// starts once what went before has left), replies framed by 50 ms of quiet.
// After the last command it reads on until a quiet gap, or for `listen`.
// Nothing in here blocks but a command's own write and drain, so a signal
// that ends the event loop ends it between two commands.
class Sequence : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kQuietGap{50};

    Sequence(TVaComm &comm, QList<sendcommands::Command> commands, SendReport &report,
             std::optional<std::chrono::milliseconds> listen, QObject *parent = nullptr);

    void start();

    // The commands carried out (sent and drained, or waited out); the one
    // written but not seen to leave when the port failed, which may have gone
    // out whole, in part or not at all; and the rest, never written.
    QStringList done() const;
    QString unconfirmed() const { return m_unconfirmed; }
    QStringList left() const;
    // Why it stopped early; empty when it did not.
    QString failure() const { return m_failure; }

    // Ends the run early (a signal): prints a burst still being framed, and
    // takes the port's closing for the end it is.
    void stop();

signals:
    void finished(int status);

private:
    void next();
    void sendOne(const sendcommands::Command &command);
    void endOfBurst();
    void startListening();
    void flushBurst();
    void fail(const QString &message);
    void finish(int status);

    TVaComm &m_comm;
    QList<sendcommands::Command> m_commands;
    SendReport &m_report;
    std::optional<std::chrono::milliseconds> m_listen;
    qsizetype m_next = 0;
    bool m_listening = false;
    bool m_finished = false;
    QString m_failure;
    QString m_unconfirmed;
    QTimer m_quiet; // the window's tmr1
    QTimer m_pause;
    QTimer m_listenTimer;
};
