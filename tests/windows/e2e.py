#!/usr/bin/env python3
"""The real program driven from outside, as a user would, on Windows (under
Wine 10) and on Linux, and the two compared.

    e2e.py --windows DIR/corvanti.exe --linux corvanti_pty_launcher \\
           --modem-lines libcorvanti_modemlines.so

Both runs get the same clicks, keys and board replies (SCENARIO below) on
their own virtual X display, with pseudo-terminals standing in for the
board: under Wine through HKLM\\Software\\Wine\\Ports, on Linux through the
test launcher.
- COM1: a state box, the board's reply "OK", a logic box, both board
  buttons, the command line "aç€"; then replies from the board: two bursts
  1 s apart (two entries), a burst with a 30 ms gap inside (one entry),
  1 kB in one go (one entry, whole); close.
- COM12 opens and takes a command; a missing COM3 gives the "Error" box
  (on Windows its text, copied with Ctrl+C, says "Serial Port not find").
- COM4: the board goes away (the pseudo-terminal's far end closes): the port
  closes by itself, logged once.
- COM5: a stopped board, whose line is full and which reads nothing: the
  command line, sent until it no longer fits, ends in the box "Output buffer
  is full. Please check comm status."; the board's reply while the box shows
  is logged.
What each action put on the line and the log's text (select all, copy, read
the clipboard) must be the same on both and as the scenario says; each open
sets the line to 2400 bit/s, 8N1, no flow control (read back from the
pseudo-terminal with TCGETS2: Wine 10 sets the rate as BOTHER). Under Wine,
its trace of the serial calls must show the settings made and DTR and RTS
lowered after each open, never raised.

Wine 10 waits for serial events on a pseudo-terminal only when it answers
TIOCMGET, so the modem-line library is preloaded into the program's Wine
processes, and into nothing else. Run it inside tests/windows/sandbox.sh,
which keeps Wine off the machine's own serial ports.
"""
import argparse
import fcntl
import os
import pty
import re
import select
import struct
import subprocess
import sys
import termios
import threading
import time
import tty

# The window's controls, in window coordinates (the port band is 65 pixels
# high; the command band's controls sit below it).
BAND = 65
POINTS = {
    "ports": (40, 36),
    "Abrir": (573, 18),
    "fechar": (573, 43),
    "Estado Relé A": (328 + 6, BAND + 64 + 8),
    "Estado Relé B": (328 + 6, BAND + 80 + 8),
    "Lógica Relé A": (8 + 6, BAND + 64 + 8),
    "Retorna memória": (308, BAND + 208 + 12),
    "Reinicializa": (308, BAND + 232 + 12),
    "Linha de comando": (268, BAND + 36),
    "log": (300, 370),
}

CAPTION = "Corvanti p/ Placa 19"
PORT_NOT_FOUND = "Serial Port not find"
OUTPUT_FULL = "Output buffer is full. Please check comm status."
# 1 kB of printable characters, no line break.
KILOBYTE = bytes(0x21 + i % 94 for i in range(1024))
# A command line that fits the 2048-byte transmit queue once, not twice.
LONG_LINE = "0123456789" * 200

