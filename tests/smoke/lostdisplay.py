#!/usr/bin/env python3
"""The X connection lost with the port open: the real program on a virtual X
display of its own, with a pseudo-terminal as COM1, opens the port on a click;
then the display goes away under it, and the program must end with its lock
file gone and the port free.

    lostdisplay.py LAUNCHER [EMULATOR]

The display goes away each of two ways, each on a display and program of its
own: the X server ends (killed), and the X server cuts the program off
(xdotool windowkill, as xkill does). LAUNCHER is corvanti_pty_launcher; in a
cross build EMULATOR runs it.
"""
import fcntl
import os
import subprocess
import sys
import tty

# The source tree is no place for compiled copies of the shared driver.
sys.dont_write_bytecode = True
from smoke import PATIENCE, Failure, Program, start_display, tool, wait_until

# Serial programs agree on lock files named after the device in this folder
# (/var/lock is the older name of it).
LOCK_FOLDER = "/run/lock" if os.path.isdir("/run/lock") else "/var/lock"


def lock_file(device):
    """/dev/pts/3 is locked by LCK..pts_3."""
    name = device[len("/dev/"):] if device.startswith("/dev/") else device
    return os.path.join(LOCK_FOLDER, "LCK.." + name.replace("/", "_"))


def lock_owner(path):
    try:
        with open(path, "rb") as file:
            return int(file.read().split()[0])
    except (OSError, ValueError, IndexError):
        return None


def server_ends(server, window):
    # Ended, not killed: a killed Xvfb leaves its socket and lock file
    # behind, and the next server may be handed a display nobody serves.
    server.terminate()
    server.wait()


def client_cut_off(server, window):
    if tool("xdotool", "windowkill", window) is None:
        raise Failure("xdotool windowkill failed")


WAYS = [("the X server ends", server_ends), ("the X server cuts the program off", client_cut_off)]


def lose_display(command, way):
    server, display = start_display()
    # For the program and for the tools that look at it and click it.
    os.environ["DISPLAY"] = display
    board, device_side = os.openpty()
    tty.setraw(device_side)
    device = os.ttyname(device_side)
    lock = lock_file(device)
    program = Program(command + ["COM1=" + device, "--report", "btnAbrir1"])
    try:
        window = wait_until("the window", lambda: (tool("xdotool", "search", "--onlyvisible", "--pid",
                                                        str(program.process.pid)) or "").split())[0]
        wait_until("the window drawn",
                   lambda: int(tool("import", "-window", window, "-format", "%k", "info:") or 0) > 16)
        _, _, x, y = program.said("at btnAbrir1 ").split()
        if tool("xdotool", "mousemove", "--window", window, x, y, "click", "1") is None:
            raise Failure("could not click Abrir")
        program.said("log Serial port open...")
        owner = lock_owner(lock)
        if owner != program.process.pid:
            raise Failure(f"with the port open, {lock} names {owner}, not the program ({program.process.pid})")

        way(server, window)
        try:
            status = program.process.wait(PATIENCE)
        except subprocess.TimeoutExpired:
            raise Failure("the program went on without its display")
        if os.path.exists(lock):
            raise Failure(f"the program ended (status {status}) and left {lock} naming {lock_owner(lock)}")
        # Nothing holds the device any more.
        with open(device, "rb", buffering=0) as free:
            try:
                fcntl.flock(free, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except OSError:
                raise Failure("the program ended and the device is still locked")
        return status
    finally:
        if program.process.poll() is None:
            program.process.kill()
            program.process.wait()
        # A lock the program left is stale now; not ours to keep.
        if lock_owner(lock) == program.process.pid:
            os.remove(lock)
        os.close(board)
        os.close(device_side)
        if server.poll() is None:
            server.kill()
            server.wait()


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    command = sys.argv[2:] + sys.argv[1:2]
    failed = False
    for name, way in WAYS:
        try:
            status = lose_display(command, way)
            print(f"PASS: {name}: the program ended (status {status}) and removed its lock file")
        except Failure as failure:
            print(f"FAIL: {name}: {failure}", file=sys.stderr)
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
