#!/usr/bin/env python3
"""The Windows build on real serial drivers, under this machine's Wine
(Debian 12's Wine 8, from the shared /usr), inside the virtual machine of
tests/vm/vm.py --windows:

    COM1    /dev/ttyS1, a 16550A on the 8250 driver, board "uart"
    COM2    /dev/ttyUSB0, an FTDI adapter on ftdi_sio, board "ftdi"

No modem-line library: a real UART answers TIOCMGET, so Wine's wait for
serial events works as it would on a user's Linux machine.

The Wine prefix was made once on the host (tests/windows/sandbox.sh) and
comes read-only over 9p; it is laid under a layer in memory here, its
COM ports pointed at those two devices before the first Wine process
(Wine would map every serial device of this guest otherwise).

Checked: each open at 2400 8N1 with DTR and RTS low (the driver's termios
and modem lines on the program's own descriptor, the 16550's register, and
QEMU's trace, which vm.py reads), "+A" and "+B" at the boards byte for
byte, the replies logged, the adapter pulled while COM2 is open closing it
once. The program's CPU with a port open and the line quiet is measured,
thread by thread, beside wineserver's, and with no port open, to tell the
program's wait from Wine's.
"""
import glob
import os
import subprocess
import sys
import time
import traceback

sys.path.insert(0, "/src/tests/vm")
sys.path.insert(0, "/src/tests/windows")
from guest import Host, descriptor, line_settings, TICKS  # noqa: E402
from smoke import Failure, start_display  # noqa: E402
from e2e import CAPTION, POINTS  # noqa: E402

PROGRAM = "/src/build-vm-windows/Corvanti/corvanti.exe"
SHARED_PREFIX = "/mnt/wine"
PREFIX = "/run/wine/prefix"
PORTS = {"COM1": "/dev/ttyS1", "COM2": "/dev/ttyUSB0"}


def run(command, **more):
    return subprocess.run(command, capture_output=True, text=True, **more)


def prepare_prefix():
    """The host's prefix under a writable layer, COM1 and COM2 on this
    guest's devices."""
    os.makedirs(SHARED_PREFIX, exist_ok=True)
    subprocess.run(["mount", "-t", "9p", "-o", "trans=virtio,version=9p2000.L,msize=524288,ro,cache=loose",
                    "wineprefix", SHARED_PREFIX], check=True)
    for folder in ("/run/wine/upper", "/run/wine/work", PREFIX):
        os.makedirs(folder, exist_ok=True)
    subprocess.run(["mount", "-t", "overlay", "-o",
                    f"lowerdir={SHARED_PREFIX},upperdir=/run/wine/upper,workdir=/run/wine/work",
                    "wineprefix", PREFIX], check=True)
    for link in glob.glob(f"{PREFIX}/dosdevices/com*"):
        os.unlink(link)
    registry = open(f"{PREFIX}/system.reg", encoding="utf-8", errors="surrogateescape").read()
    section = "[Software\\\\Wine\\\\Ports]"
    at = registry.index(section)
    body = registry.index("\n\n", at)
    values = "".join(f'\n"{name}"="{device}"' for name, device in PORTS.items())
    registry = registry[:body] + values + registry[body:]
    open(f"{PREFIX}/system.reg", "w", encoding="utf-8", errors="surrogateescape").write(registry)


class Desktop:
    """What e2e.py's driver needs of its display: the environment."""

    def __init__(self, env):
        self.env = env


def holders(device):
    """Pids of the processes that have `device` open."""
    found = []
    for link in glob.glob("/proc/[0-9]*/fd/*"):
        try:
            if os.readlink(link) == device:
                found.append(int(link.split("/")[2]))
        except OSError:
            pass
    return sorted(set(found))


class Opened:
    """The program's process, as guest.py's line_settings wants it."""

    def __init__(self, pid):
        self.pid = pid

    def descriptor(self, device):
        return descriptor(self.pid, device)


def pids_named(*names):
    found = []
    for comm in glob.glob("/proc/[0-9]*/comm"):
        try:
            if open(comm).read().strip() in names:
                found.append(int(comm.split("/")[2]))
        except OSError:
            pass
    return found


