#!/usr/bin/python3
"""The voltmeter readout as a real assistive-technology client reads it.

Runs the program on an X server of its own (Xvfb) with the accessibility bridge on, against the
simulator, inside a private session bus with the AT-SPI bus; then reads the desktop's accessible
tree over AT-SPI (pyatspi), finds the program and its readout named "Voltmeter result", and checks
that the spoken value follows the simulator's voltmeter when it changes; then switches the supply
on through its box's action into a near short and waits for the over-current alert.

Usage: atspi_readout.py WRENBOX WRENBOX_SIM
Exit 0: passed; 1: failed; 77: a tool this needs is not installed (skipped).
"""

import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

INNER = "WRENBOX_ATSPI_INNER"
SKIP = 77


def log(*args):
    print(*args, flush=True)


def outer(program, simulator):
    for tool in ("Xvfb", "dbus-run-session", "timeout"):
        if not shutil.which(tool):
            log(f"SKIP: {tool} is not installed (scripts/setup.sh)")
            return SKIP
    try:
        import pyatspi  # noqa: F401
    except ImportError:
        log("SKIP: python3-pyatspi is not installed (scripts/setup.sh)")
        return SKIP
    env = dict(os.environ)
    env[INNER] = "1"
    # A session bus of our own; everything ends within a minute and a half rather than hanging.
    command = ["timeout", "--kill-after=5", "90", "dbus-run-session", "--",
               sys.executable, os.path.abspath(__file__), program, simulator]
    return subprocess.call(command, env=env)


