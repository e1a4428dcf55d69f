// Figures for the console's hot paths, each over repeated runs. Prints one
// table and asserts nothing: goals are judged by whoever reads it.
//
//   bench_console [runs]
//
// Runs the real window (the platform comes from QT_QPA_PLATFORM; bench/run
// uses a virtual X display) against pseudo-terminals standing in for boards.
#include "console/trafficlog.h"
#include "serial/tvacomm.h"
#include "support/processinfo.h"
#include "support/testboard.h"
#include "ui/Unit1.h"
#include "ui/startup.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

namespace {

using processinfo::cpuMs;
using processinfo::statusField;

// One line of the table. `runs` gains one value per run, and print() needs at least one there
// before it can show a range.
struct Row
{
    const char *figure;
    const char *unit;
    std::vector<double> runs;
    QString goal;
};

// Nearest-rank quantile on a sorted copy, so the caller's order survives. The added 0.5 rounds the
// rank: 3 runs at q 0.5 give 1.5, hence index 1, the middle one; 1000 samples at q 0.99 give
// 989.51, hence index 989. No values give 0.
double quantile(std::vector<double> values, double q)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[std::size_t(q * double(values.size() - 1) + 0.5)];
}

// Waits inside a nested event loop, so timers, repaints and port activity go on being served; a
// plain sleep would stall them.
void runEventsFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// A window on a pseudo-terminal, port open.
struct Console
{
    // Must stay ahead of `form`: the form's initialiser asks the board for its device path, and
    // members are destroyed in reverse order, so the window goes before its board.
    TestBoard board;
    TForm1 form{std::make_unique<MapResolver>(QHash<QString, QString>{{"COM1", board.devicePath()}})};

    Console()
    {
        form.show();
        runEventsFor(100);
        form.findChild<QPushButton *>("btnAbrir1")->click();
    }
    TrafficLogView *log() { return form.findChild<TrafficLogView *>("mmo1"); }
};

// From writing a two-byte command to both bytes readable on the board's side.
std::pair<double, double> writeToWire()
{
    TestBoard board;
    TVaComm comm(std::make_unique<MapResolver>(QHash<QString, QString>{{"COM1", board.devicePath()}}));
    comm.open();
    std::vector<double> micros;
    QElapsedTimer clock;
    for (int i = 0; i < 1000; ++i) {
        clock.start();
        comm.writeText("+A");
        const QByteArray got = board.read(2, 1000);
        // Recorded before the reply is checked, so a failed exchange is reported on stderr but its
        // time still counts in the quantiles.
        micros.push_back(double(clock.nsecsElapsed()) / 1000.0);
        if (got != "+A")
            std::fprintf(stderr, "write %d: board got %d bytes\n", i, int(got.size()));
    }
    return {quantile(micros, 0.5), quantile(micros, 0.99)};
}

// From a click on a relay box to both command bytes readable on the board's side.
std::pair<double, double> clickToWire()
{
    Console console;
    const QList<QCheckBox *> boxes = console.form.findChildren<QCheckBox *>();
    std::vector<double> micros;
    QElapsedTimer clock;
    for (int i = 0; i < 1000; ++i) {
        // Goes round all the boxes in turn, so repeated passes toggle each one both ways. There
        // must be at least one box, or the remainder has no divisor.
        QCheckBox *box = boxes[i % boxes.size()];
        clock.start();
        box->click();
        const QByteArray got = console.board.read(2, 1000);
        micros.push_back(double(clock.nsecsElapsed()) / 1000.0);
        // Only the length is compared, since the expected text differs with the box and its state.
        if (got.size() != 2)
            std::fprintf(stderr, "click %d: board got %d bytes\n", i, int(got.size()));
    }
    return {quantile(micros, 0.5), quantile(micros, 0.99)};
}

