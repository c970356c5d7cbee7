"""The command line a player or a script types: --help and --version answer
without touching the folder, unknown options are named in the log, and every
99 for a bad channel or server address says why in the log."""

import os
import subprocess

import pytest

from harness import WINDOWS

pytestmark = pytest.mark.skipif(WINDOWS, reason="stdout of a Windows GUI program under Wine: "
                                                "covered by the Windows unit tests")


@pytest.mark.parametrize("option, first_line, must_contain", [
    ("--help", "Usage: ZRKLauncher", ["--max-rate=<rate>", "--unattended", " 99  ",
                                     ".zrk_patch/last_result.txt"]),
    ("--version", "ZRK Launcher 1.0.0", ["default server: https://", "trusts test keys: yes"]),
])
def test_help_and_version_print_and_leave_the_folder_alone(install, option, first_line,
                                                           must_contain):
    before = sorted(os.listdir(install.root))
    # Given with options that would otherwise run an update: they do not run.
    proc = subprocess.run(install.command([option, "--unattended", "--channel=Not.Valid"]),
                          cwd=install.root, env=install.env(), stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=30)
    assert proc.returncode == 0
    out = proc.stdout.decode("utf-8")
    assert out.splitlines()[0].startswith(first_line)
    for text in must_contain:
        assert text in out
    assert proc.stderr == b""
    assert sorted(os.listdir(install.root)) == before  # no state folder, no log


def test_unknown_options_are_logged_once_each(install, closed_port_url):
    code = install.run("--unatended", "--channel", "beta", "--max-rate=fast", "--", "--later",
                       base_url=closed_port_url)
    assert code == 11  # the run itself goes on as before
    ignored = [m for m in install.log_messages() if m.startswith("ignoring unknown option ")]
    assert ignored == ["ignoring unknown option --unatended",
                       "ignoring unknown option --channel",
                       "ignoring unknown option --max-rate=fast"]


@pytest.mark.parametrize("args, base_url, logged", [
    (["--channel=Not.Valid"], None, "invalid channel name: Not.Valid"),
    ([], "ftp://example.com/patch/", "invalid update server address "),
])
def test_every_99_logs_its_reason(install, closed_port_url, args, base_url, logged):
    code = install.run(*args, base_url=base_url or closed_port_url)
    assert code == 99
    assert any(m.startswith(logged) for m in install.log_messages()), install.log_messages()
