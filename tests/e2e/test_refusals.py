"""Manifest acceptance and its refusals, channels, and the installed-version
fallback."""

import json
import os
import stat

import pytest

import harness
from harness import DEFAULT_PROGRAM, GAME_EXE, Release, request_paths
from testserver import sign_manifest


OWN_PLATFORM = "windows" if harness.WINDOWS else "linux"
OTHER_PLATFORM = "linux" if harness.WINDOWS else "windows"
OWN_PLATFORM_NAME = OWN_PLATFORM.capitalize()
OTHER_PLATFORM_NAME = OTHER_PLATFORM.capitalize()


def run_capturing_stderr(install, *args):
    """An unattended run whose stderr is kept (only for runs that start
    nothing: under Wine a started program would hold the pipe open)."""
    import subprocess
    argv = ["--unattended", "--hidden"] + list(args)
    proc = subprocess.run(install.command(argv), cwd=install.root, env=install.env(),
                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, timeout=harness.RUN_TIMEOUT)
    return proc.returncode, proc.stderr.decode("utf-8", errors="replace").replace("\r\n", "\n")


def small_release(game, **kw):
    kw.setdefault("version", "1.0")
    return Release({GAME_EXE: game, "data/x.pak": b"x" * 100}, **kw)


def doc(game, **changes):
    d = small_release(game).document()
    for key, value in changes.items():
        if value is None:
            d.pop(key, None)
        else:
            d[key] = value
    return json.dumps(d).encode()


def publish_raw(server, data, channel="live", signature=None):
    folder = "" if channel == "live" else channel + "/"
    server.put_file(folder + "manifest.json", data)
    server.put_file(folder + "manifest.sig", signature if signature is not None else sign_manifest(data))


# Each case: how the server is set up, then the code and the message= text of
# a run into an empty folder (so the fallback cannot start anything).
REFUSALS = [
    ("not published", lambda s, g: None, 11,
     'No game version is published on the update server for channel "live".'),
    ("bad signature", lambda s, g: publish_raw(s, doc(g), signature=sign_manifest(doc(g, version="9.9"))),
     20, "The update information from the server failed the security check "
         "(signature does not match the manifest) and was ignored."),
    ("unknown key", lambda s, g: publish_raw(s, doc(g), signature=sign_manifest(doc(g), key_id=b"\x01" * 8)),
     20, "The update information from the server failed the security check "
         "(manifest is signed with an unknown key) and was ignored."),
    ("not an object", lambda s, g: publish_raw(s, b"[1, 2]"), 21,
     "The update information from the server could not be read ()."),
    ("wrong product", lambda s, g: publish_raw(s, doc(g, product="ZRX")), 21,
     'The update information from the server is for "ZRX", not for ZRK.'),
    ("no product", lambda s, g: publish_raw(s, doc(g, product=None)), 21,
     "The update information from the server names no product; this launcher is for ZRK."),
    ("serial as text", lambda s, g: publish_raw(s, doc(g, serial="1")), 21,
     "The update information from the server names no channel or serial."),
    ("no channel", lambda s, g: publish_raw(s, doc(g, channel=None)), 21,
     "The update information from the server names no channel or serial."),
    ("other platform", lambda s, g: publish_raw(s, doc(g, platform=OTHER_PLATFORM)), 21,
     "The update information from the server is for %s; this launcher is for %s."
     % (OTHER_PLATFORM_NAME, OWN_PLATFORM_NAME)),
    ("unknown platform", lambda s, g: publish_raw(s, doc(g, platform="macos")), 21,
     'The update information from the server is for "macos"; this launcher is for %s.'
     % OWN_PLATFORM_NAME),
    ("platform not a text", lambda s, g: publish_raw(s, doc(g, platform=["linux"])), 21,
     "The update information from the server is for an unreadable platform; "
     "this launcher is for %s." % OWN_PLATFORM_NAME),
    ("other channel", lambda s, g: publish_raw(s, doc(g, channel="beta")), 21,
     'The update information from the server is for channel "beta", not "live".'),
    ("bad launcher entry", lambda s, g: publish_raw(s, doc(g, launcher={"version": "2.0", "sha256": "00", "size": 1})),
     21, 'The update information is invalid (invalid "launcher" entry).'),
    ("launcher not an object", lambda s, g: publish_raw(s, doc(g, launcher=[])),
     21, 'The update information is invalid ("launcher" must be an object).'),
    ("missing files", lambda s, g: publish_raw(s, doc(g, files=None)), 21,
     'The update information from the server was rejected (missing "files").'),
]


