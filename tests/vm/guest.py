#!/usr/bin/env python3
"""The console on real serial drivers, run inside the virtual machine of
tests/vm/vm.py (the guest's init starts it as root; the program runs as a
user in the dialout group):

    ttyS1   a 16550A on the 8250 driver (COM2), board "uart" on the host
    ttyUSB0 an FTDI adapter on ftdi_sio (COM3), board "ftdi" on the host

The program is the vm build's corvanti_pty_launcher --system-ports: the
console's own start-up and port listing over this guest's real /sys, on
Xvfb, clicked with xdotool. What its open port holds is read without
opening the device again (a second open would raise DTR and RTS anew):
the program's own descriptor, taken with pidfd_getfd.

corvanti-ports (the vm build's too) runs as the same user at each turn:
before any port is opened, while the console holds one, with the adapter
pulled and plugged back; its --json is checked against this guest's /sys
and /proc, and no node in /dev may be opened while it runs (inotify).

corvanti-send (the vm build's) is refused on the port the console holds,
then sends a sequence on ttyS1 (COM2) and on the adapter picked by its USB
serial number, the boards answering; the host checks QEMU's trace of each
whole run (marked "start" to "end").

Then the suites that take a device (tst_serialport, tst_robustness) run
on ttyS1, ttyUSB0 and a third adapter made here, ttyACM0 (cdc-acm on
dummy_hcd, the gadget's ttyGS0 its board), with the guest's end of each
far side as their board (SUITE_RUNS).
"""
import ctypes
import fcntl
import glob
import json
import os
import struct
import subprocess
import sys
import termios
import time
import xml.etree.ElementTree as ET

sys.path.insert(0, "/src/tests/smoke")
from smoke import Failure, Program, start_display, tool, wait_until  # noqa: E402

LAUNCHER = "/src/build-vm/tests/support/corvanti_pty_launcher"
PORTS = "/src/build-vm/ports/corvanti-ports"
SEND = "/src/build-vm/send/corvanti-send"
# The FTDI adapter's USB serial number, as tests/vm/vm.py gives it.
ADAPTER_SERIAL = "CV29A7F3"
# The console's numbering of this guest's ports, as the scenarios choose them.
COM = {"/dev/ttyS0": 1, "/dev/ttyS1": 2, "/dev/ttyUSB0": 3}
DIALOUT_USER = ["setpriv", "--reuid=65534", "--regid=65534", "--groups=20", "--"]
CONTROLS = ["btnAbrir1", "btnFechar1", "cbbPortaSerial", "CheckBox1", "edt1", "btnSend"]
TICKS = os.sysconf("SC_CLK_TCK")


def virtio_port(name):
    """The node of the virtio port the host named `name` (no udev here to
    make /dev/virtio-ports)."""
    return next("/dev/" + path.split("/")[-2] for path in glob.glob("/sys/class/virtio-ports/*/name")
                if open(path).read().strip() == name)


class Host:
    """The virtual machine's other side: boards, monitor, USB plug."""

    def __init__(self):
        self.port = virtio_port("control")
        self.file = open(self.port, "r+b", buffering=0)

    def lend(self):
        """The control port, closed here for a suite to open (a virtio
        port has one opener at a time); back() takes it again."""
        self.file.close()
        return self.port

    def back(self):
        self.file = open(self.port, "r+b", buffering=0)

    def ask(self, request):
        self.file.write(request.encode() + b"\n")
        answer = self.file.readline().decode().strip()
        if not answer.startswith("ok"):
            raise Failure(f"the host answered {request!r} with {answer!r}")
        return answer[3:]

    def received(self, board, count, seconds=30):
        """What `board` got, once `count` bytes are in or time is up."""
        data = b""
        deadline = time.monotonic() + seconds
        while len(data) < count and time.monotonic() < deadline:
            data += bytes.fromhex(self.ask(f"take {board}"))
            time.sleep(0.05)
        return data

    def say(self, text):
        print(text, flush=True)
        self.ask("log " + text)


