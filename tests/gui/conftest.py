"""Wine on a virtual display for the GUI tests, and the helpers that drive the
progress window (zrk_gui_window_host.exe) and look at it from outside
(zrk_gui_window_probe.exe).

Runs either inside an existing session (scripts/test.sh: DISPLAY and
WINEPREFIX already set, prefix started) or on its own: then it starts its own
Xvfb display and Wine prefix and stops both at the end.
"""

import json
import os
import queue
import shutil
import subprocess
import tempfile
import threading
import time
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
BIN = Path(os.environ.get("ZRK_WINDOWS_BIN", ROOT / "build" / "windows" / "bin"))
HOST = BIN / "zrk_gui_window_host.exe"
PROBE = BIN / "zrk_gui_window_probe.exe"
SHOTS = Path(os.environ.get("ZRK_GUI_SCREENSHOTS", ROOT / "build" / "windows" / "gui-screenshots"))

WINE_VARS = ("WINEPREFIX", "WINEDEBUG", "WINEDLLOVERRIDES", "WINEARCH", "TMPDIR")


class Wine:
    def __init__(self, env):
        self.env = env

    def run(self, *args, timeout=60, check=True):
        return subprocess.run(["wine", *map(str, args)], env=self.env, timeout=timeout,
                              check=check, capture_output=True, text=True)

    def probe(self, action, *args, check=True):
        return self.run(PROBE, action, *args, check=check)

    def state(self):
        return json.loads(self.probe("state").stdout)

    def wait_state(self, predicate, timeout=10.0, what="the window state"):
        """Polls the probe until predicate(state) holds; returns that state."""
        deadline = time.monotonic() + timeout
        state = None
        while time.monotonic() < deadline:
            state = self.state()
            if predicate(state):
                return state
            time.sleep(0.1)
        raise AssertionError(f"timed out waiting for {what}; last state: {state}")

    def set_dpi(self, dpi):
        self.run("reg", "add", r"HKCU\Control Panel\Desktop", "/v", "LogPixels",
                 "/t", "REG_DWORD", "/d", str(dpi), "/f")

    def screenshot(self, name):
        SHOTS.mkdir(parents=True, exist_ok=True)
        path = SHOTS / f"{name}.png"
        subprocess.run(["import", "-window", "root", str(path)], env=self.env, check=True,
                       timeout=30)
        return path

    def xdotool(self, *args, check=True):
        return subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True,
                              timeout=30, check=check)

    def visible_x_windows(self, title):
        out = self.xdotool("search", "--onlyvisible", "--name", f"^{title}$", check=False)
        return out.stdout.split()


def start_display():
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        number = pipe.readline().strip()
    if not number:
        xvfb.kill()
        raise RuntimeError("Xvfb did not start")
    return xvfb, f":{number}"


@pytest.fixture(scope="session")
def wine():
    if not HOST.exists() or not PROBE.exists():
        pytest.fail(f"build the windows preset first: {HOST.name} / {PROBE.name} missing in {BIN}")
    own = not (os.environ.get("DISPLAY") and os.environ.get("WINEPREFIX"))
    env = dict(os.environ)
    xvfb = None
    run_dir = None
    if own:
        xvfb, env["DISPLAY"] = start_display()
        run_dir = tempfile.mkdtemp(prefix="zrk-gui-")
        subprocess.run(["bash", "-c", 'source scripts/wine-env.sh && zrk_wine_start "$1"', "_",
                        run_dir], cwd=ROOT, env=env, check=True, timeout=180)
        # The same values wine-env.sh exported inside its shell.
        env.update(WINEPREFIX=f"{run_dir}/prefix", TMPDIR=f"{run_dir}/tmp", WINEDEBUG="-all",
                   WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d", WINEARCH="win64")
    session = Wine(env)
    # Without one window open Wine's desktop process exits when idle, and the
    # next window then takes seconds to appear.
    keeper = subprocess.Popen(["wine", str(PROBE), "keepalive"], env=env, stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    keeper.stdout.readline()
    try:
        yield session
    finally:
        keeper.stdin.close()
        try:
            keeper.wait(timeout=20)
        except subprocess.TimeoutExpired:
            keeper.kill()
            keeper.wait()
        if own:
            subprocess.run(["bash", "-c", "wineserver -k; wineserver -w"], env=env, timeout=60)
            xvfb.terminate()
            xvfb.wait(timeout=20)
            shutil.rmtree(run_dir, ignore_errors=True)


class Host:
    """One run of the window with the scripted worker (see window_host.cpp)."""

    def __init__(self, wine, *options):
        self.wine = wine
        self.proc = subprocess.Popen(["wine", str(HOST), *options], env=wine.env,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                     bufsize=1)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.put(line.rstrip("\r\n"))
        self.lines.put(None)

    def post(self, *fields):
        """Sends one command without waiting for its reply."""
        self.proc.stdin.write("\t".join(map(str, fields)) + "\n")
        self.proc.stdin.flush()

    def reply(self, timeout=20.0):
        try:
            line = self.lines.get(timeout=timeout)
        except queue.Empty:
            raise AssertionError("the scripted worker did not answer in time") from None
        assert line is not None, "the window host ended early"
        return line

    def send(self, *fields):
        self.post(*fields)
        return self.reply()

    def cancel_flag(self):
        return self.send("cancel?") == "cancel\t1"

    def finish(self, code=0):
        """Lets the worker return code; returns (process exit code, final line)."""
        self.post("exit", code)
        last = self.reply()
        return self.proc.wait(timeout=20), last

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


@pytest.fixture
def host(wine):
    """Starts a window host; host(*options). Every host is killed at the end."""
    started = []

    def start(*options):
        h = Host(wine, *options)
        started.append(h)
        return h

    yield start
    for h in started:
        h.kill()
