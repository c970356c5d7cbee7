"""The waits of the GUI helpers, with scripted probe runs instead of Wine: a
run that Wine never started (exit code 1, no output) is "not yet", a real
answer counts, and a wait that runs out says why."""

import pytest

from conftest import Call, Wine

NOT_STARTED = Call(1, "", "")


def scripted(*calls):
    """A Wine whose program runs give these Calls in turn (the last one again)."""
    wine = Wine({})
    made = []

    def call(*args, timeout=60):
        made.append(args)
        return calls[min(len(made), len(calls)) - 1]

    wine.call = call
    return wine, made


def test_a_run_wine_never_started_or_without_a_state_is_not_yet():
    wine, made = scripted(NOT_STARTED, Call(0, "", ""), Call(0, '{"found": fal', ""),
                          Call(0, '{"found": false}', ""), Call(0, '{"found": true}', ""))
    assert wine.wait_state(lambda s: s["found"], what="the window") == {"found": True}
    assert len(made) == 5


def test_a_wait_that_runs_out_names_the_last_state_and_the_last_failed_run():
    wine, _ = scripted(Call(0, '{"found": false}', ""), Call(1, "", "wine: something\n"))
    with pytest.raises(AssertionError) as failure:
        wine.wait_state(lambda s: s["found"], timeout=0.3, what="the window")
    text = str(failure.value)
    assert "timed out after 0.3 s waiting for the window" in text
    assert "last state: {'found': False}" in text
    assert "the last: exit code 1, stdout '', stderr 'wine: something'" in text


def test_a_run_killed_at_its_time_limit_is_not_yet_and_is_named():
    wine, _ = scripted(Call(None, "", ""))
    with pytest.raises(AssertionError, match="killed at its time limit"):
        wine.wait_state(lambda s: True, timeout=0.2)


def test_an_action_is_tried_again_only_while_wine_has_not_started_it():
    wine, made = scripted(NOT_STARTED, NOT_STARTED, Call(0, "ok\n", ""))
    assert wine.probe("close") == "ok"
    assert len(made) == 3

    # The probe's own answer counts at once, also a refusal.
    wine, made = scripted(Call(1, "no message box\n", ""))
    with pytest.raises(AssertionError, match="probe press: exit code 1, stdout 'no message box'"):
        wine.probe("press", 6)
    assert len(made) == 1


def test_an_action_wine_never_starts_fails_at_the_deadline_and_says_so():
    wine, made = scripted(NOT_STARTED)
    with pytest.raises(AssertionError, match=r"Wine did not start it in \d+ tries"):
        wine.run("probe.exe", "click", what="probe click", deadline=0.3)
    assert len(made) >= 2