def thread_ticks(pid):
    ticks = {}
    for stat in glob.glob(f"/proc/{pid}/task/*/stat"):
        try:
            fields = open(stat).read().rsplit(")", 1)[1].split()
            ticks[int(stat.split("/")[4])] = int(fields[11]) + int(fields[12])
        except (OSError, IndexError):
            pass
    return ticks


def syscall_of(pid, tid):
    try:
        return open(f"/proc/{pid}/task/{tid}/syscall").read().split()[0]
    except (OSError, IndexError):
        return "?"


def cpu(host, what, program_pid):
    """Ticks in 3 s of each busy thread of the program and of wineserver,
    with the system call each sat in most often (sampled)."""
    # Debian's 64-bit wineserver runs as wineserver64.
    server = pids_named("wineserver", "wineserver64")
    watched = {program_pid: "corvanti.exe", **{pid: "wineserver" for pid in server}}
    before = {pid: thread_ticks(pid) for pid in watched}
    seen = {}
    end = time.monotonic() + 3.0
    while time.monotonic() < end:
        for pid in watched:
            for tid in before[pid]:
                seen.setdefault((pid, tid), []).append(syscall_of(pid, tid))
        time.sleep(0.05)
    after = {pid: thread_ticks(pid) for pid in watched}
    total = {"corvanti.exe": 0, "wineserver": 0, "main": after[program_pid].get(program_pid, 0)
             - before[program_pid].get(program_pid, 0)}
    parts = []
    for pid, name in watched.items():
        for tid, ticks in sorted(after[pid].items()):
            used = ticks - before[pid].get(tid, ticks)
            total[name] += used
            if used:
                calls = seen.get((pid, tid), [])
                common = max(set(calls), key=calls.count) if calls else "?"
                parts.append(f"{name} thread {tid}{' (main)' if tid == pid else ''}: {used} (syscall {common})")
    host.say(f"CPU in 3 s, {what} ({TICKS} ticks a second): corvanti.exe {total['corvanti.exe']}, "
             f"wineserver {total['wineserver']}; " + ("; ".join(parts) or "no thread ran"))
    return total


class Scenarios:
    def __init__(self, host, env):
        self.host = host
        self.env = env
        self.failures = []
        import e2e
        self.drive = e2e.Driver(Desktop(env), None)

    def check(self, what, ok, detail=""):
        self.host.say(f"{'ok  ' if ok else 'FAIL'} {what}{': ' + detail if detail and not ok else ''}")
        if not ok:
            self.failures.append(what)
        return ok

    def wait(self, what, test, seconds=60):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            value = test()
            if value:
                return value
            time.sleep(0.2)
        raise Failure(f"{what}: not within {seconds} s")

    def log(self):
        self.drive.click("log")
        self.drive.key("ctrl+a", "ctrl+c")
        time.sleep(0.5)
        return self.drive.clipboard().replace("\r\n", "\n").rstrip("\n").split("\n")

    def open_port(self, port, board, program_pid):
        device = PORTS[port]
        self.drive.select_port(port)
        self.host.ask(f"mark open {board}")
        self.drive.click("Abrir")
        # wineserver holds a descriptor of the device too.
        self.wait(f"{port} opened ({device}) by corvanti.exe", lambda: program_pid in holders(device))
        # The settings that follow the open.
        time.sleep(1.0)
        self.host.ask(f"mark opened {board}")
        problems = line_settings(Opened(program_pid), device, self.host)
        self.check(f"{port} ({device}) at 2400 8N1, raw, no flow control, DTR/RTS low (TCGETS, TIOCMGET)",
                   not problems, "; ".join(problems))

    def relay(self, control, board, wanted):
        self.drive.click(control)
        sent = self.host.received(board, len(wanted))
        self.check(f"\"{control}\" puts {wanted.decode()} on the {board} board's line", sent == wanted,
                   f"the board got {sent!r}")
        self.host.ask(f"send {board} {b'OK'.hex()}")
        time.sleep(1.0)

    def run(self, program_pid):
        idle = cpu(self.host, "the window up, no port open", program_pid)
        threads = set(thread_ticks(program_pid))

        self.open_port("COM1", "uart", program_pid)
        mcr = int(self.host.ask("mcr"), 16)
        self.check("the 16550's modem control register: DTR and RTS low after \"Abrir\"", not mcr & 0x03,
                   f"MCR {mcr:#04x}")
        time.sleep(1.0)
        busy = cpu(self.host, "COM1 open, the line quiet", program_pid)
        self.host.say(f"the open port costs corvanti.exe {busy['corvanti.exe'] - idle['corvanti.exe']}"
                      f" and wineserver {busy['wineserver'] - idle['wineserver']} ticks more in 3 s")
        added = sorted(set(thread_ticks(program_pid)) - threads)
        self.host.say(f"threads of corvanti.exe the open added (Wine's, for the wait on the port): {added}")
        # Measured, not judged: under emulation on a busy host Wine's share
        # swings too widely (up to 118 ticks seen on two loaded cores) for a
        # bound that would not fail the stage by chance.
        self.host.say(f"the window's thread with COM1 open: {busy['main']} ticks in 3 s")
        self.relay("Estado Relé A", "uart", b"+A")
        self.drive.click("fechar")
        self.wait("COM1 closed", lambda: not holders(PORTS["COM1"]), 30)

        self.open_port("COM2", "ftdi", program_pid)
        self.relay("Estado Relé B", "ftdi", b"+B")
        self.host.ask("unplug")
        self.wait("COM2's descriptor gone after the pull", lambda: not holders(PORTS["COM2"]), 30)
        time.sleep(3.0)  # noticed, and closed once only
        log = self.log()
        wanted = ["Serial port open...", "[>] +A", "[<] OK", "Serial port close...",
                  "Serial port open...", "[>] +B", "[<] OK", "Serial port close..."]
        self.host.say("the log: " + " | ".join(log))
        self.check("the log: both opens, the commands, the boards' replies, COM2 closed once by the pull",
                   log == wanted, f"{log}, not {wanted}")


