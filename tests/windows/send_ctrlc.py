#!/usr/bin/env python3
"""Ctrl-C typed at corvanti-send.exe under Wine 10, during a pause:

    send_ctrlc.py --program DIR/corvanti-send.exe --modem-lines libcorvanti_modemlines.so

The program runs as a terminal's job does: a session of its own whose
controlling terminal is a pseudo-terminal (its standard input; the output
goes to pipes, to be read as written). COM1 leads to a board on another
pseudo-terminal, as in e2e.py. The sequence is "+A wait:10s -A"; once +A has
reached the board, Ctrl-C is typed on the terminal. Wine hands it to the
program as the console's CTRL_C_EVENT, as Windows does. It must end in the
pause: exit status 130 (128 + SIGINT), +A printed and on the board, -A
neither, its message naming the commands done and not sent, and DTR and RTS
never raised in Wine's trace of its serial calls. Ctrl-Break is not tried:
Wine 10 ends a program at once on it, handler or not.
Run it inside tests/windows/sandbox.sh.
"""
import argparse
import fcntl
import os
import pty
import select
import subprocess
import sys
import termios
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e import SERIAL_CALL, Board, check_trace, wine_ports  # noqa: E402

ENDED_BY_SIGINT = 128 + 2


def read_lines(stream, into):
    for line in stream:
        into.append(line)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True, help="corvanti-send.exe")
    parser.add_argument("--modem-lines", required=True, help="the modem-line library, for Wine 10")
    args = parser.parse_args()
    if not os.environ.get("WINEPREFIX") or os.environ.get("CORVANTI_WINE_SANDBOX") != "inside":
        sys.exit("send_ctrlc.py: run me inside tests/windows/sandbox.sh")
    failures = []

    def check(what, ok, detail=""):
        print(f"{'ok ' if ok else 'BAD'} {what}" + (f": {detail}" if detail and not ok else ""), flush=True)
        if not ok:
            failures.append(what)

    board = Board()
    terminal, terminal_slave = pty.openpty()
    try:
        wine_ports({"COM1": board})

        def as_a_job():
            # A session of its own, the pseudo-terminal its controlling
            # terminal: Ctrl-C typed there reaches it as it would a shell's job.
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        env = dict(os.environ, WINEDEBUG="+comm", LD_PRELOAD=os.path.realpath(args.modem_lines))
        started = time.monotonic()
        program = subprocess.Popen(["wine", args.program, "COM1", "+A", "wait:10s", "-A"], env=env,
                                   stdin=terminal_slave, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   preexec_fn=as_a_job)
        os.close(terminal_slave)
        terminal_slave = None
        output, errors = [], []
        readers = [threading.Thread(target=read_lines, args=(stream, into), daemon=True)
                   for stream, into in ((program.stdout, output), (program.stderr, errors))]
        for reader in readers:
            reader.start()

        # Whatever Wine's console writes to the terminal is read away.
        def drain_terminal():
            while True:
                ready, _, _ = select.select([terminal], [], [], 0.2)
                if ready:
                    try:
                        if not os.read(terminal, 4096):
                            return
                    except OSError:
                        return
                elif program.poll() is not None:
                    return
        threading.Thread(target=drain_terminal, daemon=True).start()

        received = board.drain(first_wait=90, quiet=0.5)
        check("+A reached the board", received == b"+A", f"{received!r}")
        typed = time.monotonic()
        os.write(terminal, b"\x03")
        try:
            status = program.wait(timeout=60)
        except subprocess.TimeoutExpired:
            program.kill()
            status = program.wait()
        ended = time.monotonic()
        for reader in readers:
            reader.join(timeout=30)
        print(f"    +A after {typed - started:.1f} s (Wine's start included), ended {ended - typed:.1f} s after Ctrl-C")
        said = [line.decode(errors="replace").rstrip() for line in errors if line.startswith(b"corvanti-send")]
        calls = [found.group(1) for line in errors for found in [SERIAL_CALL.search(line.decode(errors="replace"))]
                 if found and found.group(1) not in ("IOCTL_SERIAL_GET_COMMSTATUS", "IOCTL_SERIAL_GET_MODEMSTATUS")]
        for line in said:
            print(f"    {line}")

        check("exit status 130 (ended by SIGINT)", status == ENDED_BY_SIGINT, f"status {status}")
        later = board.drain(first_wait=1, quiet=0.5)
        check("nothing more on the board: no -A", not later, f"{later!r}")
        printed = b"".join(output).decode(errors="replace")
        check("+A printed, -A not", printed == "[>] +A\r\n", f"{printed!r}")
        message = " ".join(said)
        check("its message: ended by Ctrl-C, +A done, -A not sent",
              "ended by Ctrl-C (SIGINT)" in message and "done: +A;" in message
              and message.rstrip().endswith("-A") and "not sent:" in message, message)
        problems = check_trace(calls, 1)
        check("Wine's trace: the line set, DTR and RTS lowered; never raised", not problems, "; ".join(problems))
    finally:
        board.close()
        os.close(terminal)
        if terminal_slave is not None:
            os.close(terminal_slave)
    if failures:
        print("FAILED:\n  " + "\n  ".join(failures))
        return 1
    print("corvanti-send.exe under Wine: Ctrl-C in a pause ended it after +A, with exit status 130")
    return 0


if __name__ == "__main__":
    sys.exit(main())
