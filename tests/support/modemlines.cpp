// Modem lines for pseudo-terminals, loaded with LD_PRELOAD into a process
// under test. A pseudo-terminal refuses the modem-line ioctls; on its slave
// side (device majors 136 to 143) this library answers TIOCMGET, TIOCMSET,
// TIOCMBIS and TIOCMBIC from a state kept per device instead, and passes
// every other call on untouched:
//
// - DTR and RTS are raised by every open, as Linux leaves a real port, and
//   then follow the process's calls;
// - CTS, DSR, CD and RI are the ones named in CORVANTI_MODEM_INPUTS
//   (e.g. "CTS,CD"), never changed by the process;
// - each open, modem-line call, write and close of such a device is appended
//   to the file CORVANTI_MODEM_RECORD as one line:
//       <CLOCK_MONOTONIC ns> <major>:<minor> <event> <lines after it>
//   where <event> is open, close, TIOCMGET, TIOCMSET, TIOCMBIS, TIOCMBIC,
//   tcsetattr (the line settings) or write:<bytes>, and <lines> lists the
//   raised lines ("DTR,RTS,CTS") or "-".
//
// The process's threads may call in at once, so the state is atomic.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

constexpr int kOutputLines = TIOCM_DTR | TIOCM_RTS;

template <typename Function>
Function *nextDefinition(const char *name)
{
    return reinterpret_cast<Function *>(::dlsym(RTLD_NEXT, name));
}

using OpenFunction = int(const char *, int, ...);
using OpenAtFunction = int(int, const char *, int, ...);
using IoctlFunction = int(int, unsigned long, ...);
using WriteFunction = ssize_t(int, const void *, size_t);
using CloseFunction = int(int);

WriteFunction *realWrite()
{
    static WriteFunction *const function = nextDefinition<WriteFunction>("write");
    return function;
}

bool isPtySlave(dev_t device)
{
    return major(device) >= 136 && major(device) <= 143;
}

// The slave device behind `fd`, or 0 for anything else.
dev_t ptySlaveOf(int fd)
{
    struct stat status = {};
    if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode) || !isPtySlave(status.st_rdev))
        return 0;
    return status.st_rdev;
}

int inputLines()
{
    static const int lines = [] {
        const char *named = std::getenv("CORVANTI_MODEM_INPUTS");
        if (!named)
            return 0;
        int found = 0;
        const struct
        {
            const char *name;
            int bit;
        } inputs[] = {{"CTS", TIOCM_CTS}, {"DSR", TIOCM_DSR}, {"CD", TIOCM_CAR}, {"RI", TIOCM_RNG}};
        for (const auto &input : inputs) {
            // Whole words only: "CD" must not match inside another name.
            const size_t length = std::strlen(input.name);
            for (const char *at = std::strstr(named, input.name); at; at = std::strstr(at + 1, input.name)) {
                const bool starts = at == named || at[-1] == ',' || at[-1] == ' ';
                const bool ends = at[length] == '\0' || at[length] == ',' || at[length] == ' ';
                if (starts && ends)
                    found |= input.bit;
            }
        }
        return found;
    }();
    return lines;
}

// The output lines of each device seen so far.
struct DeviceLines
{
    std::atomic<dev_t> device{0};
    std::atomic<int> outputs{kOutputLines};
};
DeviceLines deviceTable[64];

DeviceLines *linesOf(dev_t device)
{
    for (DeviceLines &entry : deviceTable) {
        dev_t seen = entry.device.load();
        if (seen == device)
            return &entry;
        if (seen == 0 && entry.device.compare_exchange_strong(seen, device))
            return &entry;
        if (seen == device) // claimed by another thread just now
            return &entry;
    }
    return nullptr;
}