@pytest.mark.parametrize("name,setup,code,message", REFUSALS, ids=[r[0] for r in REFUSALS])
def test_refused_manifest_goes_to_the_fallback(test_server, install, game, name, setup, code, message):
    setup(test_server, game)
    assert install.run(base_url=test_server.url) == code
    result = install.result()
    assert (result["code"], result["launched"], result["message"]) == (code, 0, message)
    assert ("no usable update information (code %d): %s" % (code if code != 11 else 10, message)
            in install.log_messages())
    assert install.game_files() == {}


def test_unparsable_manifest_names_the_readers_error(test_server, install, game):
    publish_raw(test_server, b'{"format": 1,')
    assert install.run(base_url=test_server.url) == 21
    message = install.result()["message"]
    assert message.startswith("The update information from the server could not be read (")
    assert message.endswith(").") and len(message) > len("The update information from the server could not be read ().")


def test_older_serial_is_refused_an_equal_one_accepted(test_server, install, game):
    install.write_state({"serial.live": "7"})
    small_release(game, serial=6).publish(test_server)
    assert install.run("--no-launch", base_url=test_server.url) == 21
    assert install.result()["message"] == (
        "The update server offered an older release than the one already installed.")
    assert "manifest serial 6 is older than the accepted 7" in install.log_messages()

    small_release(game, serial=7).publish(test_server)
    assert install.run("--no-launch", base_url=test_server.url) == 0


def test_invalid_server_address_gives_99_with_its_reason(install):
    url = "http://example.invalid/patch/"
    code, err = run_capturing_stderr(install, "--base-url=" + url)
    assert code == 99
    message = install.result()["message"]
    assert message.startswith("Invalid update server address:\n" + url + "\n(")
    assert message.endswith(")") and len(message) > len(url) + 35
    assert message + "\n" in err


@pytest.mark.parametrize("platform,named", [
    (OTHER_PLATFORM, OTHER_PLATFORM_NAME),
    ("macos", '"macos"'),
])
def test_a_release_for_another_platform_is_refused_before_any_download(
        test_server, install, game, platform, named):
    # The release names a newer launcher too: not even that is fetched.
    small_release(game, version="1.0").publish(test_server)
    assert install.run("--no-launch", base_url=test_server.url) == 0
    other = Release({GAME_EXE: b"other platform's game", "data/x.pak": b"y" * 100}, version="2.0",
                    serial=2, platform=platform,
                    launcher={"version": "9.0", "sha256": harness.sha256(b"L"), "size": 1})
    test_server.put_blob(b"L")
    other.publish(test_server)
    before = len(test_server.requests())
    assert install.run("--no-launch", base_url=test_server.url) == 21
    assert sorted(request_paths(test_server, before)) == ["/manifest.json", "/manifest.sig"]
    assert install.result()["message"] == (
        "The update information from the server is for %s; this launcher is for %s."
        % (named, OWN_PLATFORM_NAME))
    assert install.read("data/x.pak") == b"x" * 100
    assert install.state()["installed.version"] == "1.0"


def test_a_release_for_this_platform_is_installed(test_server, install, game):
    small_release(game, version="1.0", platform=OWN_PLATFORM).publish(test_server)
    assert install.run("--no-launch", base_url=test_server.url) == 0
    assert install.state()["installed.version"] == "1.0"


