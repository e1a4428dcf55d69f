#include "send/sequence.h"

#include "send/sendreport.h"
#include "serial/serialerror.h"
#include "serial/tvacomm.h"

#include <QMetaObject>

namespace {

// What a command of `size` bytes may take to leave at 2400 bit/s (about
// 4 ms a byte), with room for a slow driver and a busy machine.
std::chrono::milliseconds drainLimit(qsizetype size)
{
    return std::chrono::milliseconds(2000 + 10 * size);
}

} // namespace

Sequence::Sequence(TVaComm &comm, QList<sendcommands::Command> commands, SendReport &report,
                   std::optional<std::chrono::milliseconds> listen, QObject *parent)
    : QObject(parent)
    , m_comm(comm)
    , m_commands(std::move(commands))
    , m_report(report)
    , m_listen(listen)
{
    // The gap is part of the protocol: a coarse timer would split or merge replies.
    for (QTimer *timer : {&m_quiet, &m_pause, &m_listenTimer}) {
        timer->setTimerType(Qt::PreciseTimer);
        timer->setSingleShot(true);
    }
    m_quiet.setInterval(kQuietGap);
    connect(&m_quiet, &QTimer::timeout, this, &Sequence::endOfBurst);
    connect(&m_pause, &QTimer::timeout, this, [this] {
        ++m_next;
        next();
    });
    connect(&m_listenTimer, &QTimer::timeout, this, [this] {
        flushBurst();
        finish(exitstatus::kSent);
    });
    // Each arrival restarts the gap; the burst ends after 50 ms of quiet.
    connect(&m_comm, &TVaComm::received, this, [this] { m_quiet.start(); });
    connect(&m_comm, &TVaComm::closed, this, [this] {
        if (!m_finished)
            fail(QStringLiteral("the port went away"));
    });
}

void Sequence::start()
{
    next();
}

QStringList Sequence::done() const
{
    QStringList words;
    for (qsizetype i = 0; i < m_next && i < m_commands.size(); ++i)
        words.append(m_commands[i].given);
    return words;
}

QStringList Sequence::left() const
{
    QStringList words;
    for (qsizetype i = m_next + (m_unconfirmed.isEmpty() ? 0 : 1); i < m_commands.size(); ++i)
        words.append(m_commands[i].given);
    return words;
}

void Sequence::next()
{
    if (m_finished)
        return;
    if (m_next >= m_commands.size()) {
        startListening();
        return;
    }
    const sendcommands::Command &command = m_commands[m_next];
    if (command.isPause()) {
        m_report.waiting(command);
        m_pause.start(command.pause);
        return;
    }
    sendOne(command);
}

void Sequence::sendOne(const sendcommands::Command &command)
{
    try {
        if (!m_comm.writeText(command.bytes)) {
            fail(QStringLiteral("the port went away"));
            return;
        }
    } catch (const SerialError &error) {
        fail(error.message());
        return;
    }
    m_report.sent(command);
    if (!m_comm.drain(drainLimit(command.bytes.size()))) {
        // Written but not seen to leave: it may have gone out in part. A
        // device found gone meanwhile closes first, from the event loop, and
        // says so; else the line took too long.
        m_unconfirmed = command.given;
        QMetaObject::invokeMethod(
            this,
            [this, given = command.given, limit = drainLimit(command.bytes.size())] {
                fail(QStringLiteral("%1 did not leave within %2 ms").arg(given).arg(limit.count()));
            },
            Qt::QueuedConnection);
        return;
    }
    ++m_next;
    // From the event loop: arrivals and signals are seen between commands.
    QMetaObject::invokeMethod(this, &Sequence::next, Qt::QueuedConnection);
}

void Sequence::endOfBurst()
{
    const QByteArray bytes = m_comm.readText();
    if (!bytes.isEmpty())
        m_report.received(bytes);
    if (m_listening && !m_listen)
        finish(exitstatus::kSent);
}

void Sequence::flushBurst()
{
    if (!m_quiet.isActive())
        return;
    m_quiet.stop();
    const QByteArray bytes = m_comm.readText();
    if (!bytes.isEmpty())
        m_report.received(bytes);
}

void Sequence::stop()
{
    flushBurst();
    m_finished = true;
    m_pause.stop();
    m_listenTimer.stop();
}

void Sequence::startListening()
{
    m_listening = true;
    if (m_listen) {
        m_listenTimer.start(*m_listen);
        return;
    }
    // Until a quiet gap: the one under way, or one from now if none is.
    if (!m_quiet.isActive())
        m_quiet.start();
}

void Sequence::fail(const QString &message)
{
    if (m_finished)
        return;
    m_failure = message;
    finish(exitstatus::kPortLost);
}

void Sequence::finish(int status)
{
    if (m_finished)
        return;
    m_finished = true;
    m_pause.stop();
    m_listenTimer.stop();
    m_quiet.stop();
    emit finished(status);
}
