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
import select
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


# How long a wait for the window goes on before it fails. Generous: a loaded
# machine (two cores, CI beside other jobs) starts a Wine program in seconds,
# not tenths; a wait that is met returns at once.
WAIT_S = 60.0


def _text(data):
    if data is None:
        return ""
    return data.decode(errors="replace") if isinstance(data, bytes) else data


class Call:
    """What one run of a Wine program gave: exit code (None when it was killed
    at its time limit), stdout and stderr."""

    def __init__(self, code, out, err):
        self.code, self.out, self.err = code, out, err

    @property
    def started(self):
        """False for a run that Wine never started: it failed and printed
        nothing. Seen now and then on a loaded machine (exit code 1, no output);
        the helper programs of these tests always print a line when they run."""
        return self.code == 0 or bool(self.out.strip() or self.err.strip())

    def __str__(self):
        code = "killed at its time limit" if self.code is None else f"exit code {self.code}"
        return f"{code}, stdout {self.out.strip()!r}, stderr {self.err.strip()!r}"


class Wine:
    def __init__(self, env):
        self.env = env

    def call(self, *args, timeout=60):
        """One run of a Wine program, never raising: a Call."""
        try:
            proc = subprocess.run(["wine", *map(str, args)], env=self.env, timeout=timeout,
                                  capture_output=True, text=True)
            return Call(proc.returncode, proc.stdout, proc.stderr)
        except subprocess.TimeoutExpired as e:
            return Call(None, _text(e.stdout), _text(e.stderr))

    def run(self, *args, what=None, deadline=WAIT_S):
        """Runs a Wine program until it has really run (a start that Wine fails
        is tried again until the deadline) and returns its Call; fails the
        test when it never ran or ended with an error."""
        end = time.monotonic() + deadline
        tries = 0
        while True:
            tries += 1
            call = self.call(*args, timeout=max(end - time.monotonic(), 10))
            if call.started or time.monotonic() >= end:
                break
            time.sleep(0.2)
        if call.code != 0:
            raise AssertionError(f"{what or args}: {call}" + (
                "" if call.started else f" (Wine did not start it in {tries} tries)"))
        return call

    def probe(self, action, *args):
        """One action of the probe (click, close, press ID); its reply "ok"."""
        return self.run(PROBE, action, *args, what=f"probe {action}").out.strip()

    def state(self):
        """The state as the probe sees it now (the first real answer)."""
        return self.wait_state(lambda state: True, what="an answer of the probe")

    def wait_state(self, predicate, timeout=WAIT_S, what="the window state"):
        """Polls the probe until predicate(state) holds; returns that state. A
        probe run that failed or printed no state is "not yet", like a state
        that does not hold yet; when the time runs out, the failure says the
        last state and, if any run gave none, the last such run."""
        end = time.monotonic() + timeout
        state = None
        no_state, last_bad = 0, None
        while True:
            call = self.call(PROBE, "state", timeout=max(end - time.monotonic(), 10))
            answer = None
            if call.code == 0:
                try:
                    answer = json.loads(call.out)
                except ValueError:
                    pass
            if answer is None:
                no_state, last_bad = no_state + 1, call
            else:
                state = answer
                if predicate(state):
                    return state
            if time.monotonic() >= end:
                break
            time.sleep(0.1)
        message = f"timed out after {timeout:g} s waiting for {what}; last state: {state}"
        if last_bad is not None:
            message += f"; {no_state} probe runs gave no state, the last: {last_bad}"
        raise AssertionError(message)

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


def read_line(stream, timeout):
    """The next line of a child's stdout, or "" when it ended or said nothing
    within timeout seconds (never waits longer)."""
    ready, _, _ = select.select([stream], [], [], max(timeout, 0))
    return stream.readline() if ready else ""


def start_keeper(env, tries=3):
    """The keepalive window; a start that Wine fails is tried again."""
    for _ in range(tries):
        keeper = subprocess.Popen(["wine", str(PROBE), "keepalive"], env=env,
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        if read_line(keeper.stdout, WAIT_S).strip() == "ready":
            return keeper
        keeper.kill()
        keeper.wait()
    pytest.fail(f"the keepalive window did not start in {tries} tries")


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
    keeper = start_keeper(env)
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

    def __init__(self, wine, *options, tries=3):
        self.wine = wine
        for attempt in range(1, tries + 1):
            self.proc = subprocess.Popen(["wine", str(HOST), *options], env=wine.env,
                                         stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                         text=True, bufsize=1)
            self.lines = queue.Queue()
            threading.Thread(target=self._read, args=(self.proc, self.lines), daemon=True).start()
            # The host's first line comes before its window: a run that ends
            # without it never started (Wine fails a start now and then on a
            # loaded machine), and is started again.
            try:
                first = self.lines.get(timeout=WAIT_S)
            except queue.Empty:
                self.kill()
                raise AssertionError(f"the window host said nothing in {WAIT_S:g} s") from None
            if first == "started":
                return
            code = self.proc.wait(timeout=WAIT_S)
            if first is not None or attempt == tries:
                raise AssertionError(f"the window host did not start: first line {first!r}, "
                                     f"exit code {code} (try {attempt})")

    @staticmethod
    def _read(proc, lines):
        for line in proc.stdout:
            lines.put(line.rstrip("\r\n"))
        lines.put(None)

    def post(self, *fields):
        """Sends one command without waiting for its reply."""
        self.proc.stdin.write("\t".join(map(str, fields)) + "\n")
        self.proc.stdin.flush()

    def reply(self, timeout=WAIT_S):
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
        return self.proc.wait(timeout=WAIT_S), last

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