def main():
    host = Host()
    host.ask("hello")
    server, display = start_display()
    env = dict(os.environ, DISPLAY=display, WINEPREFIX=PREFIX, WINEARCH="win64", WINEDEBUG="-all",
               WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d")
    os.environ.update(env)
    status = 1
    program = None
    scenarios = Scenarios(host, env)
    try:
        prepare_prefix()
        # Wine's first start in a prefix brings up its services and its
        # desktop process; on a machine slow enough the program's windows
        # are refused meanwhile ("CreateWindowEx failed") and never come.
        # Started once more, with all that up, they do.
        window = None
        for attempt in range(1, 4):
            program = subprocess.Popen(["wine", PROGRAM], env=env, stdout=subprocess.DEVNULL,
                                       stderr=open(f"/tmp/wine-{attempt}.log", "w"))
            try:
                window = scenarios.wait("the window", lambda: run(["xdotool", "search", "--onlyvisible", "--name",
                                                                   CAPTION]).stdout.split(), 120)[0]
                break
            except Failure:
                said = open(f"/tmp/wine-{attempt}.log", errors="replace").read()
                host.say(f"no window at start {attempt}; Wine said: " + said[-600:].replace("\n", " | "))
                program.kill()
                program.wait()
                if attempt == 3:
                    raise
        scenarios.drive.window = window
        for name, device in PORTS.items():
            target = os.path.realpath(f"{PREFIX}/dosdevices/{name.lower()}")
            scenarios.check(f"Wine's {name} is {device}", target == device, f"it is {target}")
        time.sleep(2.0)
        pids = pids_named("corvanti.exe")
        scenarios.check("one corvanti.exe runs", len(pids) == 1, f"{pids}")
        scenarios.run(pids[0])
        status = 1 if scenarios.failures else 0
    except (Failure, OSError, subprocess.SubprocessError, ValueError, IndexError) as failure:
        scenarios.check("the Windows scenarios ran to their end", False, repr(failure))
        traceback.print_exc()
    finally:
        if program and program.poll() is None:
            program.kill()
        run(["wineserver", "-k"])
        try:
            run(["wineserver", "-w"], timeout=30)
        except subprocess.TimeoutExpired:
            scenarios.check("wineserver ends", False)
            status = 1
        if program:
            program.wait()
        try:
            tail = open(max(glob.glob("/tmp/wine-*.log")), errors="replace").read()[-1500:]
            if status and tail:
                host.say("Wine said: " + tail.replace("\n", " | "))
        except (OSError, ValueError):
            pass
        server.kill()
        server.wait()
    host.ask(f"done {status}")
    return status


if __name__ == "__main__":
    sys.exit(main())
