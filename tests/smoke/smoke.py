#!/usr/bin/env python3
"""The window as a user meets it: the real program on a virtual X display,
clicked from outside, with a pseudo-terminal as the board.

    smoke.py LAUNCHER [EMULATOR]

LAUNCHER is corvanti_pty_launcher; in a cross build EMULATOR runs it
(qemu-user), so this checks the packaged program's window on the target's
libraries, not just its code. This driver itself runs on the build machine.
"""
import os
import select
import subprocess
import sys
import threading
import time
import tty

# Emulated, everything is an order of magnitude slower and the machine may be
# busy: the waits are for things to happen at all, not for how fast.
PATIENCE = 120.0


class Failure(Exception):
    pass


def wait_until(what, check, program=None):
    """check()'s first true answer; given the program, no longer than it runs."""
    deadline = time.monotonic() + PATIENCE
    while time.monotonic() < deadline:
        found = check()
        if found:
            return found
        if program is not None and program.process.poll() is not None:
            raise Failure(f"the program ended with status {program.process.returncode} before {what};"
                          f" it said {program.lines}")
        time.sleep(0.1)
    raise Failure(f"gave up waiting for {what}")


def start_display():
    """Xvfb on a display it picks itself, told once it takes clients, so
    runs side by side never race for one. Without -noreset the server resets
    each time its last client leaves, and drops the clients still
    connecting: the program starting while a poll of xdotool ends would be
    refused its display."""
    ready, told = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(told), "-screen", "0", "1024x768x24",
                               "-nolisten", "tcp", "-noreset"], pass_fds=(told,))
    os.close(told)
    number = b""
    while select.select([ready], [], [], PATIENCE)[0]:
        c = os.read(ready, 1)
        if c in (b"", b"\n"):
            break
        number += c
    os.close(ready)
    if not number:
        server.kill()
        raise Failure("Xvfb did not start")
    return server, ":" + number.decode()


class Program:
    """The launcher, and the lines it says: "at CONTROL X Y", "log ENTRY"."""

    def __init__(self, command):
        environment = dict(os.environ, QT_QPA_PLATFORM="xcb")
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, env=environment, text=True)
        self.lines = []
        self.changed = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            with self.changed:
                self.lines.append(line.rstrip("\n"))
                self.changed.notify_all()
        with self.changed:
            self.changed.notify_all()

    def said(self, prefix):
        """The first line starting with `prefix`, once the program says it."""
        def found():
            return next((line for line in self.lines if line.startswith(prefix)), None)
        with self.changed:
            self.changed.wait_for(lambda: found() or self.process.poll() is not None, PATIENCE)
            line = found()
        if line is None:
            raise Failure(f"the program never said {prefix!r}; it said {self.lines}")
        return line


def tool(*command):
    """A helper's output; None when it fails."""
    result = subprocess.run(command, capture_output=True, text=True, timeout=PATIENCE)
    return result.stdout if result.returncode == 0 else None


def board_reads(board, count):
    received = b""
    deadline = time.monotonic() + PATIENCE
    while len(received) < count and select.select([board], [], [], deadline - time.monotonic())[0]:
        received += os.read(board, count - len(received))
    return received


def smoke(command):
    board, device_side = os.openpty()
    tty.setraw(device_side)
    program = Program(command + ["COM1=" + os.ttyname(device_side), "--report", "btnAbrir1", "CheckBox1"])
    try:
        # The program's own window is mapped: found by the process that drew it.
        window = wait_until("the window", lambda: (tool("xdotool", "search", "--onlyvisible", "--pid",
                                                        str(program.process.pid)) or "").split(),
                            program)[0]
        # It is drawn: its controls, texts and log make many colours; a
        # window that failed to paint has one or two.
        wait_until("the window drawn",
                   lambda: int(tool("import", "-window", window, "-format", "%k", "info:") or 0) > 16,
                   program)

        def click(control):
            _, _, x, y = program.said(f"at {control} ").split()
            if tool("xdotool", "mousemove", "--window", window, x, y, "click", "1") is None:
                raise Failure(f"could not click {control}")

        click("btnAbrir1")
        program.said("log Serial port open...")
        click("CheckBox1")
        sent = board_reads(board, 2)
        if sent != b"+A":
            raise Failure(f"the board got {sent!r} for the click on Estado Relé A, not b'+A'")
        program.said("log [>] +A")
        os.write(board, b"OK")
        logged = program.said("log [<] ")
        if logged != "log [<] OK":
            raise Failure(f"the reply was logged as {logged!r}")

        # Asked to end, it closes the port and leaves cleanly.
        program.process.terminate()
        status = program.process.wait(PATIENCE)
        if status != 0:
            raise Failure(f"the program ended with status {status}")
    finally:
        if program.process.poll() is None:
            program.process.kill()
            program.process.wait()
        os.close(board)
        os.close(device_side)


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    command = sys.argv[2:] + sys.argv[1:2]
    server, display = start_display()
    # For the program and for the tools that look at it and click it.
    os.environ["DISPLAY"] = display
    try:
        smoke(command)
    except (Failure, subprocess.TimeoutExpired) as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        return 1
    finally:
        server.kill()
        server.wait()
    print("PASS: the window mapped and drew, a click reached the board, the reply was logged")
    return 0


if __name__ == "__main__":
    sys.exit(main())