// From the last byte of a reply to its entry in the log.
std::pair<double, double> framing()
{
    Console console;
    QElapsedTimer clock;
    QEventLoop untilLogged;
    QObject::connect(console.log()->document(), &QTextDocument::contentsChanged, &untilLogged, &QEventLoop::quit);
    std::vector<double> millis;
    for (int i = 0; i < 60; ++i) {
        // The clock starts once the write has returned, so handing over the bytes is not part of
        // the figure.
        console.board.write("OK\r\n");
        clock.start();
        QTimer::singleShot(1000, &untilLogged, &QEventLoop::quit);
        untilLogged.exec();
        millis.push_back(double(clock.nsecsElapsed()) / 1e6);
        // Longer than the log's 16 ms frame, so the next entry is not held back by the view's
        // batching: with 20 ms or more since the last flush, its delay comes to 0.
        runEventsFor(20);
    }
    return {quantile(millis, 0.5), quantile(millis, 0.99)};
}

// `lastOverFirst` divides the time of the last 1000 entries by that of the first 1000; near 1
// means an append costs the same however long the log is.
struct Growth
{
    double totalMs, kBPerEntry, lastOverFirst;
};

// 100,000 entries, each appended in a turn of the event loop of its own.
Growth logGrowth()
{
    TrafficLogView view;
    view.resize(624, 94);
    view.show();
    runEventsFor(100);
    // Taken after the view has been shown and has settled, so its first layout is not charged to
    // the entries.
    const qint64 rssBefore = statusField("VmRSS:");
    QElapsedTimer clock, block;
    clock.start();
    double first = 0, last = 0;
    constexpr int kEntries = 100000;
    for (int i = 0; i < kEntries; ++i) {
        if (i % 1000 == 0)
            block.start();
        view.appendEntry(i % 2 ? QStringLiteral("[>] +A") : QStringLiteral("[<] OK 0123456789"));
        // Gives the view's flush timer its turn. The view still inserts at most once a frame, so
        // many entries can share one insertion.
        QCoreApplication::processEvents();
        if (i % 1000 == 999) {
            // Each block of 1000 is timed on its own. The first is kept at i == 999, while `last`
            // is overwritten until it holds entries 99,000 to 99,999.
            const double ms = double(block.nsecsElapsed()) / 1e6;
            if (i == 999)
                first = ms;
            last = ms;
        }
    }
    // Called for its side effect: it flushes what is still pending, so the total and the memory
    // figure cover every entry. The time to build the returned string is included too.
    view.text();
    const double totalMs = double(clock.nsecsElapsed()) / 1e6;
    const qint64 rssAfter = statusField("VmRSS:");
    return {totalMs, double(rssAfter - rssBefore) / kEntries, last / first};
}

struct Idle
{
    double cpuMs, wakeups;
};

// Port open, nothing on the line, for 10 s.
Idle idle()
{
    Console console;
    // Lets the work of opening the window and port die down before the baselines are read.
    runEventsFor(500);
    const double cpuBefore = cpuMs();
    const qint64 switchesBefore = statusField("voluntary_ctxt_switches:");
    runEventsFor(10000);
    // Both figures are differences over the wait. The timer that ends the wait wakes the loop as
    // well, so it has a share in the switches.
    return {cpuMs() - cpuBefore, double(statusField("voluntary_ctxt_switches:") - switchesBefore)};
}

struct Flood
{
    double latencyP99Ms, rssGrowthMB;
};

