#!/usr/bin/env python3
"""A QEMU virtual machine with real serial drivers and boards on their far
side, for the scenarios of tests/vm/guest.py:

    vm.py IMAGE_DIR SOURCE_DIR RUN_DIR [--timeout SECONDS] [--guest SCRIPT]
          [--wine-prefix DIR]

The guest (kernel and initramfs from IMAGE_DIR, see image.sh) has:
    ttyS0   a 16550A on the 8250 driver, the guest's console (COM1 by the
            console's numbering), written to RUN_DIR/console.log;
    ttyS1   a 16550A (COM2) whose far side is the board "uart" here;
    ttyS2, ttyS3   the 8250 driver's spare entries, no hardware behind;
    ttyUSB0 an FTDI adapter (usb-serial on qemu-xhci, ftdi_sio; COM3)
            whose far side is the board "ftdi"; its USB serial number is
            ADAPTER_SERIAL.
Each board can be relayed instead to the guest's virtio port "board-uart"
or "board-ftdi", for the suites that run there with a board of their own
(see Board).
It runs this machine's /usr and /etc read-only over 9p and SOURCE_DIR
read-only at /src; /dev, /sys, /run and /tmp are its own. With
--wine-prefix (for tests/vm/guest_windows.py) that Wine prefix is shared
read-only too ("wineprefix"), on a processor and memory Wine runs on.

The guest asks things over a virtio serial port, a line each, and gets a
line back ("ok ..." or "error ..."):
    take BOARD          "ok HEX": the bytes the board received since the
                        last take
    send BOARD HEX...   the board sends those bytes, each part 10 ms after
                        the one before
    talk BOARD on|off   the board sends a reply every 20 ms
    mcr                 "ok 0xNN": ttyS1's modem control register
    unplug / plug       the adapter is pulled (QMP device_del) or put back
                        (nothing when it already is)
    relay BOARD on|off  the board is the guest's suite on its virtio port
                        "board-BOARD" (see Board), or this side again
    flush               what waits for or from every board is dropped
    log TEXT            TEXT goes to the stage's log
    mark open|opened BOARD   the program is about to open, or has opened,
                        the port of BOARD: QEMU's trace between the two is
                        that open's
    mark start|end BOARD     corvanti-send is about to start, or has ended,
                        on the port of BOARD: the trace between is its run's
    done STATUS         the scenarios are over
After the run QEMU's trace of what its devices were given (line settings
and modem-control requests, read only once QEMU has ended, as it buffers
them) is checked against what the guest's program set: 2400 8N1, no flow
control, DTR and RTS low; through a run of corvanti-send, up for the open's
pulse at most, never again.

Everything ends on every path: QEMU killed, sockets removed. A guest that
does not come up, or scenarios that outlast the time limit, fail with the
guest's console log.
"""
import json
import os
import re
import select
import signal
import socket
import subprocess
import sys
import time

BOOT_SECONDS = 120
# The FTDI adapter's USB serial number (tests/vm/guest.py picks it by that).
ADAPTER_SERIAL = "CV29A7F3"
SOCKETS = ("uart.sock", "ftdi.sock", "board-uart.sock", "board-ftdi.sock", "control.sock", "qmp.sock")


class Failure(Exception):
    pass


def say(text):
    print(f"[machine +{time.monotonic() - STARTED:.0f}s] {text}", flush=True)


STARTED = time.monotonic()