class Console:
    """The program on the display, as the dialout user."""

    def __init__(self):
        self.program = Program(DIALOUT_USER + [LAUNCHER, "--system-ports", "--report", *CONTROLS])
        self.pid = self.program.process.pid
        self.window = wait_until("the window", lambda: (tool("xdotool", "search", "--onlyvisible", "--pid",
                                                             str(self.pid)) or "").split(), self.program)[0]
        self.seen = 0

    def xdotool(self, *args):
        if tool("xdotool", *args) is None:
            raise Failure(f"xdotool {args} failed")

    def click(self, control):
        _, _, x, y = self.program.said(f"at {control} ").split()
        self.xdotool("mousemove", "--window", self.window, x, y, "click", "1")

    def choose_port(self, number):
        self.click("cbbPortaSerial")
        time.sleep(0.5)
        self.xdotool("key", "--delay", "60", *["Up"] * 11, *["Down"] * (number - 1), "Return")

    def log(self):
        return [line[4:] for line in self.program.lines if line.startswith("log ")]

    def new_entries(self, count, seconds=30):
        """The next `count` log entries; fewer if they do not come."""
        deadline = time.monotonic() + seconds
        while len(self.log()) < self.seen + count and time.monotonic() < deadline:
            time.sleep(0.05)
        entries = self.log()[self.seen:self.seen + count]
        self.seen += len(entries)
        return entries

    def quiet(self, seconds):
        """Entries that come within `seconds`."""
        time.sleep(seconds)
        entries = self.log()[self.seen:]
        self.seen += len(entries)
        return entries

    def descriptor(self, device):
        return descriptor(self.pid, device)

    def cpu_ticks(self):
        fields = open(f"/proc/{self.pid}/stat").read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])

    def end(self):
        if self.program.process.poll() is None:
            self.program.process.terminate()
            try:
                self.program.process.wait(60)
            except subprocess.TimeoutExpired:
                self.program.process.kill()
                self.program.process.wait()


libc = ctypes.CDLL(None, use_errno=True)
SYS_PIDFD_GETFD = 438


def borrowed(pid, fd):
    """A copy of another process's descriptor, made without an open."""
    pidfd = os.pidfd_open(pid)
    try:
        copy = libc.syscall(SYS_PIDFD_GETFD, pidfd, fd, 0)
        if copy < 0:
            raise OSError(ctypes.get_errno(), "pidfd_getfd")
        return copy
    finally:
        os.close(pidfd)


IN_OPEN = 0x20


class OpenWatch:
    """The names in /dev opened while it watches (inotify, IN_OPEN)."""

    def __init__(self):
        self.fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        if libc.inotify_add_watch(self.fd, b"/dev", IN_OPEN) < 0:
            error = ctypes.get_errno()
            os.close(self.fd)
            raise OSError(error, "inotify_add_watch /dev")

    def opened(self):
        names = []
        while True:
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                return names
            at = 0
            while at + 16 <= len(data):
                _, mask, _, length = struct.unpack_from("iIII", data, at)
                name = data[at + 16:at + 16 + length].rstrip(b"\0").decode(errors="replace")
                if mask & IN_OPEN and name:
                    names.append(name)
                at += 16 + length

    def close(self):
        os.close(self.fd)


def sysfs_port(device, holder_pid=None):
    """What corvanti-ports should say of `device`, from this guest's /sys
    and /proc: the fields it takes from them, and the holder's."""
    name = device[len("/dev/"):]
    folder = os.path.realpath(f"/sys/class/tty/{name}/device")
    driver = os.path.join(folder, "driver")
    port = {"com": f"COM{COM[device]}", "device": device,
            "driver": os.path.basename(os.readlink(driver)) if os.path.islink(driver) else None,
            "links": [link for kind in ("by-id", "by-path") for link in sorted(glob.glob(f"/dev/serial/{kind}/*"))
                      if os.path.realpath(link) == device]}
    usb = folder
    while usb != "/" and not os.path.exists(f"{usb}/idVendor"):
        usb = os.path.dirname(usb)
    read = lambda attribute: (open(f"{usb}/{attribute}").read().strip() or None
                              if os.path.exists(f"{usb}/{attribute}") else None)
    if name.startswith("ttyS"):
        port.update(kind="uart", uart="16550A", usb=None, serial=None)
    else:
        port.update(kind="usb-serial", uart=None, serial=read("serial"),
                    usb={"vendorId": read("idVendor"), "productId": read("idProduct"),
                         "manufacturer": read("manufacturer"), "product": read("product")})
    if holder_pid is None:
        port.update(holder=None, holders=[], problems=[])
    else:
        holder = {"pid": holder_pid, "name": open(f"/proc/{holder_pid}/comm").read().strip(),
                  "lockFile": lock_of(device)}
        port.update(holder=holder, holders=[holder], problems=["in-use"])
    return port


