#!/usr/bin/python3
"""The real program read and driven through AT-SPI, as a screen reader does.

    atspi_check.py LAUNCHER

starts a virtual display and a private D-Bus session of its own, with the
AT-SPI bus and registry on it, and runs the program there through LAUNCHER
(corvanti_pty_launcher) with a pseudo-terminal as COM1. It fails when
AT-SPI does not come up, when an object that takes the focus has no name,
when the toggle action of "Estado Relé A" does not put "+A" on the line, or
when a reply does not reach AT-SPI as a text insertion at the end of the log.
Everything it starts is ended before it returns.
"""

import os
import signal
import subprocess
import sys
import time

DEADLINE_S = 150  # below the test's own timeout, so that cleaning up always runs


def fail(message):
    print("FAIL: " + message, flush=True)
    sys.exit(1)


# ---- the outer part: display, session bus, cleaning up ----

def session_processes(sid):
    """Processes still in session `sid`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            # Bytes: a process names itself as it likes, not always in UTF-8.
            with open("/proc/%s/stat" % entry, "rb") as stat:
                fields = stat.read().rsplit(b")", 1)[1].split()
        except OSError:
            continue
        # After the command: state, ppid, pgrp, session.
        if int(fields[3]) == sid and fields[0] != b"Z":
            found.append(int(entry))
    return found


def end_session(sid, grace_s=5.0):
    """Ends every process of session `sid`: politely first, then not."""
    for sig in (signal.SIGTERM, signal.SIGKILL):
        for pid in session_processes(sid):
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
        waited = time.monotonic() + grace_s
        while session_processes(sid) and time.monotonic() < waited:
            time.sleep(0.1)
        if not session_processes(sid):
            return
    fail("processes left behind: %s" % session_processes(sid))


def outer(launcher):
    read_end, write_end = os.pipe()
    # -noreset: a server that resets when its last client leaves drops the
    # clients still connecting.
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
         "-noreset"],
        pass_fds=[write_end], start_new_session=True,
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    inner = None
    try:
        display = b""
        with os.fdopen(read_end, "rb") as numbers:
            display = numbers.readline().strip()
        if not display:
            fail("Xvfb did not start")
        env = dict(os.environ, DISPLAY=":" + display.decode())
        # A session bus of its own, which D-Bus activation fills with the
        # AT-SPI bus launcher and, on that bus, the registry.
        inner = subprocess.Popen(
            ["dbus-run-session", "--", sys.executable, os.path.abspath(__file__), "--inner", launcher],
            env=env, start_new_session=True)
        try:
            rc = inner.wait(timeout=DEADLINE_S)
        except subprocess.TimeoutExpired:
            print("FAIL: no result within %d s" % DEADLINE_S, flush=True)
            rc = 1
    finally:
        if inner is not None:
            end_session(inner.pid)
        end_session(xvfb.pid)
        xvfb.wait()
    return rc


# ---- the inner part, on the private session bus ----

def wait_for(what, condition, timeout_s=20.0):
    deadline = time.monotonic() + timeout_s
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            fail("timed out waiting for " + what)
        time.sleep(0.05)


def start_atspi():
    """Starts the AT-SPI bus and its registry; fails when either cannot."""
    from gi.repository import Gio, GLib
    try:
        bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        address = bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                None, GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, 20000, None)
    except GLib.Error as error:
        fail("the AT-SPI bus does not start: " + error.message)
    if not address.unpack()[0]:
        fail("the AT-SPI bus has no address")
    import pyatspi
    try:
        pyatspi.Registry.getDesktop(0).childCount
    except Exception as error:  # the registry reports its failures in many types
        fail("the AT-SPI registry does not answer: %s" % error)
    return pyatspi


def find_application(pyatspi, pid):
    def lookup():
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.get_process_id() == pid:
                return app
        return None
    return wait_for("the program on the AT-SPI bus", lookup)


def walk(node):
    yield node
    for child in node:
        if child is not None:
            yield from walk(child)


def describe(node):
    return "%s %r" % (node.getRoleName(), node.name)


def find(nodes, role, name):
    for node in nodes:
        if node.getRole() == role and node.name == name:
            return node
    fail("no %s named %r" % (role, name))


def do_action(node, action):
    actions = node.queryAction()
    names = [actions.getName(i) for i in range(actions.nActions)]
    if action not in names:
        fail("%s has no action %r, only %s" % (describe(node), action, names))
    actions.doAction(names.index(action))


def labelled_by(pyatspi, node):
    return [relation.getTarget(i).name
            for relation in node.getRelationSet()
            if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY
            for i in range(relation.getNTargets())]


class Board:
    """The board's side of the pseudo-terminal."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        os.set_blocking(self.master, False)
        self.device = os.ttyname(self.slave)

    def received(self):
        try:
            return os.read(self.master, 4096)
        except (BlockingIOError, OSError):
            return b""

    def read_until_quiet(self, quiet_s=0.3, first_s=10.0):
        got = b""
        deadline = time.monotonic() + first_s
        last = None
        while True:
            more = self.received()
            now = time.monotonic()
            if more:
                got += more
                last = now
            elif last is not None and now - last > quiet_s:
                return got
            elif last is None and now > deadline:
                return got
            time.sleep(0.02)


