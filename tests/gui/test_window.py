"""The progress window under Wine on a virtual display: layout at two DPIs,
the refresh of every phase (with screenshots), questions answered from
outside, the three ways to cancel, --hidden and --unattended."""

import re
import shutil
import socket
import subprocess
import time

import pytest

from conftest import BIN, WAIT_S

TITLE = "ZRK Launcher"
# Questions in the Ui contract's terms: its buttons and icon.
YESNO_QUESTION = ("yes_no", "question")
RETRYCANCEL_WARNING = ("retry_cancel", "warning")
OK_ERROR = ("ok", "error")
# The contract's answer for the id of the button pressed in the box.
ANSWER_OF = {1: "ok", 2: "cancel", 4: "retry", 6: "yes", 7: "no"}
IDOK, IDCANCEL, IDRETRY, IDYES, IDNO = 1, 2, 4, 6, 7
# The developer build trusts the public test keys (ZRK_ALLOW_TEST_KEYS) and
# says so in the detail line until the first status.
TEST_KEYS_WARNING = "WARNING: this launcher trusts the public test keys; never ship it"
PBS_MARQUEE = 0x08
MiB = 1 << 20


def complete(state):
    """The window is there with all four controls: the probe can find the
    window between its creation and its controls'."""
    classes = [c["class"].lower() for c in state.get("children", [])]
    return state["found"] and sorted(classes) == ["button", "msctls_progress32", "static", "static"]


def controls(state):
    """headline, detail, bar, button of a probe state (labels told apart by y)."""
    labels = sorted((c for c in state["children"] if c["class"].lower() == "static"),
                    key=lambda c: c["rect"][1])
    bar = [c for c in state["children"] if c["class"].lower() == "msctls_progress32"]
    button = [c for c in state["children"] if c["class"].lower() == "button"]
    assert len(labels) == 2 and len(bar) == 1 and len(button) == 1, state["children"]
    return labels[0], labels[1], bar[0], button[0]


def shown(wine, headline=None, detail=None, timeout=WAIT_S):
    """Waits until the labels show the given texts (None: any)."""
    def ok(state):
        if not complete(state):
            return False
        h, d, _, _ = controls(state)
        return (headline is None or h["text"] == headline) and (
            detail is None or (detail(d["text"]) if callable(detail) else d["text"] == detail))
    return wine.wait_state(ok, timeout, f"headline {headline!r} and detail {detail!r}")


def scaled(value, dpi):
    return (value * dpi + 48) // 96  # MulDiv rounds to nearest


def assert_fonts(reply, dpi):
    """Detail and button use the message font of the DPI's metrics; the
    headline is that font at 118 % (truncated) and weight 600."""
    fields = reply.split("\t")
    assert fields[0] == "fonts", reply
    got_dpi, msg_h, msg_w, head_h, head_w, detail_h, detail_w, button_h, button_w = map(
        int, fields[1:])
    assert got_dpi == dpi
    assert (detail_h, detail_w) == (msg_h, msg_w)
    assert (button_h, button_w) == (msg_h, msg_w)
    assert head_h == int(msg_h * 118 / 100) and abs(head_h) > abs(msg_h)
    assert head_w == 600


def assert_layout(state, dpi):
    headline, detail, bar, button = controls(state)
    expected = {"headline": (18, 16, 444, 24), "detail": (18, 44, 444, 20),
                "bar": (18, 72, 444, 16), "button": (362, 102, 100, 28)}
    for name, control in zip(expected, (headline, detail, bar, button)):
        x, y, w, hgt = (scaled(v, dpi) for v in expected[name])
        assert control["rect"] == [x, y, x + w, y + hgt], name


@pytest.mark.parametrize("dpi", [96, 144])
def test_layout_and_centring(wine, host, dpi):
    wine.set_dpi(dpi)
    try:
        h = host()
        state = wine.wait_state(lambda s: complete(s) and s["visible"], what="the window")
    finally:
        wine.set_dpi(96)
    assert state["title"] == TITLE
    assert state["client"] == [0, 0, scaled(480, dpi), scaled(146, dpi)]
    if dpi == 144:
        assert state["client"] == [0, 0, 720, 219]

    assert_layout(state, dpi)
    headline, detail, bar, button = controls(state)
    if dpi == 144:
        assert button["rect"] == [543, 153, 543 + 150, 153 + 42]

    left, top, right, bottom = state["window"]
    wl, wt, wr, wb = state["work"]
    assert left == wl + (wr - wl - (right - left)) // 2
    assert top == wt + (wb - wt - (bottom - top)) // 2

    assert button["id"] == IDCANCEL and button["text"] == "Cancel" and not button["enabled"]
    assert bar["max"] == 10000
    assert_fonts(h.send("fonts"), dpi)
    # No set_status yet: the first refresh replaces "Starting..." by the empty
    # headline; phase None runs the marquee.
    state = shown(wine, headline="", detail=TEST_KEYS_WARNING)
    assert controls(state)[2]["style"] & PBS_MARQUEE
    # The texts at this DPI, for a look: fonts follow the DPI, nothing is cut.
    h.send("status", "Downloading the update", "")
    h.send("progress", 2, 2147483648, 536870912)
    shown(wine, "Downloading the update", "512.0 MB of 2.00 GB")
    wine.screenshot(f"07-downloading-{dpi}dpi")
    code, last = h.finish(0)
    assert (code, last) == (0, "exit\t0\tworker\t1")


