#!/usr/bin/env python3
"""corvanti-send.exe under Wine 10 against boards on pseudo-terminals:

    send.py --program DIR/corvanti-send.exe --modem-lines libcorvanti_modemlines.so

COM1 and COM2 lead to pseudo-terminals through HKLM\\Software\\Wine\\Ports,
as in e2e.py; COM99 has nothing behind it. Each run is checked for its exit
status, its standard output (the entries as the window logs them), the
bytes the board got, byte for byte, the line settings it left (2400 8N1, no
flow control) and Wine's trace of its serial calls (the line set, DTR and
RTS lowered, never raised):
- a sequence from the command line on COM1, the board answering "OK" to
  +A while the program waits, and "done" after -A: both replies printed;
- a sequence from standard input (CRLF lines, a comment) on COM2, --json;
- COM99: "no such port" (exit status 3), nothing sent anywhere.
A port another program holds is not tried: Wine opens a COM port for a
second process while the first holds it unshared (Windows refuses it).
Run it inside tests/windows/sandbox.sh.
"""
import argparse
import json
import os
import select
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e import SERIAL_CALL, Board, check_trace, wine_ports  # noqa: E402

# Exit statuses of corvanti-send (its manual page has the table).
SENT, NO_PORT = 0, 3


class AnsweringBoard(Board):
    """A board that keeps what it receives and answers what it is told to,
    each answer once its cue has arrived."""

    def __init__(self):
        super().__init__()
        self.received = b""
        self.answers = []
        self.running = True
        self.reader = threading.Thread(target=self._serve, daemon=True)
        self.reader.start()

    def expect(self, answers):
        """answers: (cue, reply) pairs, in order."""
        self.received = b""
        self.answers = list(answers)

    def _serve(self):
        while self.running:
            ready, _, _ = select.select([self.master], [], [], 0.02)
            if not ready:
                continue
            try:
                self.received += os.read(self.master, 4096)
            except OSError:
                continue
            while self.answers and self.received.endswith(self.answers[0][0]):
                os.write(self.master, self.answers.pop(0)[1])

    def close(self):
        self.running = False
        self.reader.join(timeout=5)
        super().close()


def run(program, modem_lines, arguments, stdin=None):
    """One corvanti-send.exe: its status, output, own messages, serial
    requests (Wine's trace, WINEDEBUG=+comm, less its polling of the line)
    and time."""
    started = time.monotonic()
    done = subprocess.run(["wine", program, *arguments], env=dict(os.environ, WINEDEBUG="+comm",
                          LD_PRELOAD=modem_lines), input=stdin or b"", capture_output=True, timeout=120)
    errors = done.stderr.decode(errors="replace").splitlines()
    calls = [found.group(1) for line in errors for found in [SERIAL_CALL.search(line)]
             if found and found.group(1) not in ("IOCTL_SERIAL_GET_COMMSTATUS", "IOCTL_SERIAL_GET_MODEMSTATUS")]
    said = [line for line in errors if line.startswith("corvanti-send")]
    return done.returncode, done.stdout, "\n".join(said), calls, time.monotonic() - started


class Checks:
    def __init__(self):
        self.failures = []

    def check(self, what, ok, detail=""):
        print(f"{'ok ' if ok else 'BAD'} {what}" + (f": {detail}" if detail and not ok else ""), flush=True)
        if not ok:
            self.failures.append(what)