class Board:
    """The far end of one of the guest's ports: bytes over QEMU's socket.

    Relayed, the board is the guest's own test suite instead: what the
    port sends goes to the guest's virtio port "board-NAME" and what the
    suite writes there goes out on the port, each way no faster than the
    other side takes it. So a suite that stops reading stops the UART's
    line too. Not the adapter's: QEMU's FTDI emulation blocks the whole
    machine on a socket that is not read, so its bytes are always taken
    (and kept for the suite)."""

    BACKLOG = 65536

    def __init__(self, name, path, relay_path):
        self.name = name
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(path)
        self.listener.listen(1)
        self.relay_listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.relay_listener.bind(relay_path)
        self.relay_listener.listen(1)
        self.connection = None
        self.relay = None
        self.relaying = False
        self.to_device = b""
        self.to_suite = b""
        self.received = b""
        self.talking = False
        self.next_talk = 0.0

    def accept(self, listener):
        connection, _ = listener.accept()
        connection.setblocking(False)
        if listener is self.listener:
            self.connection = connection
        else:
            self.relay = connection

    def wants_read(self):
        return self.connection is not None and (
            not self.relaying or self.name == "ftdi" or len(self.to_suite) < self.BACKLOG)

    def wants_relay_read(self):
        return self.relay is not None and len(self.to_device) < self.BACKLOG

    @staticmethod
    def _receive(connection):
        try:
            return connection.recv(65536)
        except BlockingIOError:
            return b""

    def read(self):
        data = self._receive(self.connection)
        if self.relaying:
            self.to_suite += data
        else:
            self.received += data

    def relay_read(self):
        data = self._receive(self.relay)
        if self.relaying:
            self.to_device += data

    def pass_on(self, ready):
        """Sends what waits for the side that is ready to take it."""
        for connection, pending in ((self.connection, "to_device"), (self.relay, "to_suite")):
            if connection in ready and getattr(self, pending):
                try:
                    sent = connection.send(getattr(self, pending))
                except BlockingIOError:
                    continue
                setattr(self, pending, getattr(self, pending)[sent:])

    def writers(self):
        return [c for c, pending in ((self.connection, self.to_device), (self.relay, self.to_suite))
                if c is not None and pending]

    def flush(self):
        self.to_device = self.to_suite = self.received = b""

    def send(self, data):
        self.connection.setblocking(True)
        try:
            self.connection.sendall(data)
        finally:
            self.connection.setblocking(False)

    def tick(self, now):
        if self.talking and now >= self.next_talk:
            self.send(b"talk")
            self.next_talk = now + 0.02


class Monitor:
    """QMP, one command at a time; events are kept."""

    def __init__(self, path):
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.socket.connect(path)
        self.file = self.socket.makefile("rwb", buffering=0)
        self.events = []
        self._line()
        self.command("qmp_capabilities")

    def _line(self):
        line = self.file.readline()
        if not line:
            raise Failure("QEMU's monitor closed")
        return json.loads(line)

    def command(self, name, **arguments):
        self.file.write(json.dumps({"execute": name, "arguments": arguments}).encode() + b"\n")
        while True:
            answer = self._line()
            if "event" in answer:
                self.events.append(answer)
                continue
            if "error" in answer:
                raise Failure(f"QMP {name}: {answer['error']}")
            return answer.get("return")

    def wait_event(self, name, device, timeout=30):
        deadline = time.monotonic() + timeout
        while True:
            for event in self.events:
                if event["event"] == name and event.get("data", {}).get("device") == device:
                    self.events.remove(event)
                    return
            if time.monotonic() > deadline:
                raise Failure(f"no {name} for {device} from QEMU")
            if select.select([self.socket], [], [], 0.5)[0]:
                self.events.append(self._line())