def inner(launcher):
    pyatspi = start_atspi()
    board = Board()
    env = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    program = subprocess.Popen([launcher, "COM1=" + board.device], env=env)
    try:
        check(pyatspi, program, board)
    finally:
        program.terminate()
        try:
            program.wait(timeout=10)
        except subprocess.TimeoutExpired:
            program.kill()
            program.wait()
    print("PASS", flush=True)
    return 0


def check(pyatspi, program, board):
    app = find_application(pyatspi, program.pid)
    frame = wait_for("the window", lambda: next(
        (child for child in app if child is not None and child.getRole() == pyatspi.ROLE_FRAME), None))
    if not frame.name.startswith("Corvanti p/ Placa 19 Saídas à Relés"):
        fail("the window reads as %s" % describe(frame))

    # Every object that takes the focus says what it is.
    nodes = list(walk(frame))
    focusable = [node for node in nodes if node.getState().contains(pyatspi.STATE_FOCUSABLE)]
    unnamed = [describe(node) for node in focusable if not node.name.strip()]
    if unnamed:
        fail("focusable objects without a name: " + "; ".join(unnamed))
    if len(focusable) < 38 + 6 + 4:
        fail("only %d focusable objects: the walk missed some" % len(focusable))
    print("%d objects, %d focusable, all named" % (len(nodes), len(focusable)), flush=True)

    for name, label in (("Porta Serial", "Porta Serial:"), ("Taxa de dados", "Taxa de dados:")):
        lists = [node for node in nodes if node.getRole() == pyatspi.ROLE_COMBO_BOX and labelled_by(pyatspi, node) == [label]]
        if len(lists) != 1:
            fail("no list labelled by %r" % label)
    line = find(nodes, pyatspi.ROLE_TEXT, "Linha de comando")
    if labelled_by(pyatspi, line) != ["Linha de comando:"]:
        fail("the command line is labelled by %s" % labelled_by(pyatspi, line))
    log = find(nodes, pyatspi.ROLE_TEXT, "Registro de tráfego")
    if "enviado" not in log.description:
        fail("the log's description is %r" % log.description)

    # Open the port, then toggle relay A as switch access or a screen reader would.
    do_action(find(nodes, pyatspi.ROLE_PUSH_BUTTON, "Abrir"), "Press")
    log_text = log.queryText()
    wait_for("the port to open", lambda: "Serial port open..." in log_text.getText(0, -1))

    inserted = []

    def on_insert(event):
        if event.source == log:
            inserted.append((event.detail1, event.any_data))

    pyatspi.Registry.registerEventListener(on_insert, "object:text-changed:insert")
    try:
        box = find(nodes, pyatspi.ROLE_CHECK_BOX, "Estado Relé A")
        do_action(box, "Toggle")
        got = board.read_until_quiet()
        if got != b"+A":
            fail("the toggle action put %r on the line, not b'+A'" % got)
        if not box.getState().contains(pyatspi.STATE_CHECKED):
            fail("the box does not show the relay on")
        wait_for("the log entry", lambda: log_text.getText(0, -1).endswith("[>] +A"))

        # A reply reaches AT-SPI as text inserted at the end of the log.
        end = log_text.characterCount
        board_reply = b"ok"
        os.write(board.master, board_reply)
        pump_events(pyatspi, lambda: any("[<] ok" in text for _, text in inserted))
    finally:
        pyatspi.Registry.deregisterEventListener(on_insert, "object:text-changed:insert")
    matches = [(offset, text) for offset, text in inserted if "[<] ok" in text]
    if not matches:
        fail("no text insertion for the reply; insertions: %r" % inserted)
    offset, text = matches[0]
    if offset != end or text.replace("\u2029", "\n") != "\n[<] ok":
        fail("the reply was inserted as %r at %d, not at the end (%d)" % (text, offset, end))
    if log_text.getText(0, -1).count("[<] ok") != 1:
        fail("the log shows the reply %d times" % log_text.getText(0, -1).count("[<] ok"))
    print("toggle sent +A; the reply was one insertion at the end of the log", flush=True)


def pump_events(pyatspi, done, timeout_s=20.0):
    """Runs the event loop until `done()` or the time is up."""
    from gi.repository import GLib
    deadline = time.monotonic() + timeout_s

    def poll():
        if done() or time.monotonic() > deadline:
            pyatspi.Registry.stop()
            return False
        return True

    GLib.timeout_add(50, poll)
    pyatspi.Registry.start()


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--inner":
        sys.exit(inner(sys.argv[2]))
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(outer(sys.argv[1]))
