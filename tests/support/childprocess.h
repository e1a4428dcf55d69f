#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QProcess>

#include <algorithm>
#include <utility>

// A child process of a test that answers on its standard output, a line an
// answer (its errors go to the test's own). Killed if it still runs when
// dropped, so that a failed case leaves nothing behind.
class ChildProcess
{
public:
    ChildProcess() { process.setProcessChannelMode(QProcess::ForwardedErrorChannel); }
    ~ChildProcess()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // The next answer without its line end; "(no answer)" when the child
    // ends, or 10 s pass, before a whole line.
    QByteArray nextLine()
    {
        QDeadlineTimer deadline(10000);
        while (!m_output.contains('\n') && !deadline.hasExpired()) {
            const bool more = process.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 1)));
            m_output += process.readAllStandardOutput();
            if (!more && process.state() == QProcess::NotRunning)
                break;
        }
        const qsizetype end = m_output.indexOf('\n');
        if (end < 0)
            return "(no answer)";
        const QByteArray line = m_output.left(end);
        m_output.remove(0, end + 1);
        return line;
    }

    // Whatever the child wrote that no nextLine() took.
    QByteArray takeOutput()
    {
        m_output += process.readAllStandardOutput();
        return std::exchange(m_output, {});
    }

    QProcess process;

private:
    QByteArray m_output;
};