def qemu_command(image, source, run, accel, guest, wine_prefix=None):
    # Wine under QEMU 7.2's emulated processor: with SMAP each Wine process
    # takes a kernel Oops at iretq, with AVX2 Qt6Gui.dll faults at a masked
    # vpmaskmovd that real processors do not fault on.
    cpu = ("max,smap=off,avx=off,avx2=off" if wine_prefix else "max") if accel == "tcg" else "host"
    memory = "3072" if wine_prefix else "768"
    accelerator = "tcg,thread=multi,tb-size=256" if accel == "tcg" else "kvm"
    share = lambda tag, path: ["-virtfs", f"local,path={path},mount_tag={tag},security_model=none,readonly=on"]
    return ["qemu-system-x86_64", "-nodefaults", "-no-user-config", "-display", "none", "-no-reboot",
            "-machine", "q35", "-accel", accelerator, "-cpu", cpu, "-m", memory, "-smp", "2",
            "-kernel", f"{image}/vmlinux", "-initrd", f"{image}/initramfs.cpio.gz",
            "-append", f"console=ttyS0 8250.nr_uarts=4 panic=-1 loglevel=6 corvanti.run={guest}",
            "-serial", f"file:{run}/console.log",
            "-chardev", f"socket,id=uart,path={run}/uart.sock", "-serial", "chardev:uart",
            "-device", "qemu-xhci,id=xhci",
            "-chardev", f"socket,id=ftdi,path={run}/ftdi.sock",
            "-device", f"usb-serial,id=adapter,chardev=ftdi,bus=xhci.0,serial={ADAPTER_SERIAL}",
            "-device", "virtio-serial-pci",
            "-chardev", f"socket,id=control,path={run}/control.sock",
            "-device", "virtserialport,chardev=control,name=control",
            *[arg for board in ("uart", "ftdi") for arg in (
                "-chardev", f"socket,id=board-{board},path={run}/board-{board}.sock",
                "-device", f"virtserialport,chardev=board-{board},name=board-{board}")],
            *share("usr", "/usr"), *share("etc", "/etc"), *share("src", source),
            *(share("wineprefix", wine_prefix) if wine_prefix else []),
            "-qmp", f"unix:{run}/qmp.sock,server=on,wait=off",
            "-msg", "timestamp=on", "-D", f"{run}/trace.log",
            "-trace", "serial_update_parameters", "-trace", "serial_write", "-trace", "usb_serial_*"]


def console_tail(run, lines=80):
    try:
        with open(f"{run}/console.log", errors="replace") as log:
            return "".join(log.readlines()[-lines:])
    except OSError:
        return "(no console log)"


