#pragma once

#include <QtGlobal>

#include <memory>

#ifdef Q_OS_UNIX
#include <array>
#include <csignal>
#endif

class QSocketNotifier;
class QWinEventNotifier;

// While it lives, the signals that ask a program to end (SIGTERM, SIGINT,
// SIGHUP on Unix) end the event loop as closing the window does, so the
// window and its port are torn down in the usual order: the port closes
// without a log entry, pauses, and its lock file goes with it. Nothing
// happens in the signal handler but waking the event loop. A signal the
// program was started with ignored (nohup, a background job) stays ignored.
//
// On Windows the console's control events do the same, each received() as
// the signal <csignal> names for it: Ctrl-C SIGINT (2), Ctrl-Break SIGBREAK
// (21), the console closed SIGTERM (15). A closed console ends the process
// once the handler returns, so there the handler waits, up to 4 s, for this
// object's end. Ctrl-C ignored from the start (a process group of its own)
// stays ignored. A program without a console gets none of these.
//
// One at a time per process.
class QuitSignals
{
public:
    QuitSignals();
    ~QuitSignals();
    QuitSignals(const QuitSignals &) = delete;
    QuitSignals &operator=(const QuitSignals &) = delete;

    // The signal that ended the event loop last; 0 while none has.
    int received() const { return m_received; }

private:
    int m_received = 0;
#ifdef Q_OS_UNIX
    int m_wake[2] = {-1, -1}; // [0] is read by the event loop, [1] written by the handler
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::array<struct sigaction, 3> m_previous{};
#elif defined(Q_OS_WIN)
    std::unique_ptr<QWinEventNotifier> m_notifier;
#endif
};
