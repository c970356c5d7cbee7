"""Files that the installed release put in place and the next one no longer
lists: a switch of channel (either way) or a release that forgot its removal
leaves none of them behind, unless the player or a mod changed the file."""

import os

import pytest

from harness import GAME_EXE, publish_with_tool


def data(name, size=30000):
    seed = name.encode() + b"|"
    return (seed * (size // len(seed) + 1))[:size]


def test_switching_channels_both_ways_leaves_no_file_of_the_other(test_server, install, game):
    common = {GAME_EXE: game, "data/common.pak": data("common")}
    live = dict(common, **{"data/live_only.pak": data("live")})
    beta = dict(common, **{"data/new_feature.pak": data("beta")})
    publish_with_tool(test_server.root, live, "1.0")
    publish_with_tool(test_server.root, beta, "1.1", channel="beta")

    assert install.run("--no-launch", base_url=test_server.url) == 0
    assert sorted(install.game_files()) == sorted(live)

    assert install.run("--no-launch", "--channel=beta", base_url=test_server.url) == 0
    assert sorted(install.game_files()) == sorted(beta)
    assert "removed data/live_only.pak" in install.log_messages()
    assert install.read("data/common.pak") == common["data/common.pak"]  # listed by both

    assert install.run("--no-launch", "--channel=live", base_url=test_server.url) == 0
    assert sorted(install.game_files()) == sorted(live)
    messages = install.log_messages()
    assert "removed data/new_feature.pak" in messages
    assert not any(m.startswith("removed data/common.pak") for m in messages)
    assert install.state()["installed.channel"] == "live"


@pytest.mark.parametrize("edited", [False, True])
def test_a_dropped_file_goes_only_while_unchanged(test_server, install, game, edited):
    live = {GAME_EXE: game, "data/common.pak": data("common")}
    beta = dict(live, **{"data/new_feature.pak": data("beta")})
    publish_with_tool(test_server.root, live, "1.0")
    publish_with_tool(test_server.root, beta, "1.1", channel="beta")
    assert install.run("--no-launch", "--channel=beta", base_url=test_server.url) == 0
    mine = data("a mod's version", 30000)  # same size, other content
    if edited:
        install.write("data/new_feature.pak", mine)

    # Back on live every listed file is in place already: only the extra one
    # is left to deal with, and the run ends as an update would; a changed one
    # is kept and is no work, so the folder is up to date (and recorded).
    assert install.run("--no-launch", "--channel=live", base_url=test_server.url) == 0
    messages = install.log_messages()
    if edited:
        assert install.read("data/new_feature.pak") == mine
        assert ("kept data/new_feature.pak: changed since the installed release put it there"
                in messages)
    else:
        assert not os.path.exists(install.path("data/new_feature.pak"))
        assert "removed data/new_feature.pak" in messages
    assert install.read("data/common.pak") == live["data/common.pak"]
    assert install.state()["installed.channel"] == "live"
    assert install.result()["message"] == ("up to date 1.0" if edited else "updated to 1.0")

    # Recorded now: the next start finds the folder up to date and leaves the
    # player's file alone.
    assert install.run("--no-launch", base_url=test_server.url) == 0
    assert install.result()["message"] == "up to date 1.0"
    assert os.path.exists(install.path("data/new_feature.pak")) == edited