def test_dpi_change_takes_the_suggested_rectangle_and_rescales(wine, host):
    h = host()
    wine.wait_state(lambda s: complete(s) and s["visible"], what="the window")
    suggested = [100, 80, 100 + 740, 80 + 260]
    assert h.send("dpichange", 144, *suggested) == "ok"
    state = wine.state()
    assert state["window"] == suggested
    assert_layout(state, 144)
    assert_fonts(h.send("fonts", 144), 144)
    h.finish(0)


def test_every_phase_is_shown_and_captured(wine, host):
    h = host()
    assert h.send("status", "Checking for updates", "Contacting the update server") == "ok"
    state = shown(wine, "Checking for updates", "Contacting the update server")
    assert controls(state)[2]["style"] & PBS_MARQUEE
    wine.screenshot("01-starting")

    h.send("status", "Checking the installed files", "ignored while counting")
    h.send("progress", 1, 2147483648, 1572864)
    state = shown(wine, "Checking the installed files", "Checked 1.5 MB of 2.00 GB")
    bar = controls(state)[2]
    assert bar["pos"] == 7 and not bar["style"] & PBS_MARQUEE
    wine.screenshot("02-checking")

    h.send("status", "Downloading the update", "")
    total = 100 * MiB
    done = 0
    h.send("progress", 2, total, done)
    line = re.compile(r"^\d+\.\d MB of 100\.0 MB   -   \d+(\.\d)? (MB|KB)/s   -   about \d+ (s|min) left$")
    deadline = time.monotonic() + WAIT_S
    while time.monotonic() < deadline:
        done += MiB // 2
        h.send("progress", 2, total, done)
        state = wine.state()
        if line.match(controls(state)[1]["text"]):
            break
        time.sleep(0.05)
    assert line.match(controls(state)[1]["text"]), controls(state)[1]["text"]
    wine.screenshot("03-downloading")

    h.send("status", "Installing the update", "")
    h.send("progress", 3, 340, 12)
    state = shown(wine, "Installing the update", "File 12 of 340")
    assert controls(state)[2]["pos"] == 352
    wine.screenshot("04-installing")

    h.send("progress", 0, 0, 0)
    h.send("status", "Starting the game", "ZRK.exe")
    state = shown(wine, "Starting the game", "ZRK.exe")
    assert controls(state)[2]["style"] & PBS_MARQUEE

    h.post("ask", *YESNO_QUESTION, r"The game is not installed in this folder.\nInstall it now?")
    state = wine.wait_state(lambda s: s.get("boxes"), what="the question box")
    wine.screenshot("05-question")
    box = state["boxes"][0]
    assert box["caption"] == TITLE
    assert box["text"] == "The game is not installed in this folder.\nInstall it now?"
    assert box["owned"]
    assert not state["enabled"], "the owner is disabled while its box is open"
    assert sorted(b["id"] for b in box["buttons"]) == [IDYES, IDNO]
    wine.probe("press", IDNO)
    assert h.reply() == "answer\tno"
    code, last = h.finish(60)
    assert (code, last) == (60, "exit\t60\tworker\t1")


def test_long_headline_keeps_its_text(wine, host):
    h = host()
    long_text = "Downloading " + "a very long file name " * 12 + "end"
    h.send("status", long_text, "short")
    state = shown(wine, long_text, "short")
    assert controls(state)[0]["text"] == long_text
    wine.screenshot("06-long-headline")
    h.finish(0)


@pytest.mark.parametrize("question,press", [
    (YESNO_QUESTION, IDYES),
    (RETRYCANCEL_WARNING, IDRETRY),
    (RETRYCANCEL_WARNING, IDCANCEL),
    (OK_ERROR, IDOK),
])
def test_question_answer_reaches_the_worker(wine, host, question, press):
    h = host()
    h.post("ask", *question, "Question?")
    state = wine.wait_state(lambda s: s.get("boxes"), what="the question box")
    assert press in [b["id"] for b in state["boxes"][0]["buttons"]]
    wine.probe("press", press)
    assert h.reply() == f"answer\t{ANSWER_OF[press]}"
    assert wine.wait_state(lambda s: s["found"] and not s["boxes"] and s["enabled"], what="the box to close")
    h.finish(0)