def descriptor(pid, device):
    """Process `pid`'s open descriptor of `device` (" (deleted)" once pulled), or None."""
    for link in glob.glob(f"/proc/{pid}/fd/*"):
        try:
            if os.readlink(link).startswith(device):
                return int(link.rsplit("/", 1)[1])
        except OSError:
            pass
    return None


def modem_lines(fd):
    return struct.unpack("i", fcntl.ioctl(fd, termios.TIOCMGET, b"\0" * 4))[0]


def line_settings(console, device, host):
    """Problems with what the driver holds for the program's open port."""
    fd = console.descriptor(device)
    if fd is None:
        return [f"the program holds no descriptor of {device}"]
    copy = borrowed(console.pid, fd)
    try:
        iflag, oflag, cflag, lflag, ispeed, ospeed, cc = termios.tcgetattr(copy)
        lines = modem_lines(copy)
        shown = subprocess.run(["stty", "-a"], stdin=copy, capture_output=True, text=True).stdout
    finally:
        os.close(copy)
    host.say(f"{device} as the driver holds it: {' '.join(shown.split())}")
    problems = []
    wanted = {
        "speed 2400": ispeed == termios.B2400 and ospeed == termios.B2400,
        "8 data bits": cflag & termios.CSIZE == termios.CS8,
        "no parity": not cflag & termios.PARENB,
        "1 stop bit": not cflag & termios.CSTOPB,
        "no hardware flow control": not cflag & termios.CRTSCTS,
        "no software flow control": not iflag & (termios.IXON | termios.IXOFF),
        "raw input": not lflag & (termios.ICANON | termios.ECHO | termios.ISIG) and not iflag & termios.ICRNL,
        "raw output": not oflag & termios.OPOST,
        "receiver on, modem lines ignored": cflag & termios.CREAD and cflag & termios.CLOCAL,
        "DTR low": not lines & termios.TIOCM_DTR,
        "RTS low": not lines & termios.TIOCM_RTS,
    }
    problems += [f"{device}: not {what}" for what, ok in wanted.items() if not ok]
    return problems


def lock_of(device):
    return "/run/lock/LCK.." + device[len("/dev/"):]


def lock_owner(device):
    try:
        return int(open(lock_of(device)).read().split()[0])
    except (OSError, ValueError, IndexError):
        return None


def second_opener(device):
    """What a second program of the dialout group gets for `device`."""
    probe = ("import os,sys\n"
             "try:\n os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK); print('opened')\n"
             "except OSError as e: print(os.strerror(e.errno))\n")
    return subprocess.run(DIALOUT_USER + ["python3", "-c", probe, device],
                          capture_output=True, text=True).stdout.strip()


