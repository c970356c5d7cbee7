"""The game a launcher build serves (ZRK_PRODUCT, ZRK_DEFAULT_PROGRAM): its
manifests are installed, another product's are refused with the build's
name, the questions name the game, and the fallback starts the build's
default program; its channels (ZRK_DEFAULT_CHANNEL, ZRK_TEST_CHANNEL) are
the ones a run without --channel and a run with --test use. Runs against any
build; scripts/test.sh also runs it against one made with other values
(ZRK_E2E_PRODUCT, ZRK_E2E_DEFAULT_PROGRAM, ZRK_E2E_DEFAULT_CHANNEL and
ZRK_E2E_TEST_CHANNEL tell which)."""

import os
import subprocess

import pytest

import harness
from harness import DEFAULT_PROGRAM, GAME_EXE, PRODUCT, Release, request_paths

DEFAULT_CHANNEL = os.environ.get("ZRK_E2E_DEFAULT_CHANNEL", "live")
TEST_CHANNEL = os.environ.get("ZRK_E2E_TEST_CHANNEL", "test")


def channel_manifest(channel):
    return "/manifest.json" if channel == "live" else "/%s/manifest.json" % channel


def test_the_builds_channels_are_used_without_an_option_and_with_test(test_server, install, game):
    other = "live" if DEFAULT_CHANNEL != "live" else "other"
    Release({GAME_EXE: game}, version="1.0", channel=DEFAULT_CHANNEL).publish(test_server)
    Release({GAME_EXE: game, "data/beta.pak": b"b" * 10}, version="2.0",
            channel=TEST_CHANNEL).publish(test_server)
    Release({GAME_EXE: game}, version="9.0", channel=other).publish(test_server)

    assert install.run("--no-launch", base_url=test_server.url) == 0
    assert request_paths(test_server)[0] == channel_manifest(DEFAULT_CHANNEL)
    assert install.state()["installed.version"] == "1.0"
    assert "channel" not in install.state()  # the default is not remembered

    before = len(test_server.requests())
    assert install.run("--no-launch", "--test", base_url=test_server.url) == 0
    assert request_paths(test_server, before)[0] == channel_manifest(TEST_CHANNEL)
    assert (install.state()["installed.version"], install.state()["channel"]) == ("2.0", TEST_CHANNEL)


def test_the_builds_product_is_installed_and_another_refused(test_server, install, game):
    harness.publish_with_tool(test_server.root, {GAME_EXE: game, "data/a.pak": b"a" * 5000}, "1.0",
                              channel=DEFAULT_CHANNEL)
    assert install.run("--no-launch", base_url=test_server.url) == 0
    assert install.read("data/a.pak") == b"a" * 5000

    other = "ZRK" if PRODUCT != "ZRK" else "Another Game"
    Release({GAME_EXE: game}, version="2.0", serial=5, product=other,
            channel=DEFAULT_CHANNEL).publish(test_server)
    assert install.run(base_url=test_server.url) == 21
    result = install.result()
    assert result["message"] == ("The update information from the server is for \"%s\", not for %s."
                                 % (other, PRODUCT))
    assert result["launched"] == 1  # the installed release, as for any refusal
    install.wait_game_record()


def test_offline_without_a_record_starts_the_default_program(install, game, closed_port_url):
    install.write(DEFAULT_PROGRAM, game)
    os.chmod(install.path(DEFAULT_PROGRAM), 0o755)
    assert install.run(base_url=closed_port_url) == 10
    assert install.result()["launched"] == 1
    assert install.wait_game_record()[1] == []


@pytest.mark.skipif(harness.WINDOWS, reason="the terminal UI is the Linux launcher's")
def test_the_first_install_question_names_the_game(tmp_path, test_server, install, game):
    from test_terminal_ui import Terminal

    Release({GAME_EXE: game}, version="1.0", channel=DEFAULT_CHANNEL).publish(test_server)
    install.write("notes.txt", b"the player's own file")  # brings the note on other files
    term = Terminal(install.launcher, ["--no-launch", "--base-url=" + test_server.url])
    term.read_until(b"[Y]es / [N]o? ")
    question = ("%s is not installed in this folder yet.\r\n\r\nInstall %s 1.0 into:"
                % (PRODUCT, PRODUCT)).encode()
    assert question in term.output
    assert ("(for example Documents\\%s)." % PRODUCT).encode() in term.output
    term.type(b"n")
    assert term.finish() == 60