class Machine:
    def __init__(self, image, source, run, accel, guest, wine_prefix=None):
        self.run = run
        for name in SOCKETS + ("console.log", "trace.log"):
            try:
                os.unlink(f"{run}/{name}")
            except FileNotFoundError:
                pass
        self.boards = {name: Board(name, f"{run}/{name}.sock", f"{run}/board-{name}.sock") for name in ("uart", "ftdi")}
        self.plugged = True
        self.control_listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.control_listener.bind(f"{run}/control.sock")
        self.control_listener.listen(1)
        self.control = None
        self.monitor = None
        self.buffer = b""
        self.marks = []
        self.qemu = subprocess.Popen(qemu_command(image, source, run, accel, guest, wine_prefix), stdin=subprocess.DEVNULL,
                                     start_new_session=True)
        try:
            self._connect()
        except BaseException:
            self.stop()
            raise

    def _connect(self):
        deadline = time.monotonic() + 30
        pending = [self.control_listener] + [listener for board in self.boards.values()
                                             for listener in (board.listener, board.relay_listener)]
        while pending:
            if self.qemu.poll() is not None:
                raise Failure(f"QEMU ended with status {self.qemu.returncode} at start")
            if time.monotonic() > deadline:
                raise Failure("QEMU did not connect its devices")
            for listener in select.select(pending, [], [], 0.5)[0]:
                pending.remove(listener)
                if listener is self.control_listener:
                    self.control, _ = listener.accept()
                else:
                    next(b for b in self.boards.values() if listener in (b.listener, b.relay_listener)).accept(listener)
        # QEMU makes its monitor's socket after it has connected the others.
        while True:
            try:
                self.monitor = Monitor(f"{self.run}/qmp.sock")
                break
            except (FileNotFoundError, ConnectionRefusedError):
                if self.qemu.poll() is not None or time.monotonic() > deadline:
                    raise Failure("QEMU's monitor did not come up")
                time.sleep(0.1)

    def guest_line(self, deadline):
        """The guest's next request; None once it is past `deadline`."""
        while b"\n" not in self.buffer:
            now = time.monotonic()
            if now > deadline:
                return None
            if self.qemu.poll() is not None:
                raise Failure(f"QEMU ended with status {self.qemu.returncode}")
            boards = self.boards.values()
            readers = [self.control] + [b.connection for b in boards if b.wants_read()] + [
                b.relay for b in boards if b.wants_relay_read()]
            writers = [c for b in boards for c in b.writers()]
            readable, writable, _ = select.select(readers, writers, [], 0.02)
            for ready in readable:
                if ready is self.control:
                    data = self.control.recv(65536)
                    if not data:
                        raise Failure("the guest closed its control port")
                    self.buffer += data
                for board in boards:
                    if ready is board.connection:
                        board.read()
                    elif ready is board.relay:
                        board.relay_read()
            for board in boards:
                board.pass_on(writable)
            for board in self.boards.values():
                board.tick(time.monotonic())
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.decode(errors="replace")

    def answer(self, text):
        self.control.sendall(text.encode() + b"\n")

    def serve(self, request):
        words = request.split(" ", 2)
        what, args = words[0], words[1:]
        board = self.boards.get(args[0]) if args else None
        if what == "take" and board:
            data, board.received = board.received, b""
            return "ok " + data.hex()
        if what == "send" and board:
            for number, part in enumerate(args[1].split()):
                if number:
                    time.sleep(0.01)
                board.send(bytes.fromhex(part))
            return "ok"
        if what == "talk" and board:
            board.talking = args[1] == "on"
            return "ok"
        if what == "mcr":
            shown = self.monitor.command("human-monitor-command", **{"command-line": "i /b 0x2fc"})
            return "ok " + shown.strip().split()[-1]
        if what == "unplug":
            if self.plugged:
                self.monitor.command("device_del", id="adapter")
                self.monitor.wait_event("DEVICE_DELETED", "adapter")
                self.plugged = False
            return "ok"
        if what == "plug":
            if not self.plugged:
                self.monitor.command("device_add", driver="usb-serial", id="adapter", chardev="ftdi", bus="xhci.0",
                                     serial=ADAPTER_SERIAL)
                self.plugged = True
            return "ok"
        if what == "relay" and board and len(args) == 2:
            board.flush()
            board.relaying = args[1] == "on"
            return "ok"
        if what == "flush":
            for board in self.boards.values():
                board.flush()
            return "ok"
        if what == "mark" and len(args) == 2 and args[1] in self.boards:
            self.marks.append((args[0], args[1], time.time()))
            return "ok"
        if what == "log":
            print("  " + request[4:], flush=True)
            return "ok"
        return f"error {request!r}"

    def cpu_seconds(self):
        """QEMU's processor time so far (user and system)."""
        try:
            fields = open(f"/proc/{self.qemu.pid}/stat").read().rsplit(")", 1)[1].split()
        except OSError:
            return None
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def stop(self):
        if self.qemu.poll() is None:
            os.killpg(self.qemu.pid, signal.SIGKILL)
        self.qemu.wait()
        for thing in [self.control, self.control_listener] + [
                s for b in self.boards.values() for s in (b.connection, b.listener, b.relay, b.relay_listener)]:
            if thing is not None:
                thing.close()
        if self.monitor:
            self.monitor.socket.close()
        for name in SOCKETS:
            try:
                os.unlink(f"{self.run}/{name}")
            except FileNotFoundError:
                pass


def kvm_verdict_file(image):
    """Whether KVM boots the guest here, kept beside the images for this
    machine's kernel and QEMU."""
    qemu = subprocess.run(["qemu-system-x86_64", "--version"], capture_output=True, text=True).stdout.split()
    version = qemu[3] if len(qemu) > 3 else "unknown"
    return os.path.join(os.path.dirname(os.path.abspath(image)), f"kvm-{os.uname().release}-qemu-{version}")


def boot(image, source, run, guest, wine_prefix=None):
    """The machine, up to the guest's first request: KVM where it boots in
    time, QEMU's emulation otherwise (nested KVM often hangs Debian's
    kernel after its decompressor, or crawls). The verdict is kept, so
    that a machine where KVM hangs tries it once."""
    verdict = kvm_verdict_file(image)
    try:
        known = open(verdict).read().strip()
    except OSError:
        known = ""
    kvm = (os.access("/dev/kvm", os.R_OK | os.W_OK) and known != "hangs"
           and os.environ.get("CORVANTI_VM_ACCEL") != "tcg")
    for accel in (["kvm"] if kvm else []) + ["tcg"]:
        machine = Machine(image, source, run, accel, guest, wine_prefix)
        bound = 20 if accel == "kvm" and known != "boots" else BOOT_SECONDS
        try:
            first = machine.guest_line(time.monotonic() + bound)
        except BaseException:
            machine.stop()
            raise
        if first == "hello":
            say(f"guest ready ({'KVM' if accel == 'kvm' else 'emulated, TCG'})")
            if accel == "kvm" and known != "boots":
                open(verdict, "w").write("boots\n")
            return machine
        machine.stop()
        if accel == "tcg":
            raise Failure(f"the guest did not come up in {bound} s; its console:\n{console_tail(run)}")
        open(verdict, "w").write("hangs\n")
        say(f"the guest did not come up under KVM in {bound} s: emulated from now on (noted in {verdict})")
    raise Failure("no accelerator")