class Scenarios:
    def __init__(self, host):
        self.host = host
        self.failures = []

    def check(self, what, ok, detail=""):
        self.host.say(f"{'ok  ' if ok else 'FAIL'} {what}{': ' + detail if detail and not ok else ''}")
        if not ok:
            self.failures.append(what)
        return ok

    def expect_entries(self, console, wanted, what):
        got = console.new_entries(len(wanted))
        self.check(what, got == wanted, f"the log gained {got}, not {wanted}")

    def ports_command(self, when, present, held=None, holder_pid=None):
        """corvanti-ports --json as the dialout user: the ports in
        `present`, in the console's order, `held` open in `holder_pid`."""
        watch = OpenWatch()
        try:
            run = subprocess.run(DIALOUT_USER + [PORTS, "--json"], capture_output=True, text=True, timeout=60)
            # The watch sees opens on this /dev: one it must see.
            os.close(os.open("/dev/null", os.O_RDONLY))
            opened = watch.opened()
        finally:
            watch.close()
        what = f"corvanti-ports {when}"
        self.check(f"{what}: no device node opened", "null" in opened and not
                   [name for name in opened if name.startswith("tty")], f"/dev entries opened: {opened}")
        self.check(f"{what}: exit status 0", run.returncode == 0, f"status {run.returncode}: {run.stderr}")
        try:
            ports = json.loads(run.stdout)
        except ValueError:
            ports = None
        if not self.check(f"{what}: --json is an array", isinstance(ports, list), run.stdout[:400]):
            return
        self.host.say(f"{what}: " + "; ".join(f"{port.get('com')} {port.get('device')} {port.get('description')}"
                                              for port in ports if isinstance(port, dict)))
        wanted = [sysfs_port(device, holder_pid if device == held else None) for device in present]
        got = [{key: port.get(key) for key in wanted[0]} for port in ports if isinstance(port, dict)]
        for port in got:
            if isinstance(port.get("problems"), list):
                port["problems"] = [problem.get("kind") for problem in port["problems"]]
        self.check(f"{what}: " + ", ".join(f"COM{COM[device]} {device}" for device in present)
                   + (f", {held} held by pid {holder_pid}" if held else "")
                   + " and nothing else (no spare ttyS2, ttyS3), as this guest's /sys has them",
                   got == wanted, f"got {got}, not {wanted}")
        if held:
            message = next((problem.get("message", "") for port in ports if port.get("device") == held
                            for problem in port.get("problems") or []), "")
            self.check(f"{what}: the problem names the holder and its lock file",
                       str(holder_pid) in message and lock_of(held) in message, message)

    def port_list(self):
        tty = "/sys/class/tty"
        present = lambda name: os.path.exists(f"{tty}/{name}/device")
        kind = lambda name: open(f"{tty}/{name}/type").read().strip()
        self.check("ttyS0 and ttyS1 are UARTs with hardware (COM1, COM2)",
                   all(present(n) and kind(n) != "0" for n in ("ttyS0", "ttyS1")))
        self.check("ttyS2 and ttyS3 are the driver's spare entries (type 0, no number)",
                   all(present(n) and kind(n) == "0" for n in ("ttyS2", "ttyS3")))
        self.check("ttyUSB0 is the FTDI adapter (COM3)", present("ttyUSB0") and
                   os.path.basename(os.readlink(f"{tty}/ttyUSB0/device/driver")) == "ftdi_sio")

    def opened(self, console, number, device, board, choose=True, what=None):
        if choose:
            console.choose_port(number)
        self.host.ask(f"mark open {board}")
        console.click("btnAbrir1")
        self.expect_entries(console, ["Serial port open..."], what or f"COM{number} opens ({device})")
        self.host.ask(f"mark opened {board}")
        self.check(f"{lock_of(device)} names the program", lock_owner(device) == console.pid,
                   f"it names {lock_owner(device)}")

    def closed_once(self, console, device, how):
        # Replies that came before the close are the board's talk.
        deadline = time.monotonic() + 30
        while "Serial port close..." not in console.log()[console.seen:] and time.monotonic() < deadline:
            time.sleep(0.05)
        # Replies may come before the close. A burst cut short by it still
        # ends as an entry, empty: the window's quiet-gap timer logs what it
        # reads from the closed port, which is nothing.
        gained = console.quiet(1.0)
        closes = [n for n, entry in enumerate(gained) if entry == "Serial port close..."]
        ok = (len(closes) == 1 and all(entry.startswith("[<] ") for entry in gained[:closes[0]])
              and gained[closes[0] + 1:] in ([], ["[<] "]))
        self.check(f"{how}: \"Serial port close...\" once", ok, f"the log gained {gained}")
        before = console.cpu_ticks()
        time.sleep(1.0)
        used = console.cpu_ticks() - before
        self.check(f"{how}: the program idles (CPU in the second after)", used <= TICKS // 4,
                   f"{used} ticks of {TICKS}")
        self.check(f"{how}: the lock file is gone", not os.path.exists(lock_of(device)))
        self.check(f"{how}: the descriptor is closed", console.descriptor(device) is None)

    def traffic(self, console, board, device):
        console.click("CheckBox1")
        sent = self.host.received(board, 2)
        self.check(f"{device}: \"Estado Relé A\" puts +A on the line", sent == b"+A", f"the board got {sent!r}")
        self.expect_entries(console, ["[>] +A"], f"{device}: +A logged")
        self.host.ask(f"send {board} {b'OK'.hex()}")
        self.expect_entries(console, ["[<] OK"], f"{device}: the reply logged")

    def before_any_open(self):
        self.ports_command("before any port is opened", list(COM))

    def uart(self):
        console = Console()
        try:
            self.opened(console, 2, "/dev/ttyS1", "uart")
            self.ports_command("while the console holds COM2", list(COM), "/dev/ttyS1", console.pid)
            # corvanti-send refused: the holder named, nothing on the line
            # (and the modem control register below still low).
            refused = subprocess.run(DIALOUT_USER + [SEND, "COM2", "+A"], capture_output=True, text=True, timeout=60)
            self.host.say(f"corvanti-send COM2 +A while the console holds it: {refused.stderr.strip()}")
            self.check("corvanti-send on the port the console holds: exit status 4 (in use), the holder named",
                       refused.returncode == 4 and str(console.pid) in refused.stderr
                       and lock_of("/dev/ttyS1") in refused.stderr, f"status {refused.returncode}")
            sent = self.host.received("uart", 1, seconds=0.3)
            self.check("corvanti-send refused: nothing on the line", sent == b"", f"the board got {sent!r}")
            mcr = int(self.host.ask("mcr"), 16)
            self.check("the 16550's modem control register: DTR and RTS low after \"Abrir\"",
                       not mcr & 0x03, f"MCR {mcr:#04x}")
            problems = line_settings(console, "/dev/ttyS1", self.host)
            self.check("/dev/ttyS1 at 2400 8N1, raw, no flow control, DTR/RTS low (TCGETS, TIOCMGET)",
                       not problems, "; ".join(problems))
            # An open port with nothing on the line costs the program next
            # to nothing: it waits on the device, polling nothing.
            console.quiet(1.0)
            before = console.cpu_ticks()
            time.sleep(3.0)
            used = console.cpu_ticks() - before
            self.check(f"the program idles with the port open ({used} ticks of {TICKS} a second in 3 s)",
                       used <= 3 * TICKS // 4, f"{used} ticks")
            self.traffic(console, "uart", "/dev/ttyS1")
            line = "@Z 1a;2 x"
            console.click("edt1")
            console.xdotool("type", "--delay", "80", line)
            console.xdotool("key", "Return")
            sent = self.host.received("uart", len(line))
            self.check("the command line byte for byte on the board's side", sent == line.encode(),
                       f"the board got {sent!r}")
            self.expect_entries(console, ["> " + line], "the command line logged")
            # A reply in parts 10 ms apart is one entry; parts a second
            # apart are two.
            self.host.ask(f"send uart {b'+A'.hex()} {b' o'.hex()} {b'k'.hex()}")
            self.expect_entries(console, ["[<] +A ok"], "parts 10 ms apart framed into one entry")
            self.host.ask("send uart " + b"one".hex())
            time.sleep(1.0)
            self.host.ask("send uart " + b"two".hex())
            self.expect_entries(console, ["[<] one", "[<] two"], "parts 1 s apart make two entries")
            refused = second_opener("/dev/ttyS1")
            self.check("a second opener in dialout is refused", refused != "opened", refused)
            console.click("btnFechar1")
            self.closed_once(console, "/dev/ttyS1", "fechar")
        finally:
            console.end()

    def adapter(self):
        console = Console()
        try:
            self.opened(console, 3, "/dev/ttyUSB0", "ftdi")
            problems = line_settings(console, "/dev/ttyUSB0", self.host)
            self.check("/dev/ttyUSB0 at 2400 8N1, raw, no flow control, DTR/RTS low (TCGETS, TIOCMGET)",
                       not problems, "; ".join(problems))
            self.traffic(console, "ftdi", "/dev/ttyUSB0")
            refused = second_opener("/dev/ttyUSB0")
            self.check("a second opener in dialout is refused", refused != "opened", refused)

            for how in ("pulled while idle", "pulled while the board talks"):
                if "talks" in how:
                    self.host.ask("talk ftdi on")
                    got = console.new_entries(1)
                    self.check("the talking board's replies are logged", got == ["[<] talk"] or
                               (got and got[0].startswith("[<] talk")), f"{got}")
                self.host.ask("unplug")
                self.closed_once(console, "/dev/ttyUSB0", how)
                self.ports_command(f"with the adapter {how}", ["/dev/ttyS0", "/dev/ttyS1"])
                self.host.ask("talk ftdi off")
                self.host.ask("take ftdi")
                self.host.ask("plug")
                wait_until("ttyUSB0 back", lambda: os.path.exists("/dev/ttyUSB0") and
                           os.stat("/dev/ttyUSB0").st_gid == 20)
                self.check(f"{how}: the adapter is back as ttyUSB0", os.path.exists("/sys/class/tty/ttyUSB0"))
                self.ports_command(f"with the adapter {how}, plugged back", list(COM))
                self.opened(console, 3, "/dev/ttyUSB0", "ftdi", choose=False,
                            what=f"{how}, plugged back: COM3 opens again")
                console.click("edt1")
                console.xdotool("type", "--delay", "80", "+B")
                console.click("btnSend")
                sent = self.host.received("ftdi", 2)
                self.check(f"{how}, plugged back: the board gets what is sent", sent == b"+B", f"{sent!r}")
                console.quiet(0.5)
                self.host.ask("send ftdi " + b"back".hex())
                got = console.new_entries(1)
                self.check(f"{how}, plugged back: the board's reply is logged", got == ["[<] back"], f"{got}")
                console.click("edt1")
                console.xdotool("key", "ctrl+a", "BackSpace")
            console.click("btnFechar1")
            self.closed_once(console, "/dev/ttyUSB0", "fechar")
        finally:
            console.end()

    def send_run(self, board, device, options, given, commands, answers, wanted, printed):
        """corvanti-send OPTIONS GIVEN COMMANDS... as the dialout user, the board
        answering each cue (bytes it has received) with its reply; checks
        the exit status, the bytes at the board, what it printed, and, from
        the first byte on the line to its end, its lock file, DTR and RTS
        low by TIOCMGET on its own descriptor and (the UART) the 16550's
        modem control register. QEMU's trace of the whole run (marked) is
        checked by the host: the lines up at most for the open's pulse."""
        what = f"corvanti-send {given} on {device}"
        self.host.ask(f"take {board}")
        self.host.ask(f"mark start {board}")
        started = time.monotonic()
        program = subprocess.Popen(DIALOUT_USER + [SEND, *options, given, *commands], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        received, raised, locks, samples = b"", [], [], 0
        answers = list(answers)
        while program.poll() is None and time.monotonic() - started < 60:
            received += bytes.fromhex(self.host.ask(f"take {board}"))
            if answers and received.endswith(answers[0][0]):
                self.host.ask(f"send {board} {answers.pop(0)[1].hex()}")
            # Once the open is over (the first byte went out), until it ends.
            fd = descriptor(program.pid, device) if received else None
            if fd is not None:
                try:
                    copy = borrowed(program.pid, fd)
                    try:
                        lines = modem_lines(copy)
                    finally:
                        os.close(copy)
                    if lines & (termios.TIOCM_DTR | termios.TIOCM_RTS):
                        raised.append(f"TIOCMGET {lines:#x}")
                    samples += 1
                    if board == "uart":
                        mcr = int(self.host.ask("mcr"), 16)
                        if mcr & 0x03:
                            raised.append(f"MCR {mcr:#04x}")
                    locks.append(lock_owner(device))
                except OSError:
                    pass  # it closed meanwhile
            time.sleep(0.05)
        try:
            output, errors = program.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            program.kill()
            output, errors = program.communicate()
        took = time.monotonic() - started
        self.host.ask(f"mark end {board}")
        received += bytes.fromhex(self.host.ask(f"take {board}"))
        self.host.say(f"{what} {' '.join(options + commands)}: {took:.1f} s, {samples} looks at its lines, "
                      f"printed {output!r}{', said ' + repr(errors) if errors else ''}")
        self.check(f"{what}: exit status 0", program.returncode == 0, f"status {program.returncode}: {errors!r}")
        self.check(f"{what}: the board got {wanted!r}, byte for byte", received == wanted, f"it got {received!r}")
        self.check(f"{what}: printed as the window logs it, the board's replies included",
                   output.decode(errors="replace") == printed, f"{output!r}, not {printed!r}")
        self.check(f"{what}: DTR and RTS low from the first byte to the end (TIOCMGET"
                   + (", the modem control register)" if board == "uart" else ")"),
                   samples > 0 and not raised, f"{samples} looks, raised: {raised}")
        # Its close lets go of the lock before a descriptor whose output is
        # still in flight is closed (on the adapter): a look in that moment
        # finds the descriptor and no lock. Only the last looks may find none.
        while locks and locks[-1] is None:
            locks.pop()
        self.check(f"{what}: its lock file named it while it ran, and is gone", locks
                   and set(locks) == {program.pid} and not os.path.exists(lock_of(device)),
                   f"the lock named, look by look: {locks}")

    def send(self):
        """corvanti-send on both real drivers: COM2 by the console's
        numbering, the adapter by its USB serial number."""
        self.send_run("uart", "/dev/ttyS1", ["--listen", "1500ms"], "COM2", ["+A", "wait:1s", "text:@Z 1a;2 x", "-A"],
                      [(b"+A", b"OK"), (b"-A", b"done")], b"+A@Z 1a;2 x-A", "[>] +A\n[<] OK\n> @Z 1a;2 x\n[>] -A\n[<] done\n")
        self.send_run("ftdi", "/dev/ttyUSB0", [], ADAPTER_SERIAL, ["+B", "wait:1500ms", "0C", "-B"],
                      [(b"+B", b"ok B")], b"+B0C-B", "[>] +B\n[<] ok B\n[>] 0C\n[>] -B\n")


SUITES = "/src/build-vm/tests"
ROBUSTNESS_ON_ADAPTERS = ["pullingAndReplugging50Times", "oneErrorBoxPerFault", "rapidClicksArriveExactlyAsLogged",
                          "hostileRepliesAreShownLiterally", "aMegabyteBurstIsLoggedWholeWithinTheReceiveQueue"]
# The suites that take a device, on each real port, with what its far side
# can do. The UART's board can stop reading (its line then fills), the FTDI
# adapter can be pulled and plugged back, but its board cannot stop reading
# (QEMU's emulation then holds the whole machine). The adapter made in the
# guest (cdc-acm on dummy_hcd, the gadget's ttyGS0 its board) can do both,
# so a write waiting on a full line is pulled there. On the adapters, of
# the window's suite, the cases where the adapter is what counts: pulled
# and plugged back, a full line, bytes through its driver; the program's
# ways out and its lock file are the UART run's.
SUITE_RUNS = [("tst_serialport", "uart", "/dev/ttyS1", "stop-reading", []),
              ("tst_robustness", "uart", "/dev/ttyS1", "stop-reading", []),
              ("tst_serialport", "ftdi", "/dev/ttyUSB0", "hang-up", []),
              ("tst_robustness", "ftdi", "/dev/ttyUSB0", "hang-up", ROBUSTNESS_ON_ADAPTERS),
              ("tst_serialport", "acm", "/dev/ttyACM0", "hang-up stop-reading", []),
              ("tst_robustness", "acm", "/dev/ttyACM0", "hang-up stop-reading",
               ROBUSTNESS_ON_ADAPTERS + ["aWaitingWriteGoesOutWhileTheBoardTalks"])]
SUITE_SECONDS = 600


def make_gadget_adapter():
    """A USB serial adapter of the guest's own: the software host
    controller dummy_hcd, the gadget serial function on its device side
    (ttyGS0, the board's end), cdc-acm on its host side (ttyACM0). Returns
    the adapter's `authorized`, which pulls it (0) and plugs it back (1):
    its interfaces leave their drivers and come back as at an unplug, where
    the device controller's soft_connect does not bring it back here (its
    new enumeration fails with EPROTO under the emulated processor)."""
    for module in open("/modules.later").read().split():
        subprocess.run(["/bb/insmod", f"/modules/{module}"], check=True)
    wait_until("ttyACM0 and ttyGS0", lambda: all(os.path.exists(node) and os.stat(node).st_gid == 20
                                                  for node in ("/dev/ttyACM0", "/dev/ttyGS0")))
    interface = os.path.realpath("/sys/class/tty/ttyACM0/device")
    authorized = os.path.join(os.path.dirname(interface), "authorized")
    # The suite, as the dialout user, pulls and plugs it.
    os.chmod(authorized, 0o666)
    return authorized


def run_suite(host, suite, board, device, can, cases, authorized):
    """One suite on `device`, as the dialout user; its output and status."""
    times = f"/tmp/{suite}-{board}.xml"
    environment = dict(os.environ, QT_QPA_PLATFORM="offscreen", CORVANTI_TEST_DEVICE=device,
                       CORVANTI_TEST_BOARD_CAN=can)
    if board == "acm":
        environment.update(CORVANTI_TEST_BOARD="/dev/ttyGS0", CORVANTI_TEST_USB_AUTHORIZED=authorized)
    else:
        host.ask(f"relay {board} on")
        environment.update(CORVANTI_TEST_BOARD=virtio_port(f"board-{board}"), CORVANTI_TEST_CONTROL=host.lend())
        for end in (environment["CORVANTI_TEST_BOARD"], environment["CORVANTI_TEST_CONTROL"]):
            os.chmod(end, 0o666)
    try:
        run = subprocess.run(DIALOUT_USER + [f"{SUITES}/{suite}", "-o", "-,txt", "-o", f"{times},junitxml", *cases],
                             env=environment, cwd="/tmp", stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             text=True, errors="replace", timeout=SUITE_SECONDS)
        output, status = run.stdout, run.returncode
    except subprocess.TimeoutExpired as timeout:
        output = timeout.stdout.decode(errors="replace") if isinstance(timeout.stdout, bytes) else timeout.stdout or ""
        status = f"killed after {SUITE_SECONDS} s"
    finally:
        if board != "acm":
            host.back()
            host.ask("plug")
            host.ask(f"relay {board} off")
    try:
        timings = [(float(case.get("time", 0)), case.get("name")) for case in ET.parse(times).iter("testcase")]
    except (OSError, ET.ParseError):
        timings = []
    return output, status, sorted(timings)[-5:][::-1]


def run_suites(host, scenarios):
    """The QtTest suites as on a pseudo-terminal, each on a real device
    with the guest's end of its far side as their board
    (support/testboard.h)."""
    authorized = None
    for suite, board, device, can, cases in SUITE_RUNS:
        what = f"{suite} on {device}"
        started = time.monotonic()
        if board == "acm" and authorized is None:
            authorized = make_gadget_adapter()
        output, status, slowest = run_suite(host, suite, board, device, can, cases, authorized)
        print(output, flush=True)
        lines = output.splitlines()
        # The case lines, and what a failure says under its line.
        for number, line in enumerate(lines):
            if line.startswith(("PASS", "SKIP", "FAIL!", "XFAIL", "XPASS", "QFATAL", "Totals")):
                host.say(f"  {what}: {line.strip()}")
                if line.startswith(("FAIL!", "QFATAL")):
                    for detail in lines[number + 1:number + 4]:
                        if detail.startswith("   "):
                            host.say(f"  {what}:   {detail.strip()}")
        scenarios.check(f"{what} passes ({time.monotonic() - started:.0f} s)", status == 0, f"status {status}")
        host.say(f"  {what}: slowest " + ", ".join(f"{name} {seconds:.1f} s" for seconds, name in slowest))


def main():
    host = Host()
    host.ask("hello")
    server, display = start_display()
    runtime = "/tmp/runtime-dialout"
    os.makedirs(runtime, mode=0o700)
    os.chown(runtime, 65534, 65534)
    os.environ.update(DISPLAY=display, HOME=runtime, XDG_RUNTIME_DIR=runtime)
    scenarios = Scenarios(host)
    try:
        scenarios.port_list()
        for scenario in (scenarios.before_any_open, scenarios.uart, scenarios.adapter, scenarios.send,
                         lambda: run_suites(host, scenarios)):
            try:
                scenario()
            except (Failure, OSError, subprocess.TimeoutExpired) as failure:
                scenarios.check(f"{getattr(scenario, '__name__', 'the suites')} ran to its end", False, str(failure))
    finally:
        server.kill()
        server.wait()
    status = 1 if scenarios.failures else 0
    host.ask(f"done {status}")
    return status


if __name__ == "__main__":
    sys.exit(main())