def press_escape(wine):
    ids = wine.visible_x_windows(TITLE)
    assert ids, "no visible X window for the launcher"
    wine.xdotool("windowfocus", "--sync", ids[0])
    wine.xdotool("key", "Escape")


CANCEL_WAYS = {
    "button": lambda wine: wine.probe("click"),
    "close box": lambda wine: wine.probe("close"),
    "escape": press_escape,
}


@pytest.mark.parametrize("way", CANCEL_WAYS)
def test_cancel_only_while_allowed_and_only_once(wine, host, way):
    act = CANCEL_WAYS[way]
    h = host()
    h.send("status", "Downloading the update", "")
    shown(wine, "Downloading the update")

    act(wine)  # not allowed yet: nothing happens
    time.sleep(0.5)
    assert not h.cancel_flag()
    button = controls(wine.state())[3]
    assert button["text"] == "Cancel" and not button["enabled"]

    h.send("cancellable", 1)
    wine.wait_state(lambda s: controls(s)[3]["enabled"], what="Cancel to be enabled")
    act(wine)
    state = wine.wait_state(lambda s: controls(s)[3]["text"] == "Cancelling...",
                            what="the button to read Cancelling...")
    assert not controls(state)[3]["enabled"]
    assert h.cancel_flag()

    # A second request, and a later change of the allowed flag, change nothing.
    wine.probe("close")
    h.send("cancellable", 0)
    h.send("cancellable", 1)
    time.sleep(0.6)
    button = controls(wine.state())[3]
    assert button["text"] == "Cancelling..." and not button["enabled"]
    assert h.cancel_flag()
    assert wine.state()["found"], "a cancel request never closes the window"
    code, last = h.finish(60)
    assert (code, last) == (60, "exit\t60\tworker\t1")


def test_hidden_window_is_never_shown_but_asks(wine, host):
    h = host("--hidden")
    h.send("status", "Downloading the update", "")
    h.send("progress", 2, 1000, 10)
    state = shown(wine, "Downloading the update")
    assert not state["visible"]
    assert wine.visible_x_windows(TITLE) == []

    h.post("ask", *RETRYCANCEL_WARNING, "Retry?")
    state = wine.wait_state(lambda s: s.get("boxes"), what="the question box")
    box = state["boxes"][0]
    assert not box["has_owner"] and box["caption"] == TITLE and box["text"] == "Retry?"
    assert not state["visible"]
    wine.probe("press", IDRETRY)
    assert h.reply() == "answer\tretry"
    code, _ = h.finish(0)
    assert code == 0


def test_unattended_questions_show_no_box(wine, host):
    h = host("--unattended")
    assert h.send("ask", *RETRYCANCEL_WARNING, "Retry?") == "answer\tcancel"
    assert h.send("ask", *YESNO_QUESTION, "Install?") == "answer\tyes"
    assert wine.state()["boxes"] == []
    code, _ = h.finish(0)
    assert code == 0


def test_window_that_cannot_be_created_exits_99_without_worker(wine, host):
    h = host("--taken-class")
    assert h.reply() == "exit\t99\tworker\t0"
    assert h.proc.wait(timeout=WAIT_S) == 99


def test_launcher_runs_its_worker_in_the_window(wine, tmp_path):
    """The real entry point: the window shows, the worker's error box is owned
    by it, and the worker's code comes back as the exit code."""
    with socket.socket() as s:  # a loopback port nobody listens on
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    exe = tmp_path / "ZRKLauncher.exe"
    shutil.copy(BIN / "ZRKLauncher.exe", exe)
    proc = subprocess.Popen(["wine", str(exe), f"--base-url=http://127.0.0.1:{port}/",
                             "--no-launch"], env=wine.env, cwd=tmp_path,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        state = wine.wait_state(lambda s: s.get("boxes"), timeout=2 * WAIT_S,
                                what="the launcher's box")
        assert state["visible"] and state["title"] == TITLE
        box = state["boxes"][0]
        assert box["owned"] and box["caption"] == TITLE
        wine.screenshot("08-launcher-error")
        for button in box["buttons"]:
            if button["id"] in (IDOK, IDCANCEL):
                wine.probe("press", button["id"])
                break
        code = proc.wait(timeout=WAIT_S)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    result = (tmp_path / ".zrk_patch" / "last_result.txt").read_text()
    assert f"code={code}\n" in result.replace("\r\n", "\n")
    assert code != 99


def test_test_key_build_warns_in_the_detail_line_until_the_first_status(wine, host):
    h = host()
    shown(wine, detail=TEST_KEYS_WARNING)
    assert h.send("status", "Checking for updates", "Contacting the update server") == "ok"
    shown(wine, "Checking for updates", "Contacting the update server")
    code, _ = h.finish(0)
    assert code == 0
