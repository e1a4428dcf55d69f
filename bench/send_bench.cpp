// corvanti-send beside what users write today to switch a relay from a
// script, `stty -F DEV 2400 ... raw; printf '+A' >DEV` in sh: each started
// afresh on a pseudo-terminal board, timed from the start to the command's
// last byte on the board's side, and to its exit. The two take turns, the
// first of each round alternating, so a slow spell of the machine falls on
// both alike. Prints table rows; asserts nothing.
//
//   bench_send ROUNDS CORVANTI_SEND [QTCORE_START]
//
// Beside them, to show where corvanti-send's time goes: its --version (Qt
// Core loaded, the application object, the options; no port), and
// QTCORE_START (bench_qtcore_start: Qt Core loaded, the application object,
// nothing else), each to its exit.
//
// Before each start the board puts the line back at 38400 bit/s, cooked, as
// a port nobody set up: each contender has the same settings to make.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start, Clock::time_point end)
{
    return std::chrono::duration<double, std::milli>(end - start).count();
}

double quantile(std::vector<double> values, double q)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[std::size_t(q * double(values.size() - 1) + 0.5)];
}

struct Board
{
    int master = -1;
    int slave = -1;
    std::string path;

    Board()
    {
        char name[128];
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) {
            std::perror("openpty");
            std::exit(1);
        }
        path = name;
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    }

    // A port nobody set up, and nothing left on the line.
    void reset() const
    {
        termios line{};
        ::tcgetattr(slave, &line);
        line.c_lflag |= ICANON | ECHO | ISIG;
        line.c_iflag |= ICRNL | IXON;
        line.c_oflag |= OPOST;
        ::cfsetispeed(&line, B38400);
        ::cfsetospeed(&line, B38400);
        ::tcsetattr(slave, TCSANOW, &line);
        ::tcflush(slave, TCIOFLUSH);
        char buffer[256];
        while (::read(master, buffer, sizeof buffer) > 0) {
        }
    }
};

struct Contender
{
    std::string label;
    std::vector<std::string> argv;
    std::string wanted; // on the board; nothing for a start that opens no port
    std::vector<double> lastByteMs;
    std::vector<double> exitMs;
    int failures = 0;
};

pid_t spawn(const std::vector<std::string> &argv)
{
    std::vector<char *> args;
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        std::perror(args[0]);
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// One start: the times to the last byte of `wanted` at the board and to the
// exit; false when the bytes or the exit status were not as they should be.
bool once(const Board &board, Contender &contender, bool timed)
{
    const std::string &wanted = contender.wanted;
    board.reset();
    const Clock::time_point start = Clock::now();
    const pid_t pid = spawn(contender.argv);
    std::string got;
    Clock::time_point lastByte{};
    while (got.size() < wanted.size()) {
        pollfd fd{board.master, POLLIN, 0};
        if (::poll(&fd, 1, 5000) <= 0)
            break;
        char buffer[256];
        const ssize_t n = ::read(board.master, buffer, sizeof buffer);
        if (n > 0) {
            got.append(buffer, size_t(n));
            lastByte = Clock::now();
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    const Clock::time_point exited = Clock::now();
    char buffer[256];
    for (ssize_t n; (n = ::read(board.master, buffer, sizeof buffer)) > 0;)
        got.append(buffer, size_t(n));
    const bool good = got == wanted && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!timed)
        return good;
    if (!good) {
        ++contender.failures;
        return false;
    }
    contender.lastByteMs.push_back(msSince(start, lastByte));
    contender.exitMs.push_back(msSince(start, exited));
    return true;
}

void row(const std::string &figure, const std::vector<double> &runs, const char *goal = "")
{
    std::printf("%-48s %9.2f ms %8.2f - %-8.2f %9.2f ms  %s\n", figure.c_str(), quantile(runs, 0.5),
                quantile(runs, 0.1), quantile(runs, 0.9), quantile(runs, 0.99), goal);
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: bench_send ROUNDS CORVANTI_SEND [QTCORE_START]\n");
        return 2;
    }
    const int rounds = std::max(1, std::atoi(argv[1]));
    const Board board;
    const std::string wanted = "+A";
    std::vector<Contender> contenders{
        {"corvanti-send", {argv[2], board.path, wanted}, wanted, {}, {}},
        {"sh: stty; printf", {"/bin/sh", "-c",
                              "stty -F \"$0\" 2400 cs8 -parenb -cstopb -crtscts -ixon -ixoff clocal raw -echo && "
                              "printf '+A' >\"$0\"",
                              board.path},
         wanted, {}, {}},
        // No port, no survey, nothing sent.
        {"corvanti-send --version", {argv[2], "--version"}, "", {}, {}},
    };
    if (argc == 4)
        contenders.push_back({"Qt Core and QCoreApplication alone", {argv[3]}, "", {}, {}});
    for (Contender &contender : contenders) {
        if (!once(board, contender, false)) {
            std::fprintf(stderr, "bench_send: %s did not put \"%s\" on the board\n", contender.label.c_str(),
                         contender.wanted.c_str());
            return 1;
        }
    }
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < contenders.size(); ++i)
            once(board, contenders[(i + std::size_t(round)) % contenders.size()], true);
    }

    const std::string heading = "figure (" + std::to_string(rounds) + " rounds, interleaved)";
    std::printf("%-48s %12s %19s %12s  %s\n", heading.c_str(), "median", "p10 - p90", "p99", "goal");
    Contender &ours = contenders[0];
    Contender &shell = contenders[1];
    for (const Contender &contender : contenders) {
        if (!contender.wanted.empty())
            row(contender.label + ": start to last byte on the board", contender.lastByteMs);
        row(contender.label + ": start to exit", contender.exitMs);
        if (contender.failures)
            std::printf("%s: %d of %d starts failed or did not put \"%s\" on the board\n", contender.label.c_str(),
                        contender.failures, rounds, contender.wanted.c_str());
    }
    const double ratio = quantile(ours.lastByteMs, 0.5) / quantile(shell.lastByteMs, 0.5);
    std::printf("%-48s %9.2f x  %32s  %s\n", "last byte, corvanti-send / sh (medians)", ratio, "", "<= 2 x");
    std::printf("%-48s %9.2f x\n", "exit, corvanti-send / sh (medians)",
                quantile(ours.exitMs, 0.5) / quantile(shell.exitMs, 0.5));
    return 0;
}
