#!/usr/bin/env python3
"""Boards on pseudo-terminals for the Windows serial device suite, run on the
Linux side of Wine:

    board.py CONTROL_DIR MODEM_RECORD PORT=KIND [PORT=KIND...]

For each PORT (a COM name) it makes a pseudo-terminal and holds its board
side; the program under test opens the device side. KIND is
    echo    sends back every byte it receives;
    silent  reads nothing, so that the line fills up.
Once all are made it writes CONTROL_DIR/ports, one "PORT KIND DEVICE" a line.

The program under test asks it things through files: it writes
CONTROL_DIR/request-N (made whole, then renamed into place) holding one line,
and the board answers in CONTROL_DIR/reply-N, made the same way:
    take PORT         "ok hex=..." every byte received on PORT since the
                      last take
    send PORT HEX     "ok": the board sends those bytes
    settings PORT     "ok speed=... cstopb=... ..." the line settings the
                      device side has, read with TCGETS2 (Wine 10 sets the
                      rate with BOTHER; Linux keeps a pseudo-terminal at 8
                      data bits without parity whatever it is asked), and
                      the DTR/RTS lines as the modem-line library (preloaded
                      into Wine, recording to MODEM_RECORD) last left them
    drain PORT        "ok count=N": reads what the line holds, until it is
                      quiet for 300 ms, and counts it (for a silent board)
    hangup PORT       "ok": the board goes away; the device side is hung up
Anything else is answered "error ...". It runs until it is ended (SIGTERM).
"""
import errno
import fcntl
import os
import pty
import select
import signal
import struct
import sys
import termios
import time
import tty

# struct termios2: four flag words, c_line, 19 control characters, then
# the input and output speeds. TCGETS2 = _IOR('T', 0x2A, struct termios2).
TERMIOS2 = struct.Struct("=4IB19s2I")
TCGETS2 = 0x80000000 | (TERMIOS2.size << 16) | (ord("T") << 8) | 0x2A
CBAUD = 0o010017
BOTHER = 0o010000
CRTSCTS = 0o20000000000
CSIZE_BITS = {termios.CS5: 5, termios.CS6: 6, termios.CS7: 7, termios.CS8: 8}
MODEM_CALLS = ("TIOCMGET", "TIOCMSET", "TIOCMBIS", "TIOCMBIC")


class Port:
    def __init__(self, name, kind):
        self.name = name
        self.kind = kind
        self.master, self.slave = pty.openpty()
        # No echo and no line editing on the device side until the program
        # under test sets it up: bytes as sent.
        tty.setraw(self.slave)
        os.set_blocking(self.master, False)
        self.path = os.ttyname(self.slave)
        device = os.fstat(self.slave).st_rdev
        self.device = f"{os.major(device)}:{os.minor(device)}"
        self.received = bytearray()
        self.outgoing = bytearray()

    @property
    def present(self):
        return self.master is not None

    def read_waiting(self):
        """What the line holds now; b"" when nothing is waiting."""
        try:
            return os.read(self.master, 65536)
        except BlockingIOError:
            return b""
        except OSError as error:
            # No device side open (between the program's opens): nothing.
            if error.errno == errno.EIO:
                return b""
            raise

    def send_some(self):
        try:
            sent = os.write(self.master, bytes(self.outgoing[:4096]))
        except BlockingIOError:
            return
        del self.outgoing[:sent]

    def hang_up(self):
        os.close(self.master)
        os.close(self.slave)
        self.master = self.slave = None