TRACE = re.compile(r"@(\d+\.\d+):(serial_\w+|usb_serial_\w+) (.*)")
MCR_WRITE = re.compile(r"addr 0x04 val (0x[0-9a-f]+)")
MODEM_CTRL = re.compile(r"got control 0x4001, value (0x[0-9a-f]+)")


def open_windows(marks, board, begin="open", end="opened"):
    """(start, end) of each span of the board's port the guest marked: an
    open of the window's ("open" to "opened"), or a whole run of
    corvanti-send ("start" to "end")."""
    windows, start = [], None
    for what, name, at in marks:
        if name != board:
            continue
        if what == begin:
            start = at
        elif what == end and start is not None:
            windows.append((start, at))
            start = None
    return windows


def pulses(changes):
    """Lengths (ms) of the times DTR or RTS were up, from (time, up) pairs."""
    lengths, rose = [], None
    for at, up in changes:
        if up and rose is None:
            rose = at
        elif not up and rose is not None:
            lengths.append((at - rose) * 1000)
            rose = None
    return lengths, rose is not None


def check_span(board, inside, label, whole_run):
    """What the device was given in one marked span: 2400 8N1 without flow
    control, DTR and RTS lowered before the rate was set. For a whole run
    (`whole_run`: from the program's start to its end) they may be up only
    for the open's pulse, never again, and are low at its end."""
    problems = []
    if board == "uart":
        rates = [e[2] for e in inside if e[1] == "serial_update_parameters"]
        changes = [(e[0], int(m[1], 16) & 0x03 != 0) for e in inside if e[1] == "serial_write"
                   for m in [MCR_WRITE.search(e[2])] if m]
        if not rates or not all(x in rates[-1] for x in ("baudrate=2400", "parity='N'", "data=8", "stop=1")):
            problems.append(f"{label}: the UART was last given {rates[-1:]}, not 2400 8N1")
    else:
        baud = [e[2] for e in inside if e[1] == "usb_serial_set_baud"]
        data = [e[2] for e in inside if e[1] == "usb_serial_set_data"]
        flow = [e[2] for e in inside if e[1] == "usb_serial_set_flow_control"]
        changes = [(e[0], int(m[1], 16) & 0x03 != 0) for e in inside if e[1] == "usb_serial_handle_control"
                   for m in [MODEM_CTRL.search(e[2])] if m]
        if not baud or not baud[-1].endswith("baud rate 2400"):
            problems.append(f"{label}: the adapter's rate was last {baud[-1:]}, not 2400")
        if not data or not data[-1].endswith("parity N, data bits 8, stop bits 1"):
            problems.append(f"{label}: the adapter's framing was last {data[-1:]}, not 8N1")
        if not flow or not flow[-1].endswith("flow control 0"):
            problems.append(f"{label}: the adapter's flow control was last {flow[-1:]}, not off")
    # Lowered before the program's own line settings, which cost the
    # adapter a round trip each. Those come after the open raised the lines:
    # a rate before that is the driver's own open restoring the rate the
    # port last had, and a program that finds it set sets no other.
    rose = next((at for at, up in changes if up), None)
    fell = next((at for at, up in changes if not up and rose is not None and at > rose), None)
    rate_set = next((e[0] for e in inside if ("baudrate=2400" in e[2] or e[2].endswith("baud rate 2400"))
                     and (rose is None or e[0] > rose)), None)
    lowered_first = rose is None or (fell is not None and (rate_set is None or fell < rate_set))
    if not lowered_first:
        problems.append(f"{label}: DTR/RTS were lowered only after the rate was set")
    lengths, still_up = pulses(changes)
    if still_up or not changes:
        problems.append(f"{label}: DTR/RTS not low after the open ({changes})")
    if whole_run and len(lengths) > 1:
        problems.append(f"{label}: DTR/RTS raised again after the open: up for {lengths} ms ({changes})")
    note = (f"{label}: 2400 8N1, no flow control, DTR/RTS low"
            + (", lowered before the rate was set" if lowered_first else "")
            + "; up at the open for " + (", ".join(f"{ms:.1f} ms" for ms in lengths) or "no time")
            + (", never after it, low at the end" if whole_run and not problems else ""))
    return problems, note


