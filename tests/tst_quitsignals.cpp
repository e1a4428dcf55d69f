// The requests to end that QuitSignals turns into the event loop's end:
// Unix signals, and on Windows the console's control events, each told by
// its signal number. Raised on this process itself.
#include "console/quitsignals.h"

#include <QCoreApplication>
#include <QTest>
#include <QTimer>

#include <csignal>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

// Under Wine the console a program is started with takes no control events
// (GenerateConsoleCtrlEvent fails), and on Windows they would reach every
// program on it: the suite raises them on a console of its own.
bool raiseRequest(int signal)
{
#ifdef Q_OS_WIN
    Q_ASSERT(signal == SIGINT);
    return ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
#else
    return ::raise(signal) == 0;
#endif
}

void ignoreFromTheStart(int signal, bool ignored)
{
#ifdef Q_OS_WIN
    Q_ASSERT(signal == SIGINT);
    // As a process started in a group of its own has it.
    ::SetConsoleCtrlHandler(nullptr, ignored);
#else
    std::signal(signal, ignored ? SIG_IGN : SIG_DFL);
#endif
}

constexpr int kNotEnded = 2;

} // namespace

class QuitSignalsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
#ifdef Q_OS_WIN
        ::FreeConsole();
        QVERIFY2(::AllocConsole(), "no console of its own");
#else
        // Not inherited from however the suite was started (a background job ignores SIGINT).
        for (const int signal : {SIGTERM, SIGINT, SIGHUP})
            std::signal(signal, SIG_DFL);
#endif
    }

    void endsTheEventLoop_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<bool>("ignored");
#ifdef Q_OS_WIN
        QTest::newRow("Ctrl-C") << int(SIGINT) << false;
        QTest::newRow("Ctrl-C ignored from the start") << int(SIGINT) << true;
#else
        QTest::newRow("SIGINT") << int(SIGINT) << false;
        QTest::newRow("SIGTERM") << int(SIGTERM) << false;
        QTest::newRow("SIGHUP") << int(SIGHUP) << false;
        QTest::newRow("SIGINT ignored from the start") << int(SIGINT) << true;
#endif
    }

    void endsTheEventLoop()
    {
        QFETCH(int, signal);
        QFETCH(bool, ignored);
        ignoreFromTheStart(signal, ignored);
        int status = -1;
        int received = -1;
        {
            const QuitSignals quitSignals;
            QCOMPARE(quitSignals.received(), 0);
            bool raised = false;
            QTimer::singleShot(0, [&] { raised = raiseRequest(signal); });
            // Far beyond a wake-up's time; an ignored request must not come in it.
            QTimer::singleShot(ignored ? 2000 : 20000, [] { QCoreApplication::exit(kNotEnded); });
            status = QCoreApplication::exec();
            received = quitSignals.received();
            QVERIFY(raised);
        }
        ignoreFromTheStart(signal, false);
        if (ignored) {
            QCOMPARE(status, kNotEnded);
            QCOMPARE(received, 0);
        } else {
            QCOMPARE(status, 0);
            QCOMPARE(received, signal);
        }
    }

    // A request made before the event loop runs (corvanti-send opening its
    // port) ends it as it starts.
    void heldUntilTheEventLoopRuns()
    {
        const QuitSignals quitSignals;
        QVERIFY(raiseRequest(SIGINT));
        QTimer::singleShot(20000, [] { QCoreApplication::exit(kNotEnded); });
        QCOMPARE(QCoreApplication::exec(), 0);
        QCOMPARE(quitSignals.received(), int(SIGINT));
    }
};

QTEST_GUILESS_MAIN(QuitSignalsTest)
#include "tst_quitsignals.moc"
