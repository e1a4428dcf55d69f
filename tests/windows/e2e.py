#!/usr/bin/env python3
"""The real program driven from outside, as a user would, on Windows (under
Wine) and on Linux, and the two compared.

    e2e.py --windows DIR/corvanti.exe --linux corvanti_pty_launcher

Both runs get the same clicks and keys from xdotool on their own virtual X
display: open COM1, a state box, a logic box, both board buttons, the
command line "aç€", close; then COM12 opens and takes a command; a missing
COM3 gives the "Error" box (on Windows its text, copied with Ctrl+C, says
"Serial Port not find"). Two pseudo-terminals stand in for the board on
COM1 and COM12: under Wine through HKLM\\Software\\Wine\\Ports, on Linux
through the test launcher. What each action put on the line and the log's
text (select all, copy, read the clipboard) must be the same on both and as
the table below says. Under Wine, its trace of the serial calls must show DTR
and RTS lowered after each open and never raised.

Run it inside tests/windows/sandbox.sh, which keeps Wine off the machine's
own serial ports.
"""
import argparse
import os
import pty
import re
import select
import subprocess
import sys
import termios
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

# Action, the port it speaks to, and the bytes it must put on the line.
ACTIONS = [
    ("open COM1", "COM1", b""),
    ("click Estado Relé A", "COM1", b"+A"),
    ("click Lógica Relé A", "COM1", b"0A"),
    ("click Retorna memória", "COM1", b"@X"),
    ("click Reinicializa", "COM1", b"@Z"),
    ("type aç€ and Enter", "COM1", b"a\xe7\x80"),
    ("close", "COM1", b""),
    ("open COM12", "COM12", b""),
    ("click Estado Relé B", "COM12", b"+B"),
    ("close", "COM12", b""),
]

LOG = "\n".join([
    "Serial port open...", "[>] +A", "[>] 0A", "[>] @X", "[>] @Z", "> aç€", "Serial port close...",
    "Serial port open...", "[>] +B", "Serial port close...",
])

CAPTION = "Corvanti p/ Placa 19"