# Step, port, its argument, the bytes it must put on the line (None: the
# line is not read) and the log entries it must make. "fill" makes one
# entry per command line that still fitted, however many that is.
SCENARIO = [
    ("open", "COM1", None, b"", ["Serial port open..."]),
    ("click", "COM1", "Estado Relé A", b"+A", ["[>] +A"]),
    ("reply", "COM1", [(b"OK", 0)], b"", ["[<] OK"]),
    ("click", "COM1", "Lógica Relé A", b"0A", ["[>] 0A"]),
    ("click", "COM1", "Retorna memória", b"@X", ["[>] @X"]),
    ("click", "COM1", "Reinicializa", b"@Z", ["[>] @Z"]),
    ("type", "COM1", "aç€", b"a\xe7\x80", ["> aç€"]),
    # A pause far beyond the 50 ms quiet gap: on a busy machine Wine may hand
    # the program the first burst some 150 ms late.
    ("reply", "COM1", [(b"R1", 1.0), (b"R2", 0)], b"", ["[<] R1", "[<] R2"]),
    ("reply", "COM1", [(b"AB", 0.03), (b"CD", 0)], b"", ["[<] ABCD"]),
    ("reply", "COM1", [(KILOBYTE, 0)], b"", ["[<] " + KILOBYTE.decode("ascii")]),
    ("close", "COM1", None, b"", ["Serial port close..."]),
    ("open", "COM12", None, b"", ["Serial port open..."]),
    ("click", "COM12", "Estado Relé B", b"+B", ["[>] +B"]),
    ("close", "COM12", None, b"", ["Serial port close..."]),
    ("missing", "COM3", ("Error", PORT_NOT_FOUND), None, []),
    ("open", "COM4", None, b"", ["Serial port open..."]),
    ("unplug", "COM4", None, None, ["Serial port close..."]),
    ("open", "COM5", None, b"", ["Serial port open..."]),
    ("fill", "COM5", LONG_LINE, None, "> " + LONG_LINE),
    ("reply", "COM5", [(b"OK", 0)], None, ["[<] OK"]),
    ("dismiss", "COM5", ("Corvanti", OUTPUT_FULL), None, []),
    ("close", "COM5", None, None, ["Serial port close..."]),
]
BOARDS = ["COM1", "COM12", "COM4", "COM5"]  # COM3 has nothing behind it

# struct termios2 (four flag words, c_line, 19 control characters, the
# input and output speeds) and TCGETS2 = _IOR('T', 0x2A, struct termios2).
TERMIOS2 = struct.Struct("=4IB19s2I")
TCGETS2 = 0x80000000 | (TERMIOS2.size << 16) | (ord("T") << 8) | 0x2A
CRTSCTS = 0o20000000000


class Board:
    """A pseudo-terminal standing in for the board; the program opens its slave."""

    def __init__(self):
        self.master, self.slave = pty.openpty()
        tty.setraw(self.slave)  # no echo, no line editing: bytes as sent
        self.path = os.ttyname(self.slave)

    def settings(self):
        """The line settings the program left, with the rate as set (TCGETS2)."""
        iflag, _, cflag, _, _, _, ispeed, ospeed = TERMIOS2.unpack(
            fcntl.ioctl(self.slave, TCGETS2, bytes(TERMIOS2.size)))
        return {
            "rate": ospeed,
            "input rate": ispeed or ospeed,  # 0: the same as the output's
            "data bits": {termios.CS5: 5, termios.CS6: 6, termios.CS7: 7, termios.CS8: 8}[cflag & termios.CSIZE],
            "parity": bool(cflag & termios.PARENB),
            "stop bits": 2 if cflag & termios.CSTOPB else 1,
            "RTS/CTS": bool(cflag & CRTSCTS),
            "XON/XOFF": bool(iflag & (termios.IXON | termios.IXOFF | termios.IXANY)),
            "parity check": bool(iflag & (termios.INPCK | termios.PARMRK | termios.ISTRIP)),
        }

    def forget_settings(self):
        """Back to the pseudo-terminal's own rate, so that the next open shows."""
        attributes = termios.tcgetattr(self.slave)
        attributes[4] = attributes[5] = termios.B38400
        termios.tcsetattr(self.slave, termios.TCSANOW, attributes)

    def wait_opened(self, timeout=60):
        """Whether the program opened the port: it sets the line to 2400 bit/s."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.settings()["rate"] == 2400:
                return True
            time.sleep(0.05)
        return False

    def send(self, chunks):
        """Writes each chunk, pausing after it as given; returns the pauses as they were."""
        pauses = []
        for data, pause in chunks:
            os.write(self.master, data)
            if pause:
                start = time.monotonic()
                time.sleep(pause)
                pauses.append(time.monotonic() - start)
        return pauses

    def stop(self):
        """Fills the line towards the board, which then takes nothing more."""
        os.set_blocking(self.slave, False)
        # The kernel moves what is written on to the board's side a moment
        # later, which makes room again: full is when a pause made none.
        while True:
            written = 0
            for size in (4096, 1):
                try:
                    while True:
                        written += os.write(self.slave, b"\0" * size)
                except BlockingIOError:
                    pass
            if not written:
                break
            time.sleep(0.2)
        os.set_blocking(self.slave, True)

    def unplug(self):
        """The board goes away: the far end closes, the line hangs up."""
        os.close(self.master)
        os.close(self.slave)
        self.master = self.slave = None

    def drain(self, first_wait, quiet=0.7):
        """What arrives: waits up to first_wait for a first byte, then until quiet."""
        data = b""
        deadline = time.monotonic() + first_wait
        while True:
            left = (deadline - time.monotonic()) if not data else quiet
            if left <= 0:
                return data
            ready, _, _ = select.select([self.master], [], [], left)
            if not ready:
                return data
            try:
                chunk = os.read(self.master, 4096)
            except OSError:
                return data
            if not chunk:
                return data
            data += chunk

    def close(self):
        if self.master is not None:
            self.unplug()


def run(command, env, check=True, **more):
    return subprocess.run(command, env=env, check=check, capture_output=True, text=True, **more)


class Desktop:
    """A virtual X display of our own."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"],
            pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        while not number.endswith(b"\n"):
            chunk = os.read(read_end, 16)
            if not chunk:
                raise RuntimeError("Xvfb did not start")
            number += chunk
        os.close(read_end)
        self.env = dict(os.environ, DISPLAY=":" + number.decode().strip())
        # Keys of their own for the command line's characters, before any
        # program starts: Wine reads the key map once, and a key that xdotool
        # maps on the fly reaches it as whatever the key was before. Two
        # punctuation keys, which Wine gives virtual keys of their own, as on
        # a Brazilian keyboard, where ç has a key.
        keymap = run(["xmodmap", "-pke"], self.env).stdout.splitlines()
        for old, new in (("semicolon", "ccedilla"), ("apostrophe", "EuroSign")):
            keycode = next(line.split()[1] for line in keymap if line.split()[3:4] == [old])
            run(["xmodmap", "-e", f"keycode {keycode} = {new}"], self.env)

    def close(self):
        self.server.terminate()
        self.server.wait()