def test_unreachable_server_is_tried_twice_then_reported(install, closed_port_url):
    assert install.run(base_url=closed_port_url) == 11
    messages = install.log_messages()
    assert len([m for m in messages if m.startswith("manifest fetch failed (attempt ")]) == 2
    assert install.result()["message"].startswith("Could not connect to the update server.\n(")


# --- channels -------------------------------------------------------------------

def test_channels_live_at_the_base_test_below_and_remembered(test_server, install, game):
    small_release(game, version="1.0", channel="live").publish(test_server)
    Release({GAME_EXE: game, "data/x.pak": b"t" * 100}, version="7.0", channel="test").publish(test_server)
    base = test_server.url.rstrip("/")  # a base URL without its final slash works too

    assert install.run("--no-launch", base_url=base) == 0
    assert install.state()["installed.version"] == "1.0"
    assert "channel" not in install.state()

    assert install.run("--no-launch", "--test", base_url=base) == 0
    assert install.state()["installed.version"] == "7.0"
    assert install.state()["channel"] == "test"
    assert "/test/manifest.json" in request_paths(test_server)

    # Remembered: no option, still the test channel.
    before = len(test_server.requests())
    assert install.run("--no-launch", base_url=base) == 0
    assert install.result()["message"] == "up to date 7.0"
    assert request_paths(test_server, before)[0] == "/test/manifest.json"


@pytest.mark.parametrize("channel", ["Live", "a" * 33, "x.y"])
def test_invalid_channel_names_end_with_99(install, channel, closed_port_url):
    code, err = run_capturing_stderr(install, "--channel=" + channel, "--base-url=" + closed_port_url)
    assert code == 99
    result = install.result()
    assert (result["code"], result["message"]) == (99, "Invalid channel name: " + channel)
    assert err.endswith("Invalid channel name: %s\n" % channel)
    assert "invalid channel name: " + channel in install.log_messages()


def test_a_remembered_channel_says_so_and_how_to_change_it(test_server, install, game):
    small_release(game, version="1.0").publish(test_server)
    note = ('The channel "linx" is remembered from an earlier start. To use another channel, '
            "start the launcher with --channel=<name> (for example --channel=live).")
    # Given on the command line: remembered, but the note is not needed yet.
    code, err = run_capturing_stderr(install, "--channel=linx", "--base-url=" + test_server.url)
    assert code == 11
    assert install.result()["message"] == (
        'No game version is published on the update server for channel "linx".')
    assert note not in err
    assert install.state()["channel"] == "linx"

    code, err = run_capturing_stderr(install, "--base-url=" + test_server.url)
    assert code == 11
    message = install.result()["message"]
    assert message == ('No game version is published on the update server for channel "linx".'
                       "\n\n" + note)
    assert message + "\n" in err
    messages = install.log_messages()
    with open(install.state_path("launcher.log"), "rb") as f:
        log_text = f.read().decode("utf-8")
    assert "no usable update information (code 10): " + message + "\r\n" in log_text
    assert ("channel linx is remembered from an earlier start; --channel=<name> changes it"
            in messages)
    assert any(m.startswith("channel=linx (remembered) server=") for m in messages)

    # The way out works, and the remembered channel is then the new one.
    assert install.run("--no-launch", "--channel=live", base_url=test_server.url) == 0
    assert install.run("--no-launch", base_url=test_server.url) == 0
    assert install.state()["channel"] == "live"


def test_remembered_empty_channel_is_invalid(install, closed_port_url):
    install.write_state({"channel": ""})
    assert install.run(base_url=closed_port_url) == 99


# --- installed-version fallback ----------------------------------------------------

def test_offline_with_an_installed_game_starts_it_with_code_10(test_server, install, game, closed_port_url):
    small_release(game, version="2.5", args=["-offline"]).publish(test_server)
    assert install.run("--no-launch", base_url=test_server.url) == 0

    assert install.run("--", "p1", base_url=closed_port_url) == 10
    result = install.result()
    assert (result["code"], result["launched"]) == (10, 1)
    assert result["message"].startswith("Could not connect to the update server.\n(")
    assert install.wait_game_record()[1] == ["-offline", "p1"]


