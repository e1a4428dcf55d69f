#!/usr/bin/env python3
"""The virtual display the window tests start (smoke.start_display) takes
every client, also one that connects just as another leaves.

    display.py

The window tests poll the display with xdotool while the program starts. An
X server that resets when its last client leaves drops the clients that are
still connecting then, and the program, refused its display, aborts; it
happens now and then, more often on a busy machine. Checked twice: a root
window property outlives the client that set it (a reset would clear it),
and clients connecting one after another, while others come and go beside
them, all get in.
"""
import subprocess
import sys
import threading

sys.dont_write_bytecode = True
from smoke import start_display

# Enough tries that a server which resets drops some of them: here about one
# in thirty when it resets.
CONNECTIONS = 300


def client(display, *command):
    return subprocess.run(command, env={"DISPLAY": display, "PATH": "/usr/bin:/bin"},
                          capture_output=True, text=True, timeout=60)


def property_kept(display):
    client(display, "xprop", "-root", "-f", "CORVANTI_MARK", "8s", "-set", "CORVANTI_MARK", "kept")
    shown = client(display, "xprop", "-root", "CORVANTI_MARK").stdout.strip()
    if shown != 'CORVANTI_MARK(STRING) = "kept"':
        return f"a root window property was gone once its client had left: {shown!r}"
    return None


def all_get_in(display):
    stop = threading.Event()

    def come_and_go():
        while not stop.is_set():
            client(display, "xdotool", "getmouselocation")

    beside = threading.Thread(target=come_and_go)
    beside.start()
    refused = []
    try:
        for _ in range(CONNECTIONS):
            result = client(display, "xprop", "-root", "CORVANTI_NONE")
            if result.returncode != 0:
                refused.append(result.stderr.strip())
    finally:
        stop.set()
        beside.join()
    if refused:
        return f"{len(refused)} of {CONNECTIONS} clients were refused, as: {refused[0]!r}"
    return None


def main():
    server, display = start_display()
    failed = False
    try:
        for name, check in (("a property outlives its client", property_kept),
                            ("clients connecting while others leave all get in", all_get_in)):
            failure = check(display)
            if failure:
                print(f"FAIL: {name}: {failure}", file=sys.stderr)
                failed = True
            else:
                print(f"PASS: {name}")
    finally:
        server.kill()
        server.wait()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