void record(dev_t device, const char *event, int lines)
{
    static const int file = [] {
        const char *path = std::getenv("CORVANTI_MODEM_RECORD");
        if (!path)
            return -1;
        static OpenFunction *const realOpen = nextDefinition<OpenFunction>("open");
        return realOpen(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    }();
    if (file < 0)
        return;

    char names[32] = "";
    const struct
    {
        const char *name;
        int bit;
    } all[] = {{"DTR", TIOCM_DTR}, {"RTS", TIOCM_RTS}, {"CTS", TIOCM_CTS},
               {"DSR", TIOCM_DSR}, {"CD", TIOCM_CAR},  {"RI", TIOCM_RNG}};
    for (const auto &line : all) {
        if (lines & line.bit) {
            if (names[0])
                std::strcat(names, ",");
            std::strcat(names, line.name);
        }
    }
    timespec now = {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    char text[160];
    const int length = std::snprintf(text, sizeof text, "%lld %u:%u %s %s\n",
                                     static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec,
                                     major(device), minor(device), event, names[0] ? names : "-");
    // One write per line: O_APPEND keeps lines whole.
    if (length > 0)
        realWrite()(file, text, size_t(std::min<int>(length, sizeof text - 1)));
}

int linesNow(const DeviceLines &entry)
{
    return entry.outputs.load() | inputLines();
}

// After a successful open: the device raises DTR and RTS, as a real port does.
int opened(int fd)
{
    if (fd < 0)
        return fd;
    const int savedErrno = errno;
    if (const dev_t device = ptySlaveOf(fd)) {
        if (DeviceLines *entry = linesOf(device)) {
            entry->outputs.fetch_or(kOutputLines);
            record(device, "open", linesNow(*entry));
        }
    }
    errno = savedErrno;
    return fd;
}

bool needsMode(int flags)
{
    return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
}

} // namespace

// The open functions' mode argument is there only when the flags create a
// file; va_start has to stand in the variadic function itself.
#define TAKE_OPTIONAL_MODE(flags, mode)          \
    do {                                         \
        if (needsMode(flags)) {                  \
            va_list arguments;                   \
            va_start(arguments, flags);          \
            (mode) = va_arg(arguments, mode_t);  \
            va_end(arguments);                   \
        }                                        \
    } while (false)

extern "C" {

int open(const char *path, int flags, ...)
{
    static OpenFunction *const real = nextDefinition<OpenFunction>("open");
    mode_t mode = 0;
    TAKE_OPTIONAL_MODE(flags, mode);
    return opened(real(path, flags, mode));
}

int open64(const char *path, int flags, ...)
{
    static OpenFunction *const real = nextDefinition<OpenFunction>("open64");
    mode_t mode = 0;
    TAKE_OPTIONAL_MODE(flags, mode);
    return opened(real(path, flags, mode));
}

int openat(int directory, const char *path, int flags, ...)
{
    static OpenAtFunction *const real = nextDefinition<OpenAtFunction>("openat");
    mode_t mode = 0;
    TAKE_OPTIONAL_MODE(flags, mode);
    return opened(real(directory, path, flags, mode));
}

int openat64(int directory, const char *path, int flags, ...)
{
    static OpenAtFunction *const real = nextDefinition<OpenAtFunction>("openat64");
    mode_t mode = 0;
    TAKE_OPTIONAL_MODE(flags, mode);
    return opened(real(directory, path, flags, mode));
}

int ioctl(int fd, unsigned long request, ...) noexcept
{
    static IoctlFunction *const real = nextDefinition<IoctlFunction>("ioctl");
    va_list arguments;
    va_start(arguments, request);
    void *argument = va_arg(arguments, void *);
    va_end(arguments);

    const char *event = nullptr;
    switch (request) {
    case TIOCMGET: event = "TIOCMGET"; break;
    case TIOCMSET: event = "TIOCMSET"; break;
    case TIOCMBIS: event = "TIOCMBIS"; break;
    case TIOCMBIC: event = "TIOCMBIC"; break;
    default: break;
    }
    const dev_t device = event ? ptySlaveOf(fd) : 0;
    DeviceLines *entry = device ? linesOf(device) : nullptr;
    if (!entry)
        return real(fd, request, argument);

    int *value = static_cast<int *>(argument);
    if (!value) {
        errno = EFAULT;
        return -1;
    }
    // Only DTR and RTS are the process's to set; the rest is the far end's.
    const int outputs = *value & kOutputLines;
    switch (request) {
    case TIOCMGET: *value = linesNow(*entry); break;
    case TIOCMSET: entry->outputs.store(outputs); break;
    case TIOCMBIS: entry->outputs.fetch_or(outputs); break;
    case TIOCMBIC: entry->outputs.fetch_and(~outputs); break;
    }
    record(device, event, linesNow(*entry));
    return 0;
}

// The C library sets the line without going through ioctl().
int tcsetattr(int fd, int when, const struct termios *settings) noexcept
{
    using SetFunction = int(int, int, const struct termios *);
    static SetFunction *const real = nextDefinition<SetFunction>("tcsetattr");
    const int result = real(fd, when, settings);
    const int savedErrno = errno;
    if (const dev_t device = result == 0 ? ptySlaveOf(fd) : 0) {
        if (const DeviceLines *entry = linesOf(device))
            record(device, "tcsetattr", linesNow(*entry));
    }
    errno = savedErrno;
    return result;
}

ssize_t write(int fd, const void *bytes, size_t count)
{
    const ssize_t written = realWrite()(fd, bytes, count);
    if (written > 0) {
        const int savedErrno = errno;
        if (const dev_t device = ptySlaveOf(fd)) {
            if (const DeviceLines *entry = linesOf(device)) {
                char event[32];
                std::snprintf(event, sizeof event, "write:%zd", written);
                record(device, event, linesNow(*entry));
            }
        }
        errno = savedErrno;
    }
    return written;
}

int close(int fd)
{
    static CloseFunction *const real = nextDefinition<CloseFunction>("close");
    const int savedErrno = errno;
    const dev_t device = ptySlaveOf(fd);
    errno = savedErrno;
    const int result = real(fd);
    if (device && result == 0) {
        if (const DeviceLines *entry = linesOf(device))
            record(device, "close", linesNow(*entry));
    }
    return result;
}

} // extern "C"