def test_offline_without_a_game_ends_with_11(install, closed_port_url):
    assert install.run(base_url=closed_port_url) == 11
    assert install.result()["launched"] == 0
    assert not install.game_ran()


def test_unusable_installed_manifest_starts_the_default_program_without_arguments(
        test_server, install, game, closed_port_url):
    release = Release({DEFAULT_PROGRAM: game}, exe=DEFAULT_PROGRAM, version="3.1", args=["-m"])
    release.publish(test_server)
    assert install.run("--no-launch", base_url=test_server.url) == 0
    with open(install.state_path("installed_manifest.sig"), "r+b") as f:
        sig = bytearray(f.read())
        sig[-1] ^= 0xFF
        f.seek(0)
        f.write(bytes(sig))

    assert install.run(base_url=closed_port_url) == 10
    assert "installed manifest unusable: signature does not match the manifest" in install.log_messages()
    assert install.wait_game_record()[1] == []
    assert install.result()["launched"] == 1


def test_refused_manifest_with_a_game_installed_keeps_its_code(test_server, install, game):
    small_release(game, version="1.0", serial=3).publish(test_server)
    assert install.run("--no-launch", base_url=test_server.url) == 0
    publish_raw(test_server, doc(game, channel="beta"))
    assert install.run(base_url=test_server.url) == 21
    assert install.result()["launched"] == 1
    install.wait_game_record()


@pytest.mark.skipif(harness.WINDOWS, reason="file modes are Linux's")
def test_offline_fallback_never_changes_a_files_mode(test_server, install, game, closed_port_url):
    # No release installed: a file under the default name that is not
    # executable is left as it is and not run.
    install.write(DEFAULT_PROGRAM, game)
    os.chmod(install.path(DEFAULT_PROGRAM), 0o644)
    assert install.run(base_url=closed_port_url) == 11
    assert stat.S_IMODE(os.stat(install.path(DEFAULT_PROGRAM)).st_mode) == 0o644
    assert "%s is not executable: not starting it" % DEFAULT_PROGRAM in install.log_messages()
    assert not install.game_ran()

    # An installed release whose program lost its execute permission: the
    # start fails with the system's reason instead of the mode being changed.
    small_release(game).publish(test_server)
    assert install.run("--no-launch", base_url=test_server.url) == 0
    os.chmod(install.path(GAME_EXE), 0o644)
    assert install.run(base_url=closed_port_url) == 70
    assert stat.S_IMODE(os.stat(install.path(GAME_EXE)).st_mode) == 0o644
    assert "posix_spawn failed: Permission denied (error 5)" in install.log_messages()
    assert install.result()["launched"] == 0


@pytest.mark.skipif(harness.WINDOWS, reason="the POSIX start's texts are Linux's")
def test_a_program_linux_cannot_run_names_the_call_and_the_errno(test_server, install):
    # A Windows program published for Linux: no CreateProcess, no made-up number.
    Release({GAME_EXE: b"MZ\x90\x00" + b"\x00" * 60}, version="1.0").publish(test_server)
    assert install.run(base_url=test_server.url) == 70
    assert "posix_spawn failed: Exec format error (error 8)" in install.log_messages()
    assert install.result()["launched"] == 0


def test_an_oversized_state_file_keeps_the_rollback_floor(test_server, install, game):
    # Something else grew state.txt past 1 MiB; the accepted serial is in it.
    install.write_state({"serial.live": "7", "channel": "live"})
    with open(install.state_path("state.txt"), "ab") as f:
        f.write(b"noise=" + b"n" * (1 << 20) + b"\n")
    small_release(game, serial=6).publish(test_server)
    assert install.run(base_url=test_server.url) == 21
    messages = install.log_messages()
    assert "manifest serial 6 is older than the accepted 7" in messages
    assert any(m.startswith("state.txt is too large (") for m in messages)