class Processes:
    """Every process started, ended in reverse order however the test ends."""

    def __init__(self):
        self.started = []

    def start(self, command, **kwargs):
        process = subprocess.Popen(command, start_new_session=True, **kwargs)
        self.started.append(process)
        return process

    def end_all(self):
        for process in reversed(self.started):
            if process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for process in reversed(self.started):
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(process.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                process.wait()
        self.started.clear()


def start_xvfb(processes):
    """Xvfb picks a free display itself and writes its number to the pipe."""
    read_end, write_end = os.pipe()
    processes.start(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                    pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    deadline = time.monotonic() + 20
    while not number.endswith(b"\n") and time.monotonic() < deadline:
        ready, _, _ = select.select([read_end], [], [], 1)
        if ready:
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            number += chunk
    os.close(read_end)
    if not number.strip():
        raise RuntimeError("Xvfb did not tell its display")
    return ":" + number.decode().strip()


def accessibility_bus_address():
    """The accessibility bus's address once its launcher answers on the session bus (no
    activation: that would start a second launcher)."""
    from gi.repository import Gio
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    reply = bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None, None,
                          Gio.DBusCallFlags.NO_AUTO_START, 1000, None)
    return reply.unpack()[0]


def wait_for(what, predicate, seconds):
    deadline = time.monotonic() + seconds
    last = None
    while time.monotonic() < deadline:
        try:
            result = predicate()
        except Exception as error:  # the tree changes under us while the program starts
            last = error
            result = None
        if result:
            return result
        time.sleep(0.2)
    raise RuntimeError(f"timed out waiting for {what}" + (f" (last error: {last})" if last else ""))


def inner(program, simulator):
    processes = Processes()

    def on_signal(number, _frame):
        processes.end_all()
        sys.exit(128 + number)

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    # The outer timeout ends the session bus, which may leave this process behind: its own limit.
    signal.signal(signal.SIGALRM, on_signal)
    signal.alarm(85)
    home = tempfile.mkdtemp(prefix="wrenbox-atspi-")
    try:
        return run(program, simulator, processes, home)
    finally:
        processes.end_all()
        shutil.rmtree(home, ignore_errors=True)


def run(program, simulator, processes, home):
    display = start_xvfb(processes)
    log("X display", display)

    # The accessibility bus, announced on the session bus as org.a11y.Bus.
    launcher = "/usr/libexec/at-spi-bus-launcher"
    if os.path.exists(launcher):
        processes.start([launcher, "--launch-immediately"], env=dict(os.environ, DISPLAY=display),
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # The program asks for the bus once, at start: on a loaded machine the launcher may not
        # have taken its name yet, and the program would then stay off the desktop for good.
        wait_for("the accessibility bus", accessibility_bus_address, 20)

    sim = processes.start([simulator, "--voltmeter", "3.3"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, text=True, bufsize=1)
    first = sim.stdout.readline().strip()
    if not first.startswith("PORT "):
        raise RuntimeError(f"the simulator said {first!r} instead of its port")
    port = first[len("PORT "):]
    log("simulator at", port)

    runtime = os.path.join(home, "runtime")
    os.makedirs(runtime, mode=0o700)
    env = dict(os.environ)
    env.update({
        "DISPLAY": display,
        "QT_QPA_PLATFORM": "xcb",
        "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
        "WRENBOX_TESTING_SKIP_AGREEMENT": "1",
        "HOME": home,
        "XDG_DATA_HOME": os.path.join(home, "data"),
        "XDG_CONFIG_HOME": os.path.join(home, "config"),
        "XDG_CACHE_HOME": os.path.join(home, "cache"),
        "XDG_RUNTIME_DIR": runtime,
        "DBUS_SYSTEM_BUS_ADDRESS": "unix:path=/nonexistent/wrenbox-test-system-bus",
        "LC_ALL": "C.UTF-8",
    })
    program_output = open(os.path.join(home, "program.txt"), "w")
    processes.start([program, "--port", port], env=env, stdout=program_output, stderr=subprocess.STDOUT)

    os.environ["DISPLAY"] = display
    import pyatspi

    def application():
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name.lower().startswith("wrenbox"):
                return app
        return None

    try:
        app = wait_for("the program on the AT-SPI desktop", application, 45)
    except RuntimeError:
        program_output.flush()
        with open(os.path.join(home, "program.txt")) as said:
            log("the program said:", said.read()[-2000:])
        raise
    log("application", repr(app.name))

    def readout():
        return pyatspi.findDescendant(app, lambda node: node is not None and node.name == "Voltmeter result")

    node = wait_for("the readout named 'Voltmeter result'", readout, 20)
    log("readout role", node.getRoleName())

    def spoken():
        return node.description

    wait_for("'3.300 volts' from the readout", lambda: spoken() == "3.300 volts", 15)
    log("read:", node.name + ",", spoken())

    # The simulator's voltmeter changes; the reader hears the new value.
    sim.stdin.write("voltmeter 1.25\n")
    sim.stdin.flush()
    wait_for("'1.250 volts' after the change", lambda: spoken() == "1.250 volts", 15)
    log("read:", node.name + ",", spoken())

    # An over current: the client switches the supply on through the box's action, with the
    # simulated output nearly shorted; the warning must reach it as an alert that shows.
    from gi.repository import GLib
    alerts = []

    def on_showing(event):
        try:
            if event.detail1 == 1 and event.source is not None and event.source.getRole() == pyatspi.ROLE_ALERT:
                alerts.append(event.source.name)
        except Exception:  # the source may be gone already
            pass

    pyatspi.Registry.registerEventListener(on_showing, "object:state-changed:showing")
    box = wait_for("the box named 'Power supply output on'", lambda: pyatspi.findDescendant(
        app, lambda n: n is not None and n.name == "Power supply output on"), 10)
    sim.stdin.write("load 0.1\n")
    sim.stdin.flush()
    action = box.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    log("box actions:", names)
    action.doAction(names.index("Toggle") if "Toggle" in names else 0)
    context = GLib.MainContext.default()
    deadline = time.monotonic() + 15
    while not any("over current" in name.lower() for name in alerts) and time.monotonic() < deadline:
        context.iteration(False)
        time.sleep(0.02)
    pyatspi.Registry.deregisterEventListener(on_showing, "object:state-changed:showing")
    if not any("over current" in name.lower() for name in alerts):
        raise RuntimeError(f"no alert about the over current reached the client (alerts: {alerts})")
    log("alert:", [name for name in alerts if "over current" in name.lower()][0])
    return 0


def main():
    if len(sys.argv) != 3:
        log(__doc__)
        return 2
    program, simulator = sys.argv[1], sys.argv[2]
    if os.environ.get(INNER) != "1":
        return outer(program, simulator)
    try:
        return inner(program, simulator)
    except RuntimeError as error:
        log("FAIL:", error)
        return 1


if __name__ == "__main__":
    sys.exit(main())
