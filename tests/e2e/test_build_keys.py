"""A launcher that trusts the committed test keys says so: a warning line in
its log right after the start line, and on the terminal (Linux). A launcher
built with a studio's own keys (a release preset) says nothing of the kind."""

import os
import re
import subprocess

import pytest

import harness

WARNING = "WARNING: this launcher trusts the public test keys; never ship it"


def trusts_test_keys():
    """What the build under test was configured with (its generated header)."""
    header = os.path.join(os.path.dirname(harness.build_dir()), "generated", "zrk",
                          "build_config.h")
    with open(header, encoding="utf-8") as f:
        m = re.search(r"kTrustsTestKeys = (true|false);", f.read())
    assert m, header
    return m.group(1) == "true"


def test_key_warning_in_the_log(install, closed_port_url):
    assert install.run(base_url=closed_port_url) == 11
    messages = install.log_messages()
    assert messages[0].startswith("ZRKLAUNCHER-VERSION:")
    if trusts_test_keys():
        assert messages[1] == WARNING
    else:
        assert WARNING not in messages


@pytest.mark.skipif(harness.WINDOWS, reason="the terminal UI is the Linux build's")
def test_key_warning_on_the_terminal(install, closed_port_url):
    run = subprocess.run([install.launcher, "--unattended", "--base-url=" + closed_port_url],
                         stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, timeout=120)
    assert run.returncode == 11
    lines = run.stderr.decode("utf-8").splitlines()
    if trusts_test_keys():
        assert lines[0] == WARNING
    else:
        assert WARNING not in lines