def settings_good(board):
    made = board.settings()
    return (made["rate"] == made["input rate"] == 2400 and made["data bits"] == 8 and not made["parity"]
            and made["stop bits"] == 1 and not made["RTS/CTS"] and not made["XON/XOFF"]), made


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True, help="corvanti-send.exe in the program folder")
    parser.add_argument("--modem-lines", required=True, help="the modem-line library, for Wine 10")
    args = parser.parse_args()
    if not os.environ.get("WINEPREFIX") or os.environ.get("CORVANTI_WINE_SANDBOX") != "inside":
        sys.exit("send.py: run me inside tests/windows/sandbox.sh")
    modem_lines = os.path.realpath(args.modem_lines)
    checks = Checks()
    boards = {"COM1": AnsweringBoard(), "COM2": AnsweringBoard()}
    try:
        devices = wine_ports(boards)
        run_program = lambda *a, **k: run(args.program, modem_lines, *a, **k)

        # From the command line: the replies come while it waits, and after
        # the last command, before the quiet gap that ends it.
        com1 = boards["COM1"]
        com1.forget_settings()
        com1.expect([(b"+A", b"OK"), (b"-A", b"done")])
        status, output, said, calls, took = run_program(["--listen", "2s", "COM1", "+A", "wait:1s", "text:aç€", "-A"])
        print(f"    COM1 --listen 2s +A wait:1s text:aç€ -A: {took:.1f} s, Wine's start included")
        checks.check("COM1: exit status 0 (all sent)", status == SENT, f"status {status}: {said}")
        checks.check("COM1: the board got +A, the command line in Windows-1252, -A, byte for byte",
                     com1.received == b"+Aa\xe7\x80-A", f"{com1.received!r}")
        # A console program's text output, as Windows' own: lines end in CRLF.
        wanted = "[>] +A\r\n[<] OK\r\n> aç€\r\n[>] -A\r\n[<] done\r\n"
        checks.check("COM1: printed as the window logs it, both replies included, CRLF line ends",
                     output.decode("utf-8", errors="replace") == wanted, f"{output!r}, not {wanted!r}")
        good, made = settings_good(com1)
        checks.check("COM1: left at 2400 bit/s, 8N1, no flow control", good, f"{made}")
        problems = check_trace(calls, 1)
        checks.check("COM1: Wine's trace: the line set, then DTR and RTS lowered; never raised", not problems,
                     "; ".join(problems))
        if os.path.realpath(os.path.join(devices, "com1")) != com1.path:
            checks.check("Wine's COM1 is the board", False, os.path.realpath(os.path.join(devices, "com1")))

        # From standard input, as a file holds a sequence; JSON for programs.
        com2 = boards["COM2"]
        com2.forget_settings()
        com2.expect([(b"+B", b"ok B")])
        script = "# a pulse on relay B\r\n+B wait:1s -B\r\n@Z\r\n".encode()
        status, output, said, calls, _ = run_program(["--json", "COM2", "-"], stdin=script)
        checks.check("COM2, commands from standard input: exit status 0", status == SENT, f"status {status}: {said}")
        checks.check("COM2: the board got +B-B@Z", com2.received == b"+B-B@Z", f"{com2.received!r}")
        try:
            events = [json.loads(line) for line in output.decode().splitlines()]
        except ValueError:
            events = []
        got = [(e.get("event"), e.get("command") or e.get("hex")) for e in events]
        wanted = [("open", None), ("sent", "+B"), ("wait", "wait:1s"), ("received", b"ok B".hex()),
                  ("sent", "-B"), ("sent", "@Z"), ("close", None), ("end", None)]
        checks.check("COM2: --json, one object a line: open, +B, the pause, the reply's bytes, -B, @Z, close, end",
                     got == wanted, f"{got}")
        times = [e.get("time", -1) for e in events]
        checks.check("COM2: --json: times from the start, in order, the pause in them",
                     times == sorted(times) and len(events) == len(wanted)
                     and events[4]["time"] - events[2]["time"] >= 1.0, f"{times}")
        end = events[-1] if events else {}
        checks.check("COM2: --json's end: status 0, all done", end.get("status") == SENT and end.get("left") == []
                     and end.get("done") == ["+B", "wait:1s", "-B", "@Z"], f"{end}")
        problems = check_trace(calls, 1)
        checks.check("COM2: Wine's trace: DTR and RTS lowered, never raised", not problems, "; ".join(problems))

        # A port that is not there: its status, and nothing sent anywhere.
        # (Wine gives the machine's own serial devices, blanked by the
        # sandbox, the next free numbers: COM99 is surely none of them.)
        for board in boards.values():
            board.expect([])
        status, output, said, calls, _ = run_program(["COM99", "+A"])
        print(f"    COM99 +A: {said}")
        checks.check("COM99 (nothing behind it): exit status 3, no such port, named", status == NO_PORT
                     and "COM99" in said, f"status {status}, output {output!r}, {said!r}")
        checks.check("COM99: nothing printed, nothing on any board, no port set up",
                     not output and not any(b.received for b in boards.values())
                     and "IOCTL_SERIAL_SET_BAUD_RATE" not in calls,
                     f"{output!r}, {[b.received for b in boards.values()]}")

    finally:
        for board in boards.values():
            board.close()
    if checks.failures:
        print("FAILED:\n  " + "\n  ".join(checks.failures))
        return 1
    print("corvanti-send.exe under Wine: sequences sent, replies printed, a missing port refused")
    return 0


if __name__ == "__main__":
    sys.exit(main())
