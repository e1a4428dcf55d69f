// Start-up of a desktop program: from exec to its first window mapped on
// the X display, and its resident memory two seconds later. Works for any
// program, so the console can be measured beside the tools people use
// instead. Prints table rows; asserts nothing.
//
//   bench_startup RUNS LABEL COMMAND [ARGS...] [-- LABEL COMMAND [ARGS...]]...
//
// With more than one program, the first is also set against the second.
// One untimed start comes first, so every program is measured with its
// files in the cache. An argument "{pty}" is replaced by a fresh pseudo-terminal, for programs
// that open a serial port as they start.
#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

long residentKB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return 0;
}

xcb_atom_t atom(xcb_connection_t *x, const char *name)
{
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t found = reply ? reply->atom : XCB_ATOM_NONE;
    std::free(reply);
    return found;
}

// The process that says it owns `window`, or 0 when it does not say.
pid_t windowPid(xcb_connection_t *x, xcb_window_t window)
{
    static const xcb_atom_t netWmPid = atom(x, "_NET_WM_PID");
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        x, xcb_get_property(x, 0, window, netWmPid, XCB_ATOM_CARDINAL, 0, 1), nullptr);
    pid_t pid = 0;
    if (reply && xcb_get_property_value_length(reply) == 4)
        pid = pid_t(*static_cast<uint32_t *>(xcb_get_property_value(reply)));
    std::free(reply);
    return pid;
}

void discardPendingEvents(xcb_connection_t *x)
{
    // A round trip: every event the server sent before it is here now.
    std::free(xcb_get_input_focus_reply(x, xcb_get_input_focus(x), nullptr));
    while (xcb_generic_event_t *event = xcb_poll_for_event(x))
        std::free(event);
}

// Milliseconds until `pid` maps a top-level window, or -1 after 20 s.
double waitForFirstMap(xcb_connection_t *x, pid_t pid, Clock::time_point started)
{
    const int fd = xcb_get_file_descriptor(x);
    for (;;) {
        while (xcb_generic_event_t *event = xcb_poll_for_event(x)) {
            const auto *map = reinterpret_cast<xcb_map_notify_event_t *>(event);
            const bool mapped = (event->response_type & ~0x80) == XCB_MAP_NOTIFY && !map->override_redirect;
            const xcb_window_t window = map->window;
            std::free(event);
            if (!mapped)
                continue;
            const pid_t owner = windowPid(x, window);
            if (owner == 0 || owner == pid)
                return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
        }
        if (Clock::now() - started > std::chrono::seconds(20))
            return -1;
        pollfd waiting{fd, POLLIN, 0};
        ::poll(&waiting, 1, 100);
    }
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void printRow(const std::string &figure, const char *unit, const std::vector<double> &runs, const char *goal)
{
    const auto [lo, hi] = std::minmax_element(runs.begin(), runs.end());
    std::printf("%-48s %9.2f %-3s %10.2f - %-10.2f  %s\n", figure.c_str(), median(runs), unit, *lo, *hi, goal);
}

struct Program
{
    std::string label;
    std::vector<std::string> command;
    std::vector<double> startMs, residentMB;
};

struct Sample
{
    double startMs;
    double residentMB;
};

// Starts `command` once and measures it; nothing when it maps no window.
std::optional<Sample> measure(xcb_connection_t *x, std::vector<std::string> args)
{
    int board = -1, device = -1;
    char ptyName[256] = {};
    for (std::string &arg : args) {
        if (arg == "{pty}") {
            if (board < 0)
                ::openpty(&board, &device, ptyName, nullptr, nullptr);
            arg = ptyName;
        }
    }
    std::vector<char *> cargs;
    for (std::string &arg : args)
        cargs.push_back(arg.data());
    cargs.push_back(nullptr);

    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);

    discardPendingEvents(x);
    pid_t pid = 0;
    const Clock::time_point started = Clock::now();
    const bool spawned = posix_spawnp(&pid, cargs[0], &quiet, nullptr, cargs.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&quiet);
    std::optional<Sample> sample;
    if (spawned) {
        const double ms = waitForFirstMap(x, pid, started);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const long kB = residentKB(pid);
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        if (ms >= 0)
            sample = Sample{ms, double(kB) / 1024.0};
    }
    if (board >= 0) {
        ::close(board);
        ::close(device);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return sample;
}

} // namespace

int main(int argc, char *argv[])
{
    std::vector<Program> programs;
    for (int i = 2; i < argc; ++i) {
        if (programs.empty() || std::strcmp(argv[i], "--") == 0) {
            if (std::strcmp(argv[i], "--") == 0 && ++i >= argc)
                break;
            programs.push_back({argv[i], {}, {}, {}});
            continue;
        }
        programs.back().command.push_back(argv[i]);
    }
    if (argc < 4 || programs.empty() || programs.back().command.empty()) {
        std::fprintf(stderr, "usage: %s RUNS LABEL COMMAND [ARGS...] [-- LABEL COMMAND [ARGS...]]...\n", argv[0]);
        return 2;
    }
    const int runs = std::max(1, std::atoi(argv[1]));

    xcb_connection_t *x = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(x)) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(x, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(x);

    // The programs take turns, so a slow spell of the machine falls on all
    // of them alike. Round -1 warms the file cache and is not counted.
    for (int run = -1; run < runs; ++run) {
        for (Program &program : programs) {
            const std::optional<Sample> sample = measure(x, program.command);
            if (!sample) {
                std::fprintf(stderr, "%s mapped no window\n", program.label.c_str());
                return 1;
            }
            if (run >= 0) {
                program.startMs.push_back(sample->startMs);
                program.residentMB.push_back(sample->residentMB);
            }
        }
    }
    xcb_disconnect(x);

    for (const Program &program : programs) {
        printRow(program.label + ": start-up to first window", "ms", program.startMs, "");
        printRow(program.label + ": resident memory 2 s after start", "MB", program.residentMB, "");
    }
    // The first program against the second.
    if (programs.size() >= 2) {
        const Program &ours = programs[0], &theirs = programs[1];
        const auto ratioRow = [&](const char *what, double a, double b) {
            std::printf("%-48s %9.2f %-3s %23s  %s\n", (std::string(what) + ", " + ours.label + " / " + theirs.label).c_str(),
                        a / b, "x", "", "<= 0.4");
        };
        ratioRow("start-up", median(ours.startMs), median(theirs.startMs));
        ratioRow("resident memory", median(ours.residentMB), median(theirs.residentMB));
    }
    return 0;
}