// The board writing without pause for 10 s.
Flood flood()
{
    Console console;
    std::atomic<bool> stop = false;
    // Writes from a thread of its own because this one is busy in the event loop. When the board
    // accepts nothing, a 1 ms sleep keeps the thread from spinning and taking CPU time from the
    // window being measured.
    std::thread writer([&] {
        const QByteArray chunk(4096, 'F');
        while (!stop) {
            if (console.board.writeSome(chunk) == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::vector<double> lateness;
    const qint64 rssBefore = statusField("VmRSS:");
    qint64 rssPeak = rssBefore;
    QElapsedTimer tick;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    // Lateness is the gap between two ticks beyond the 10 ms asked for: a gap of 13 ms counts as
    // 3, one of 9 ms as 0. The first tick only starts the clock.
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (tick.isValid())
            lateness.push_back(std::max(0.0, double(tick.nsecsElapsed()) / 1e6 - 10.0));
        tick.start();
        // Memory is sampled at about every tenth tick, as reading the status file each time would
        // itself load the loop.
        if (lateness.size() % 10 == 0)
            rssPeak = std::max(rssPeak, statusField("VmRSS:"));
    });
    probe.start(10);
    runEventsFor(10000);
    probe.stop();
    // The flag must be set before join(), or the writer would never end; the join must come before
    // `console` is destroyed, because the thread writes to its board.
    stop = true;
    writer.join();
    return {quantile(lateness, 0.99), double(rssPeak - rssBefore) / 1024.0};
}

// Shows the median, then the lowest and highest run. The iterators are dereferenced unchecked, so
// no row may be empty.
void print(const std::vector<Row> &rows)
{
    for (const Row &row : rows) {
        const auto [lo, hi] = std::minmax_element(row.runs.begin(), row.runs.end());
        std::printf("%-48s %9.2f %-3s %10.2f - %-10.2f  %s\n", row.figure, quantile(row.runs, 0.5), row.unit,
                    *lo, *hi, qPrintable(row.goal));
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    initializeApplication();
    // Text that is not a number reads as 0 and is raised to 1, which guarantees print() a value in
    // every row.
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;

    // The loop below fills these by index, 0 to 12, so a row added or moved here means renumbering
    // there.
    std::vector<Row> rows = {
        {"write to wire, p50", "us", {}, {}},
        {"write to wire, p99", "us", {}, "wire: 2 bytes at 2400 bit/s = 8333 us"},
        {"click to wire, p50", "us", {}, {}},
        {"click to wire, p99", "us", {}, "<= 1000 us (wire: 2 bytes at 2400 bit/s = 8333 us)"},
        {"framing: last byte to log entry, p50", "ms", {}, "50 ms"},
        {"framing: last byte to log entry, p99", "ms", {}, "50 +- 3 ms"},
        {"log growth: 100,000 entries", "ms", {}, "<= 1000 ms"},
        {"log growth: memory per entry", "kB", {}, "<= 0.6 kB"},
        {"log growth: last 1000 / first 1000", "x", {}, "<= 1.5"},
        {"idle 10 s, port open: CPU time", "ms", {}, "0"},
        {"idle 10 s, port open: main-thread wake-ups", "", {}, "0"},
        {"flood 10 s: event-loop latency, p99", "ms", {}, "<= 50 ms"},
        {"flood 10 s: resident memory growth", "MB", {}, "bounded by the queues"},
    };
    // Each run goes through all the scenarios, which spreads a slow spell of the machine over
    // different figures.
    for (int run = 0; run < runs; ++run) {
        const auto [writeP50, writeP99] = writeToWire();
        rows[0].runs.push_back(writeP50);
        rows[1].runs.push_back(writeP99);
        const auto [clickP50, clickP99] = clickToWire();
        rows[2].runs.push_back(clickP50);
        rows[3].runs.push_back(clickP99);
        const auto [frameP50, frameP99] = framing();
        rows[4].runs.push_back(frameP50);
        rows[5].runs.push_back(frameP99);
        const Growth growth = logGrowth();
        rows[6].runs.push_back(growth.totalMs);
        rows[7].runs.push_back(growth.kBPerEntry);
        rows[8].runs.push_back(growth.lastOverFirst);
        const Idle quiet = idle();
        rows[9].runs.push_back(quiet.cpuMs);
        rows[10].runs.push_back(quiet.wakeups);
        const Flood flooded = flood();
        rows[11].runs.push_back(flooded.latencyP99Ms);
        rows[12].runs.push_back(flooded.rssGrowthMB);
        // Progress goes to stderr, leaving only the table on stdout.
        std::fprintf(stderr, "run %d of %d done\n", run + 1, runs);
    }
    print(rows);
    return 0;
}
