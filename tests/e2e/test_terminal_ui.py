"""The Linux launcher's terminal UI, run as a process: the progress line on a
pseudo-terminal, a question answered there, Ctrl+C as the cancel request, and
plain or no output when stderr is no terminal."""

import fcntl
import os
import pty
import select
import shutil
import signal
import socket
import struct
import subprocess
import termios
import time

import pytest

REPO_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
LAUNCHER = os.environ.get("ZRK_E2E_LINUX_LAUNCHER",
                          os.path.join(REPO_ROOT, "build", "linux", "bin", "ZRKLauncher"))

pytestmark = [
    pytest.mark.skipif(os.environ.get("ZRK_E2E_TARGET", "linux") != "linux",
                       reason="the terminal UI is the Linux launcher's"),
    pytest.mark.skipif(not os.path.exists(LAUNCHER), reason="Linux launcher not built"),
]


def closed_port_url():
    """A base URL on 127.0.0.1 where nothing listens."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    return "http://127.0.0.1:%d/" % port


def install_launcher(tmp_path):
    folder = tmp_path / "game"
    folder.mkdir()
    exe = folder / "ZRKLauncher"
    shutil.copy2(LAUNCHER, exe)
    return folder, str(exe)


def clean_env():
    env = dict(os.environ)
    env.pop("ZRK_LOG_STDERR", None)
    return env


def last_result(folder):
    with open(folder / ".zrk_patch" / "last_result.txt", encoding="utf-8") as f:
        return f.read()


def shown_last(output):
    """The run's last line as the terminal shows it: what follows the last
    wipe of the line it stands on."""
    line = output.rstrip(b"\r\n").rsplit(b"\n", 1)[-1]
    return line.rsplit(b"\r\x1b[K", 1)[-1]


class Terminal:
    """The launcher with stdin and stderr on a pseudo-terminal."""

    def __init__(self, exe, args, stderr=None, stdout_on_terminal=False, columns=160):
        """stderr: a file to redirect stderr to instead of the terminal."""
        self.master, slave = pty.openpty()
        # Wide enough for the whole line unless a test wants it narrow: a new
        # pseudo-terminal reports no size.
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
        self.proc = subprocess.Popen([exe] + args, stdin=slave,
                                     stdout=slave if stdout_on_terminal else subprocess.DEVNULL,
                                     stderr=stderr if stderr is not None else slave,
                                     env=clean_env(), close_fds=True)
        os.close(slave)
        self.output = b""

    def read_until(self, needle, timeout=60):
        """Reads until needle shows up; fails the test after timeout seconds."""
        end = time.monotonic() + timeout
        while needle not in self.output:
            left = end - time.monotonic()
            assert left > 0, "no %r in %r" % (needle, self.output[-400:])
            ready, _, _ = select.select([self.master], [], [], min(left, 0.2))
            if ready:
                try:
                    chunk = os.read(self.master, 4096)
                except OSError:  # the launcher closed its side
                    chunk = b""
                if not chunk:
                    assert needle in self.output, "ended without %r" % needle
                self.output += chunk

    def type(self, text):
        os.write(self.master, text)

    def finish(self, timeout=60):
        try:
            code = self.proc.wait(timeout=timeout)
        finally:
            if self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait()
        # Whatever was still buffered on the way to the terminal.
        while select.select([self.master], [], [], 0)[0]:
            try:
                chunk = os.read(self.master, 4096)
            except OSError:
                break
            if not chunk:
                break
            self.output += chunk
        os.close(self.master)
        return code


def test_progress_line_in_place_and_a_question_answered_on_the_terminal(tmp_path):
    folder, exe = install_launcher(tmp_path)
    term = Terminal(exe, ["--base-url=" + closed_port_url()])
    # Without a server and without an installed game the run ends with an error
    # report, asked on the terminal as an OK question.
    term.read_until(b"[O]K? ")
    assert b"Error: Could not connect to the update server." in term.output
    assert b"Connecting to the update server..." in term.output
    assert b"\x1b[K" in term.output  # the line is redrawn in place, not appended
    term.type(b"x\n")  # names no choice: asked again
    term.read_until(b"Please answer [O]K? ")
    term.type(b"o\n")
    assert term.finish() == 11
    assert last_result(folder).startswith("code=11\nlaunched=0\n")
    # The progress line was wiped before the question, not left above it, and
    # did not come back after the answer: the run's last line says how it ended.
    before, _, after = term.output.partition(b"Error: Could not connect")
    assert before.rstrip(b"\r\n").endswith(b"\r\x1b[K")
    assert b"Connecting to the update server..." not in after
    assert after.endswith(b"\r\n")
    assert shown_last(after) == (b"Not updated; ZRK is not installed in this folder, so nothing "
                                 b"was started.")


def test_ctrl_c_cancels_while_the_manifest_is_fetched(tmp_path, test_server):
    # A held manifest keeps the run in the cancellable fetch.
    test_server.add_rule("/manifest.json", hold="manifest")
    folder, exe = install_launcher(tmp_path)
    term = Terminal(exe, ["--base-url=" + test_server.url])
    term.read_until(b"Connecting to the update server...")
    started = time.monotonic()
    term.proc.send_signal(signal.SIGINT)
    term.read_until(b"Cancelled.\r\n")
    assert term.finish() == 60
    assert time.monotonic() - started < 15
    assert b"[O]K" not in term.output  # a cancel ends the run without a question
    assert last_result(folder).startswith("code=60\n")


@pytest.mark.parametrize("hidden", [False, True])
def test_plain_lines_or_nothing_when_stderr_is_no_terminal(tmp_path, hidden):
    folder, exe = install_launcher(tmp_path)
    args = ["--unattended", "--base-url=" + closed_port_url()] + (["--hidden"] if hidden else [])
    run = subprocess.run([exe] + args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, env=clean_env(), timeout=60)
    assert run.returncode == 11
    if hidden:
        assert run.stderr == b""
    else:
        lines = run.stderr.decode("utf-8").splitlines()
        assert "Connecting to the update server..." in lines
        assert b"\r" not in run.stderr and b"\x1b" not in run.stderr
        assert len(lines) == len(set(lines))  # a line only when something changed
    assert last_result(folder).startswith("code=11\n")


def publish_small_release(server):
    import harness  # the shared release builder of the end-to-end suite

    payload = b"level data " * 5000
    harness.Release({harness.GAME_EXE: harness.game_bytes(), "data/a.pak": payload}).publish(
        server)
    return payload


@pytest.mark.parametrize("answer,code,final", [
    (b"n\n", 60, b"Cancelled."),
    (b"yes\n", 0, b"Updated to version 1.0; ZRK was not started (--no-launch)."),
])
def test_first_install_confirmed_on_the_terminal(tmp_path, test_server, answer, code, final):
    payload = publish_small_release(test_server)
    test_server.add_rule("/files/*", delay=1)  # a download long enough to be drawn
    folder, exe = install_launcher(tmp_path)
    term = Terminal(exe, ["--no-launch", "--base-url=" + test_server.url])
    term.read_until(b"[Y]es / [N]o? ")
    term.type(answer)
    assert term.finish() == code
    installed = folder / "data" / "a.pak"
    if code == 0:
        assert installed.read_bytes() == payload
        assert b"%  Downloading" in term.output  # the download drew its percentage
    else:
        assert not installed.exists()
    assert last_result(folder).startswith("code=%d\n" % code)
    # The last line says what happened, in place of the last progress line.
    assert term.output.endswith(b"\r\n")
    assert shown_last(term.output) == final, term.output[-300:]


def test_question_moves_to_stdout_when_only_stderr_is_redirected(tmp_path, test_server):
    payload = publish_small_release(test_server)
    folder, exe = install_launcher(tmp_path)
    with open(tmp_path / "stderr.txt", "wb") as err:
        term = Terminal(exe, ["--no-launch", "--base-url=" + test_server.url], stderr=err,
                        stdout_on_terminal=True)
        term.read_until(b"[Y]es / [N]o? ")
        term.type(b"y\n")
        assert term.finish() == 0
    assert (folder / "data" / "a.pak").read_bytes() == payload
    assert b"[Y]es / [N]o" not in (tmp_path / "stderr.txt").read_bytes()


def test_no_question_waits_when_nothing_shows_on_a_terminal(tmp_path, test_server):
    publish_small_release(test_server)
    folder, exe = install_launcher(tmp_path)
    with open(tmp_path / "stderr.txt", "wb") as err:
        # stdin is a terminal, but neither stdout nor stderr is: the question
        # cannot be seen, so it counts as cancelled instead of waiting forever.
        term = Terminal(exe, ["--no-launch", "--base-url=" + test_server.url], stderr=err)
        assert term.finish(timeout=30) == 60
    assert not (folder / "data" / "a.pak").exists()
    assert b"[Y]es / [N]o" not in (tmp_path / "stderr.txt").read_bytes()


def test_keys_typed_before_a_question_answer_nothing_and_ctrl_c_answers_no(tmp_path,
                                                                         test_server):
    publish_small_release(test_server)
    # The manifest is held back, so the "y" below is typed before the
    # first-install question is there.
    test_server.add_rule("/manifest.json", hold="manifest", count=1)
    folder, exe = install_launcher(tmp_path)
    term = Terminal(exe, ["--no-launch", "--base-url=" + test_server.url])
    term.read_until(b"Connecting to the update server...")
    assert b"[Y]es / [N]o" not in term.output
    term.type(b"y")  # would install if it were kept for the question
    test_server.release("manifest")
    term.read_until(b"[Y]es / [N]o? ")
    term.type(b"\x03")  # Ctrl+C at a question without Cancel: No
    assert term.finish() == 60
    assert not (folder / "data" / "a.pak").exists()
    assert last_result(folder).startswith("code=60\n")


def test_one_key_answers_and_lines_fit_80_columns(tmp_path, test_server):
    payload = publish_small_release(test_server)
    test_server.add_rule("/files/*", delay=1)  # a download long enough to be drawn
    folder, exe = install_launcher(tmp_path)
    term = Terminal(exe, ["--no-launch", "--base-url=" + test_server.url], columns=80)
    term.read_until(b"[Y]es / [N]o? ")
    term.type(b"y")  # no Enter: the key alone answers
    term.read_until(b"Yes\r\n")
    assert term.finish() == 0
    assert (folder / "data" / "a.pak").read_bytes() == payload
    # Every redraw of the progress line stays within 79 columns, so it never wraps.
    drawn = term.output.replace(b"\x1b[K", b"").replace(b"\r\n", b"\n").replace(b"\r", b"\n")
    for line in drawn.decode("utf-8").split("\n"):
        if line.startswith("["):
            assert len(line) <= 79, line
    assert b"%  Downloading" in term.output


@pytest.mark.parametrize("answer,launched", [(b"y", 1), (b"n", 0)])
def test_a_failed_download_offers_the_installed_version(tmp_path, test_server, answer, launched):
    import harness

    game = harness.game_bytes()
    harness.Release({harness.GAME_EXE: game, "data/a.pak": b"one" * 1000}, version="1.0",
                    serial=1).publish(test_server)
    folder, exe = install_launcher(tmp_path)
    first = subprocess.run([exe, "--unattended", "--hidden", "--no-launch",
                            "--base-url=" + test_server.url],
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, env=clean_env(), timeout=60)
    assert first.returncode == 0
    update = b"two" * 1000
    harness.Release({harness.GAME_EXE: game, "data/a.pak": update}, version="2.0",
                    serial=2).publish(test_server)
    test_server.add_rule("/files/" + harness.sha256(update), status=404)

    term = Terminal(exe, ["--base-url=" + test_server.url, "--", "-from-player"])
    term.read_until(b"[Y]es / [N]o? ")
    assert b"The update could not be downloaded:" in term.output
    assert b"Start the installed version 1.0 instead?" in term.output
    term.type(answer)
    assert term.finish() == 30
    assert last_result(folder).startswith("code=30\nlaunched=%d\n" % launched)
    assert (folder / "data" / "a.pak").read_bytes() == b"one" * 1000
    record = folder / "game_record.txt"
    if launched:
        deadline = time.monotonic() + 60
        while not record.exists() and time.monotonic() < deadline:
            time.sleep(0.05)
        assert "arg=-from-player" in record.read_text().splitlines()
    else:
        assert not record.exists()


def test_offline_no_launch_keeps_the_notice_and_ends_saying_nothing_was_started(tmp_path,
                                                                              test_server):
    publish_small_release(test_server)
    folder, exe = install_launcher(tmp_path)
    first = subprocess.run([exe, "--unattended", "--hidden", "--no-launch",
                            "--base-url=" + test_server.url],
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, env=clean_env(), timeout=60)
    assert first.returncode == 0

    term = Terminal(exe, ["--no-launch", "--base-url=" + closed_port_url()])
    term.read_until(b"[O]K / [C]ancel? ")
    # The notice keeps its fixed words; the last line tells what really happened.
    assert b"The installed version 1.0 will be started." in term.output
    term.type(b"o")
    term.read_until(b"\r\n", timeout=30)
    assert term.finish() == 10
    assert term.output.endswith(b"\r\n")
    assert shown_last(term.output) == (b"Not updated; the installed version of ZRK was not "
                                       b"started (--no-launch).")
    assert last_result(folder).startswith("code=10\nlaunched=0\n")
    assert not (folder / "game_record.txt").exists()