class Driver:
    def __init__(self, desktop, window):
        self.env = desktop.env
        self.window = window

    def xdotool(self, *args):
        run(["xdotool", *args], self.env)

    def click(self, name):
        x, y = POINTS[name]
        self.xdotool("mousemove", "--window", self.window, str(x), str(y), "click", "1")

    def key(self, *keys):
        self.xdotool("key", "--delay", "80", *keys)

    def press_return_held(self):
        # A message box under Wine drops a Return that comes and goes at once.
        self.xdotool("keydown", "Return")
        time.sleep(0.15)
        self.xdotool("keyup", "Return")

    def type(self, text):
        self.xdotool("type", "--delay", "120", text)

    def paste(self, text):
        """Puts text on the clipboard (xclip serves it from the background)."""
        subprocess.run(["xclip", "-i", "-selection", "clipboard"], input=text.encode(), env=self.env,
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def select_port(self, port):
        number = int(port[3:])
        self.click("ports")
        self.key(*["Up"] * 11, *["Down"] * (number - 1))

    def find(self, name, timeout):
        deadline = time.monotonic() + timeout
        while True:
            found = run(["xdotool", "search", "--onlyvisible", "--name", name], self.env, check=False)
            if found.stdout.split():
                return found.stdout.split()[0]
            if time.monotonic() >= deadline:
                return None
            time.sleep(0.2)

    def gone(self, name, timeout):
        deadline = time.monotonic() + timeout
        while self.find(name, timeout=0):
            if time.monotonic() >= deadline:
                return False
            time.sleep(0.2)
        return True

    def clipboard(self):
        return run(["xclip", "-o", "-selection", "clipboard"], self.env, check=False).stdout


def find_window(env, timeout=90):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = run(["xdotool", "search", "--onlyvisible", "--name", CAPTION], env, check=False)
        if found.stdout.split():
            return found.stdout.split()[0]
        time.sleep(0.3)
    raise RuntimeError("the window did not show")


def session(label, start, boards, quit):
    """Starts the program with start(env), plays the scenario, ends it with
    quit(driver, program); returns what was seen."""
    desktop = Desktop()
    program = start(desktop.env)
    seen = {"wire": [], "settings": {}, "boxes": {}, "pauses": {}, "fills": None, "log": None, "exit": None}
    try:
        window = find_window(desktop.env)
        geometry = run(["xdotool", "getwindowgeometry", window], desktop.env).stdout
        if "624x442" not in geometry:
            raise RuntimeError(f"{label}: the window is not 624x442 as drawn: {geometry}")
        drive = Driver(desktop, window)
        time.sleep(1.0)  # let the first paint settle before input arrives

        def box_text(caption):
            """Whether the box with that caption shows, and its text as copied."""
            box = drive.find(f"^{caption}$", timeout=20)
            if not box:
                return False, ""
            # On Windows a message box copies its caption and text with Ctrl+C.
            time.sleep(0.5)
            drive.key("ctrl+c")
            time.sleep(0.5)
            return True, drive.clipboard().replace("\r\n", "\n").strip()

        def dismiss(caption):
            """Presses the box's OK button with Return; how many presses it took
            to go (0: it stayed)."""
            for presses in range(1, 4):
                drive.press_return_held()
                if drive.gone(f"^{caption}$", timeout=10):
                    return presses
            return 0

        for step, port, argument, expected_wire, _ in SCENARIO:
            board = boards.get(port)
            read_line = expected_wire is not None
            wire = None
            if step == "open":
                board.forget_settings()
                drive.select_port(port)
                drive.click("Abrir")
                # Before the next step, however slow the machine is today.
                if not board.wait_opened():
                    raise RuntimeError(f"{label}: {port} was not opened")
                time.sleep(0.5)  # the settings that follow the rate
                seen["settings"].setdefault(port, []).append(board.settings())
                wire = board.drain(first_wait=1.5)
            elif step == "close":
                drive.click("fechar")
                wire = board.drain(first_wait=1.5) if read_line else None
            elif step == "click":
                drive.click(argument)
                wire = board.drain(first_wait=10.0)
            elif step == "type":
                drive.click("Linha de comando")
                drive.type(argument)
                drive.key("Return")
                wire = board.drain(first_wait=10.0)
            elif step == "reply":
                seen["pauses"][len(seen["wire"])] = board.send(argument)
                # Nothing goes back; the burst is logged meanwhile.
                if read_line:
                    wire = board.drain(first_wait=1.0)
                else:
                    time.sleep(1.0)
            elif step == "missing":
                drive.select_port(port)
                drive.click("Abrir")
                seen["boxes"][port] = box_text(argument[0]) + (dismiss(argument[0]),)
            elif step == "unplug":
                board.unplug()
                time.sleep(3.0)  # noticed, and closed once only
            elif step == "fill":
                board.stop()
                drive.paste(argument)
                drive.click("Linha de comando")
                drive.key("ctrl+a", "ctrl+v")
                time.sleep(0.5)
                # Sent until one no longer fits: that one waits the write
                # limit and ends in the box.
                fitted = 0
                for _ in range(8):
                    drive.key("Return")
                    if drive.find("^Corvanti$", timeout=4.0):
                        break
                    fitted += 1
                seen["fills"] = fitted
            elif step == "dismiss":
                seen["boxes"][port] = box_text(argument[0]) + (dismiss(argument[0]),)
            seen["wire"].append(wire)

        drive.click("log")
        drive.key("ctrl+a", "ctrl+c")
        time.sleep(0.5)
        seen["log"] = drive.clipboard().replace("\r\n", "\n").rstrip("\n")

        quit(drive, program)
        try:
            seen["exit"] = program.wait(timeout=30)
        except subprocess.TimeoutExpired:
            seen["exit"] = "still running"
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()
        desktop.close()
    return seen


def expected_log(fills):
    entries = []
    for step, _, _, _, made in SCENARIO:
        entries += [made] * (fills or 0) if step == "fill" else made
    return "\n".join(entries)


def wine_ports(ports):
    """Points Wine's COM ports at the boards; Wine reads them as it starts."""
    env = dict(os.environ)
    for name, board in ports.items():
        run(["wine", "reg", "add", r"HKLM\Software\Wine\Ports", "/v", name, "/d", board.path, "/f"], env)
    run(["wineserver", "-k"], env, check=False)
    run(["wineserver", "-w"], env, check=False)
    return os.path.join(os.environ["WINEPREFIX"], "dosdevices")


SERIAL_CALL = re.compile(r"serial_DeviceIoControl \S+ (IOCTL_SERIAL_\w+)")


class SerialTrace:
    """Keeps the serial requests of Wine's trace (WINEDEBUG=+comm on the
    program's stderr), in order; Wine's own polling of the line is dropped."""

    def __init__(self, stream):
        self.requests = []
        self.reader = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self.reader.start()

    def _read(self, stream):
        for line in stream:
            found = SERIAL_CALL.search(line)
            if found and found.group(1) not in ("IOCTL_SERIAL_GET_COMMSTATUS", "IOCTL_SERIAL_GET_MODEMSTATUS"):
                self.requests.append(found.group(1))

    def done(self):
        self.reader.join(timeout=30)
        return self.requests


def check_trace(requests, opens):
    """Each open sets the rate, then the line control and flow control, then
    lowers DTR and RTS; nothing ever raises them."""
    problems = []
    starts = [i for i, request in enumerate(requests) if request == "IOCTL_SERIAL_SET_BAUD_RATE"]
    if len(starts) != opens:
        problems.append(f"the rate was set {len(starts)} times, not once for each of the {opens} opens")
    for start, end in zip(starts, starts[1:] + [len(requests)]):
        made = requests[start:end]
        for wanted in ("IOCTL_SERIAL_SET_LINE_CONTROL", "IOCTL_SERIAL_SET_HANDFLOW",
                       "IOCTL_SERIAL_CLR_DTR", "IOCTL_SERIAL_CLR_RTS"):
            if wanted not in made:
                problems.append(f"an open without {wanted}: {made}")
    raised = [request for request in requests if request in ("IOCTL_SERIAL_SET_DTR", "IOCTL_SERIAL_SET_RTS")]
    if raised:
        problems.append(f"raised: {raised}")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--windows", required=True, help="corvanti.exe in its installed folder")
    parser.add_argument("--linux", required=True, help="the Linux test launcher")
    parser.add_argument("--modem-lines", required=True, help="the modem-line library, for Wine 10")
    args = parser.parse_args()
    if not os.environ.get("WINEPREFIX") or os.environ.get("CORVANTI_WINE_SANDBOX") != "inside":
        sys.exit("e2e.py: run me inside tests/windows/sandbox.sh")
    modem_lines = os.path.realpath(args.modem_lines)
    if not os.path.isfile(modem_lines):
        sys.exit(f"e2e.py: no modem-line library {modem_lines}")

    results = {}
    linux_boards = {port: Board() for port in BOARDS}
    try:
        results["Linux"] = session("Linux", lambda env: subprocess.Popen(
            [args.linux] + [f"{p}={b.path}" for p, b in linux_boards.items()],
            env=dict(env, QT_QPA_PLATFORM="xcb"), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL),
            linux_boards, quit=lambda drive, program: program.terminate())  # no window manager for Alt+F4
    finally:
        for board in linux_boards.values():
            board.close()

    windows_boards = {port: Board() for port in BOARDS}
    devices = wine_ports(windows_boards)
    # Wine's trace of the serial calls shows what the program does to the line.
    program_env = {"WINEDEBUG": "+comm", "LD_PRELOAD": modem_lines}
    traces = []

    def start_windows(env):
        program = subprocess.Popen(["wine", args.windows], env=dict(env, **program_env), stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE, text=True, errors="replace")
        traces.append(SerialTrace(program.stderr))
        return program

    try:
        results["Windows"] = session("Windows", start_windows, windows_boards,
                                     quit=lambda drive, program: drive.key("alt+F4"))
    finally:
        for board in windows_boards.values():
            board.close()
    calls = traces[0].done() if traces else []
    # Wine links the ports as the program starts.
    targets = {port: os.path.realpath(os.path.join(devices, port.lower())) for port in windows_boards}

    failures = []
    for port, board in windows_boards.items():
        if targets[port] != board.path:
            failures.append(f"Windows: Wine's {port} is {targets[port]}, not the board {board.path}")
    for system, seen in results.items():
        print(f"--- {system}")
        for index, ((step, port, argument, expected, _), got) in enumerate(zip(SCENARIO, seen["wire"])):
            name = f"{step} {argument}" if isinstance(argument, str) and step != "fill" else step
            if index in seen["pauses"] and seen["pauses"][index]:
                name += " (pauses " + ", ".join(f"{p * 1000:.0f} ms" for p in seen["pauses"][index]) + ")"
            if expected is None:
                print(f"    {name[:60]:60} {port:6}")
                continue
            mark = "ok " if got == expected else "BAD"
            print(f"{mark} {name[:60]:60} {port:6} line: {got[:40]!r}")
            if got != expected:
                failures.append(f"{system}: {name}: {got!r} on the line, not {expected!r}")

        for port, settings in seen["settings"].items():
            for made in settings:
                good = (made["rate"] == made["input rate"] == 2400 and made["data bits"] == 8
                        and not made["parity"] and made["stop bits"] == 1 and not made["RTS/CTS"]
                        and not made["XON/XOFF"] and not made["parity check"])
                print(f"{'ok ' if good else 'BAD'} {port} opened at {made['rate']} bit/s, "
                      f"{made['data bits']} data bits, parity {made['parity']}, {made['stop bits']} stop bit, "
                      f"RTS/CTS {made['RTS/CTS']}, XON/XOFF {made['XON/XOFF']}, parity checks {made['parity check']}")
                if not good:
                    failures.append(f"{system}: {port} was not set to 2400 8N1 without flow control: {made}")

        for step, port, argument, _, _ in SCENARIO:
            if step not in ("missing", "dismiss"):
                continue
            caption, text = argument
            shown, copied, presses = seen["boxes"].get(port, (False, "", 0))
            # Only Windows' message boxes copy their text.
            good = shown and presses and (system != "Windows" or f"\n{text}\n" in f"\n{copied}\n")
            print(f"{'ok ' if good else 'BAD'} {port}: box {caption!r} saying {text!r} shown: {shown}, "
                  + (f"gone after {presses} Return(s)" if presses else "still there after 3 Returns")
                  + (f", copied: {copied!r}" if system == "Windows" else ""))
            if not good:
                failures.append(f"{system}: no box {caption!r} saying {text!r} on {port}, gone with Return")
        print(f"    COM5: {seen['fills']} command line(s) of {len(LONG_LINE)} bytes fitted before the box")
        if not seen["fills"]:
            failures.append(f"{system}: on the stopped board not even the first command line fitted")

        want = expected_log(seen["fills"])
        good = seen["log"] == want
        print(f"{'ok ' if good else 'BAD'} log, copied through the clipboard:")
        for line in (seen["log"] or "").split("\n"):
            print("      " + (line if len(line) <= 100 else f"{line[:60]}... ({len(line)} characters)"))
        if not good:
            got_lines, want_lines = (seen["log"] or "").split("\n"), want.split("\n")
            for number, (got_line, want_line) in enumerate(zip(got_lines + [""] * len(want_lines),
                                                                want_lines + [""] * len(got_lines))):
                if got_line != want_line:
                    failures.append(f"{system}: log line {number + 1} is {got_line[:80]!r}, not {want_line[:80]!r}")
                    break
        print(f"{'ok ' if seen['exit'] == 0 else 'BAD'} ended, exit status {seen['exit']}")
        if seen["exit"] != 0:
            failures.append(f"{system}: the program did not end cleanly ({seen['exit']})")

    opens = sum(1 for step, *_ in SCENARIO if step == "open")
    problems = check_trace(calls, opens)
    print(f"{'ok ' if not problems else 'BAD'} Windows, Wine's trace: {opens} opens, each setting the line "
          f"and then lowering DTR and RTS; never raised ({len(calls)} serial requests)")
    failures += [f"Windows: Wine's trace: {problem}" for problem in problems]

    if results["Windows"]["wire"] != results["Linux"]["wire"] or results["Windows"]["log"] != results["Linux"]["log"]:
        failures.append("Windows and Linux differ")
    if failures:
        print("FAILED:\n  " + "\n  ".join(failures))
        return 1
    print("end to end: Windows and Linux alike")
    return 0


if __name__ == "__main__":
    sys.exit(main())