def settings(port, modem_record):
    buffer = fcntl.ioctl(port.slave, TCGETS2, bytes(TERMIOS2.size))
    iflag, oflag, cflag, lflag, _line, _cc, ispeed, ospeed = TERMIOS2.unpack(buffer)
    lines = "unknown"
    try:
        with open(modem_record, errors="replace") as record:
            for line in record:
                # "<ns> <major>:<minor> <event> <lines after it>"; only the
                # modem-line calls count: opens and closes are also recorded
                # by other Wine processes, each with a state of its own.
                fields = line.split()
                if len(fields) == 4 and fields[1] == port.device and fields[2] in MODEM_CALLS:
                    lines = fields[3]
    except FileNotFoundError:
        pass
    facts = {
        "speed": ospeed,
        "ispeed": ispeed,
        "bother": int(cflag & CBAUD == BOTHER),
        "csize": CSIZE_BITS[cflag & termios.CSIZE],
        "parenb": int(bool(cflag & termios.PARENB)),
        "cstopb": int(bool(cflag & termios.CSTOPB)),
        "crtscts": int(bool(cflag & CRTSCTS)),
        "cread": int(bool(cflag & termios.CREAD)),
        "ixon": int(bool(iflag & termios.IXON)),
        "ixoff": int(bool(iflag & termios.IXOFF)),
        "istrip": int(bool(iflag & termios.ISTRIP)),
        "opost": int(bool(oflag & termios.OPOST)),
        "icanon": int(bool(lflag & termios.ICANON)),
        "echo": int(bool(lflag & termios.ECHO)),
        "lines": lines,
    }
    return " ".join(f"{key}={value}" for key, value in facts.items())


def answer(request, ports, modem_record):
    words = request.split()
    if len(words) < 2 or words[1] not in ports:
        return f"error no such request or port: {request!r}"
    command, port = words[0], ports[words[1]]
    if not port.present:
        return f"error {port.name} has hung up"
    if command == "take":
        taken = bytes(port.received)
        port.received.clear()
        return "ok hex=" + taken.hex()
    if command == "send" and len(words) == 3:
        port.outgoing += bytes.fromhex(words[2])
        return "ok"
    if command == "settings":
        return "ok " + settings(port, modem_record)
    if command == "drain":
        count = 0
        quiet_since = time.monotonic()
        while time.monotonic() - quiet_since < 0.3:
            chunk = port.read_waiting()
            if chunk:
                count += len(chunk)
                quiet_since = time.monotonic()
            else:
                time.sleep(0.01)
        return f"ok count={count}"
    if command == "hangup":
        port.hang_up()
        return "ok"
    return f"error unknown request: {request!r}"


def write_whole(path, text):
    """Makes the file under another name and renames it, so that a reader
    never sees it half-written."""
    partial = path + ".partial"
    with open(partial, "w") as out:
        out.write(text)
    os.rename(partial, path)


def serve_requests(control, ports, modem_record):
    for name in sorted(os.listdir(control)):
        if not name.startswith("request-") or name.endswith(".partial"):
            continue
        path = os.path.join(control, name)
        with open(path, errors="replace") as request_file:
            request = request_file.read().strip()
        os.remove(path)
        reply = answer(request, ports, modem_record)
        write_whole(os.path.join(control, "reply-" + name[len("request-"):]), reply + "\n")


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    control, modem_record = sys.argv[1], sys.argv[2]
    ports = {}
    for argument in sys.argv[3:]:
        name, _, kind = argument.partition("=")
        if kind not in ("echo", "silent"):
            sys.exit(f"board.py: {argument}: the kind is echo or silent")
        ports[name] = Port(name, kind)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    write_whole(os.path.join(control, "ports"),
                "".join(f"{p.name} {p.kind} {p.path}\n" for p in ports.values()))

    while True:
        present = [p for p in ports.values() if p.present]
        readers = {p.master: p for p in present if p.kind == "echo"}
        writers = {p.master: p for p in present if p.outgoing}
        readable, writable, _ = select.select(list(readers), list(writers), [], 0.02)
        for fd in readable:
            data = readers[fd].read_waiting()
            readers[fd].received += data
            readers[fd].outgoing += data
        for fd in writable:
            if writers[fd].present:
                writers[fd].send_some()
        serve_requests(control, ports, modem_record)


if __name__ == "__main__":
    main()