class Board:
    """A pseudo-terminal standing in for the board; the program opens its slave."""

    def __init__(self):
        self.master, self.slave = pty.openpty()
        tty.setraw(self.slave)  # no echo, no line editing: bytes as sent
        self.path = os.ttyname(self.slave)

    def forget_settings(self):
        """Back to the pseudo-terminal's own rate, so that the next open shows."""
        attributes = termios.tcgetattr(self.slave)
        attributes[4] = attributes[5] = termios.B38400
        termios.tcsetattr(self.slave, termios.TCSANOW, attributes)

    def wait_opened(self, timeout=60):
        """Whether the program opened the port: it sets the line to 2400 bit/s."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            attributes = termios.tcgetattr(self.slave)
            if attributes[4] == attributes[5] == termios.B2400:
                return True
            time.sleep(0.05)
        return False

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


def run(command, env, check=True):
    return subprocess.run(command, env=env, check=check, capture_output=True, text=True)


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

    def find(self, name, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = run(["xdotool", "search", "--onlyvisible", "--name", name], self.env, check=False)
            if found.stdout.split():
                return found.stdout.split()[0]
            time.sleep(0.2)
        return None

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
    """Starts the program with start(env), drives it, ends it with
    quit(driver, program); returns what was seen."""
    desktop = Desktop()
    program = start(desktop.env)
    seen = {"wire": [], "error box": False, "log": None, "exit": None}
    try:
        window = find_window(desktop.env)
        geometry = run(["xdotool", "getwindowgeometry", window], desktop.env).stdout
        if "624x442" not in geometry:
            raise RuntimeError(f"{label}: the window is not 624x442 as drawn: {geometry}")
        drive = Driver(desktop, window)
        time.sleep(1.0)  # let the first paint settle before input arrives

        def act(name, port):
            if name.startswith("open"):
                boards[port].forget_settings()
                if port == "COM12":
                    drive.click("ports")
                    drive.key(*["Down"] * 11)
                drive.click("Abrir")
                # Before the next click, however slow the machine is today.
                if not boards[port].wait_opened():
                    raise RuntimeError(f"{label}: {port} was not opened")
            elif name == "close":
                drive.click("fechar")
            elif name.startswith("click "):
                drive.click(name[len("click "):])
            elif name.startswith("type "):
                drive.click("Linha de comando")
                drive.type("aç€")
                drive.key("Return")
            silent = name.startswith(("open", "close"))
            seen["wire"].append(boards[port].drain(first_wait=1.5 if silent else 10.0))

        for name, port, _ in ACTIONS:
            act(name, port)

        # COM3 has nothing behind it.
        drive.click("ports")
        drive.key(*["Up"] * 9)
        drive.click("Abrir")
        box = drive.find("^Error$", timeout=20)
        seen["error box"] = box is not None
        if box:
            # On Windows a message box copies its caption and text with Ctrl+C.
            time.sleep(0.5)
            drive.key("ctrl+c")
            time.sleep(0.5)
            seen["error box text"] = drive.clipboard().replace("\r\n", "\n").strip()
            drive.press_return_held()
            deadline = time.monotonic() + 20
            while drive.find("^Error$", timeout=0.5) and time.monotonic() < deadline:
                pass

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


def wine_ports(ports):
    """Points Wine's COM ports at the boards; Wine reads them as it starts."""
    env = dict(os.environ)
    for name, board in ports.items():
        run(["wine", "reg", "add", r"HKLM\Software\Wine\Ports", "/v", name, "/d", board.path, "/f"], env)
    run(["wineserver", "-k"], env, check=False)
    run(["wineserver", "-w"], env, check=False)
    devices = os.path.join(os.environ["WINEPREFIX"], "dosdevices")
    return devices


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--windows", required=True, help="corvanti.exe in its installed folder")
    parser.add_argument("--linux", required=True, help="the Linux test launcher")
    args = parser.parse_args()
    if not os.environ.get("WINEPREFIX") or os.environ.get("CORVANTI_WINE_SANDBOX") != "inside":
        sys.exit("e2e.py: run me inside tests/windows/sandbox.sh")

    results = {}
    linux_boards = {"COM1": Board(), "COM12": Board()}
    results["Linux"] = session("Linux", lambda env: subprocess.Popen(
        [args.linux] + [f"{p}={b.path}" for p, b in linux_boards.items()],
        env=dict(env, QT_QPA_PLATFORM="xcb"), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL),
        linux_boards, quit=lambda drive, program: program.terminate())  # no window manager for Alt+F4

    windows_boards = {"COM1": Board(), "COM12": Board()}
    devices = wine_ports(windows_boards)
    # Wine's trace of the serial calls shows what the program does to DTR and RTS.
    trace_path = os.path.join(os.environ["WINEPREFIX"], "comm-trace.log")
    with open(trace_path, "w") as trace:
        results["Windows"] = session("Windows", lambda env: subprocess.Popen(
            ["wine", args.windows], env=dict(env, WINEDEBUG="+comm"), stdout=subprocess.DEVNULL, stderr=trace),
            windows_boards, quit=lambda drive, program: drive.key("alt+F4"))
    with open(trace_path, errors="replace") as trace:
        calls = re.findall(r"io_control \S+ (IOCTL_SERIAL_\w+)", trace.read())
    for port, board in windows_boards.items():
        target = os.readlink(os.path.join(devices, port.lower()))
        if target != board.path:
            sys.exit(f"e2e.py: Wine's {port} is {target}, not the board {board.path}")

    failures = []
    for system, seen in results.items():
        print(f"--- {system}")
        for (name, port, expected), got in zip(ACTIONS, seen["wire"]):
            mark = "ok " if got == expected else "BAD"
            print(f"{mark} {name:24} {port:6} line: {got!r}")
            if got != expected:
                failures.append(f"{system}: {name}: {got!r} on the line, not {expected!r}")
        text = seen.get("error box text", "")
        box_ok = seen["error box"] and (system != "Windows" or "\nSerial Port not find\n" in text)
        print(f"{'ok ' if box_ok else 'BAD'} open COM3 (missing): 'Error' box shown: {seen['error box']}"
              + (f", copied: {text!r}" if system == "Windows" else ""))
        if not box_ok:
            failures.append(f"{system}: no 'Error' box saying 'Serial Port not find' for the missing COM3")
        print(f"{'ok ' if seen['log'] == LOG else 'BAD'} log, copied through the clipboard:")
        for line in (seen["log"] or "").split("\n"):
            print("      " + line)
        if seen["log"] != LOG:
            failures.append(f"{system}: the log is not as expected")
        print(f"{'ok ' if seen['exit'] == 0 else 'BAD'} ended, exit status {seen['exit']}")
        if seen["exit"] != 0:
            failures.append(f"{system}: the program did not end cleanly ({seen['exit']})")
    # Two ports opened; each open applies the settings, then lowers both lines.
    opens = [i for i, call in enumerate(calls) if call == "IOCTL_SERIAL_SET_BAUD_RATE"]
    lowered = [call for call in calls if call in ("IOCTL_SERIAL_CLR_DTR", "IOCTL_SERIAL_CLR_RTS")]
    raised = [call for call in calls if call in ("IOCTL_SERIAL_SET_DTR", "IOCTL_SERIAL_SET_RTS")]
    first_lowered = min((i for i, call in enumerate(calls) if call in lowered), default=-1)
    lines_ok = (lowered.count("IOCTL_SERIAL_CLR_DTR") == 2 and lowered.count("IOCTL_SERIAL_CLR_RTS") == 2
                and not raised and opens and first_lowered > opens[0])
    print(f"{'ok ' if lines_ok else 'BAD'} Windows, DTR and RTS: lowered after each open "
          f"({len(lowered)} calls), never raised ({len(raised)} calls)")
    if not lines_ok:
        failures.append(f"Windows: DTR and RTS calls {lowered + raised}, not CLR_DTR and CLR_RTS after each open")
    if results["Windows"]["wire"] != results["Linux"]["wire"] or results["Windows"]["log"] != results["Linux"]["log"]:
        failures.append("Windows and Linux differ")
    print("NOTE: no reply from the board is sent here. Under Wine 8.0 received bytes never reach a")
    print("      Qt Serial Port program (Wine never completes the WaitCommEvent that Qt waits on);")
    print("      on Windows that is Qt's ordinary path. The code above QSerialPort is the same on")
    print("      both systems, and receiving is tested on Linux.")
    if failures:
        print("FAILED:\n  " + "\n  ".join(failures))
        return 1
    print("end to end: Windows and Linux alike")
    return 0


if __name__ == "__main__":
    sys.exit(main())
