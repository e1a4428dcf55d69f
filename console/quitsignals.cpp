#include "console/quitsignals.h"

#ifdef Q_OS_UNIX

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>

#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr std::array kQuitSignals = {SIGTERM, SIGINT, SIGHUP};

// A handler is handed nothing but the signal's number: the end it writes to
// has to be where it can find it.
volatile sig_atomic_t wakeDescriptor = -1;

void wakeEventLoop(int signal)
{
    const int savedErrno = errno;
    // The byte says which signal it was.
    const char byte = char(signal);
    // Non-blocking: a full socket already holds a wake-up.
    [[maybe_unused]] const ssize_t written = ::write(wakeDescriptor, &byte, 1);
    errno = savedErrno;
}

} // namespace

QuitSignals::QuitSignals()
{
    Q_ASSERT(wakeDescriptor < 0);
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, m_wake) != 0)
        return; // the signals keep their default effect
    m_notifier = std::make_unique<QSocketNotifier>(m_wake[0], QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] {
        char bytes[16];
        ssize_t got;
        while ((got = ::read(m_wake[0], bytes, sizeof bytes)) > 0)
            m_received = bytes[got - 1];
        // Closes every window as the user would, then leaves every event
        // loop, a message box's included.
        QCoreApplication::quit();
    });
    wakeDescriptor = m_wake[1];

    struct sigaction action = {};
    action.sa_handler = wakeEventLoop;
    ::sigemptyset(&action.sa_mask);
    // Calls under way carry on instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kQuitSignals.size(); ++i) {
        ::sigaction(kQuitSignals[i], nullptr, &m_previous[i]);
        if (m_previous[i].sa_handler != SIG_IGN)
            ::sigaction(kQuitSignals[i], &action, nullptr);
    }
}

QuitSignals::~QuitSignals()
{
    if (!m_notifier)
        return;
    for (std::size_t i = 0; i < kQuitSignals.size(); ++i)
        ::sigaction(kQuitSignals[i], &m_previous[i], nullptr);
    wakeDescriptor = -1;
    m_notifier.reset();
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

#elif defined(Q_OS_WIN)

#include <QCoreApplication>
#include <QWinEventNotifier>

#include <atomic>
#include <csignal>

#include <windows.h>

namespace {

// What the handler, on a thread the system starts for it, shares with the
// event loop. Made once and kept for the process's life: a handler still
// waiting on a closed console must never find its events gone.
struct ControlEvents
{
    HANDLE wake = ::CreateEventW(nullptr, FALSE, FALSE, nullptr); // set by the handler
    HANDLE ended = ::CreateEventW(nullptr, TRUE, FALSE, nullptr); // set as QuitSignals ends
    std::atomic<int> signal{0};
};

ControlEvents &controlEvents()
{
    static ControlEvents events;
    return events;
}

BOOL WINAPI wakeEventLoop(DWORD event)
{
    int signal;
    switch (event) {
    case CTRL_C_EVENT: signal = SIGINT; break;
    case CTRL_BREAK_EVENT: signal = SIGBREAK; break;
    case CTRL_CLOSE_EVENT: signal = SIGTERM; break;
    default: return FALSE; // the next handler's, the system's in the end
    }
    ControlEvents &events = controlEvents();
    events.signal = signal;
    ::SetEvent(events.wake);
    // The system ends the process as this returns: first the port closes.
    if (event == CTRL_CLOSE_EVENT)
        ::WaitForSingleObject(events.ended, 4000);
    return TRUE;
}

} // namespace

QuitSignals::QuitSignals()
{
    ControlEvents &events = controlEvents();
    if (!events.wake || !events.ended)
        return; // the events keep their default effect
    ::ResetEvent(events.wake);
    ::ResetEvent(events.ended);
    m_notifier = std::make_unique<QWinEventNotifier>(events.wake);
    QObject::connect(m_notifier.get(), &QWinEventNotifier::activated, m_notifier.get(), [this] {
        m_received = controlEvents().signal;
        QCoreApplication::quit();
    });
    if (!::SetConsoleCtrlHandler(wakeEventLoop, TRUE))
        m_notifier.reset();
}

QuitSignals::~QuitSignals()
{
    if (!m_notifier)
        return;
    ControlEvents &events = controlEvents();
    // Before the handler goes: the system holds its list of handlers while
    // one runs, and a closed console's handler is waiting for this.
    ::SetEvent(events.ended);
    ::SetConsoleCtrlHandler(wakeEventLoop, FALSE);
    m_notifier.reset();
}

#else

QuitSignals::QuitSignals() = default;
QuitSignals::~QuitSignals() = default;

#endif