def check_trace(run, marks):
    """What QEMU's devices were given while the program opened each port,
    and through each run of corvanti-send: ttyS1's UART (the second
    -serial; the console's ttyS0 is left alone then) and the FTDI adapter."""
    problems, notes = [], []
    events = []
    for line in open(f"{run}/trace.log", errors="replace"):
        found = TRACE.search(line)
        if found:
            events.append((float(found[1]), found[2], found[3]))
    sends = any(what == "start" for what, _, _ in marks)
    for board in ("uart", "ftdi"):
        spans = [(f"{board} open {number}", start, end + 0.5, False)
                 for number, (start, end) in enumerate(open_windows(marks, board), 1)]
        if not spans:
            problems.append(f"no open of the {board} port was marked")
        # A run is marked once it has ended: nothing of it comes later.
        runs = [(f"corvanti-send on {board}, run {number}", start, end, True)
                for number, (start, end) in enumerate(open_windows(marks, board, "start", "end"), 1)]
        if sends and not runs:
            problems.append(f"no run of corvanti-send on the {board} port was marked")
        for label, start, end, whole_run in spans + runs:
            # The settings come at the open; a little after the log says so.
            found, note = check_span(board, [e for e in events if start <= e[0] <= end], label, whole_run)
            problems += found
            notes.append(note)
    for note in notes:
        say("QEMU's trace: " + note)
    return problems


def main():
    arguments = sys.argv[1:]
    options = {"--timeout": "600", "--guest": "tests/vm/guest.py", "--wine-prefix": ""}
    for option in options:
        if option in arguments:
            at = arguments.index(option)
            options[option] = arguments[at + 1]
            del arguments[at:at + 2]
    timeout, guest = int(options["--timeout"]), options["--guest"]
    wine_prefix = options["--wine-prefix"] or None
    if len(arguments) != 3:
        sys.exit(__doc__)
    image, source, run = arguments
    os.makedirs(run, exist_ok=True)
    machine = None
    status = 1
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    try:
        machine = boot(image, source, run, guest, wine_prefix)
        machine.answer("ok")
        deadline = time.monotonic() + timeout
        while True:
            request = machine.guest_line(deadline)
            if request is None:
                raise Failure(f"the scenarios outlasted {timeout} s; the guest's console:\n{console_tail(run)}")
            if request.startswith("done "):
                status = int(request.split()[1])
                machine.answer("ok")
                break
            machine.answer(machine.serve(request))
        say(f"QEMU took {machine.cpu_seconds():.0f} s of processor time")
        # The guest powers off; its console's last lines say how it ended.
        try:
            machine.qemu.wait(30)
        except subprocess.TimeoutExpired:
            pass
    except Exception as failure:  # anything at all: the machine still goes
        say(f"FAIL: {failure!r}" if not isinstance(failure, Failure) else f"FAIL: {failure}")
        status = 1
    finally:
        if machine:
            machine.stop()
    marks = machine.marks if machine else []
    problems = check_trace(run, marks) if os.path.exists(f"{run}/trace.log") else ["no trace"]
    for problem in problems:
        say(f"FAIL: {problem}")
    if status != 0:
        say(f"the guest's console:\n{console_tail(run, 200)}")
    return 1 if status or problems else 0


if __name__ == "__main__":
    sys.exit(main())
