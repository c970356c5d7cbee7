"""The launcher under test: the target (Linux build or the Windows build under
Wine), a fresh install folder with the launcher copied in, runs of it, and
readers for what a run leaves behind (exit code, last_result.txt, the log's
message lines, state.txt, the game's record).

The Windows target expects the Wine prefix and virtual display to be set up
already (WINEPREFIX, DISPLAY, ... in the environment), as scripts/test.sh and
`tests/e2e/run.sh windows` do.
"""

import hashlib
import json
import os
import re
import shutil
import subprocess
import time
import urllib.parse

REPO_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TARGET = os.environ.get("ZRK_E2E_TARGET", "linux")
if TARGET not in ("linux", "windows"):
    raise RuntimeError("ZRK_E2E_TARGET must be linux or windows, not %r" % TARGET)
WINDOWS = TARGET == "windows"

LOG_LINE = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[ *\d+\] (.*)$")

# Per-target names of the launcher's files and of the game.
LAUNCHER_NAME = "ZRKLauncher.exe" if WINDOWS else "ZRKLauncher"
NEW_LAUNCHER_NAME = "ZRKLauncher.new.exe" if WINDOWS else "ZRKLauncher.new"
# The build's ZRK_DEFAULT_PROGRAM and ZRK_PRODUCT, for a build made with
# other values than the defaults (scripts/test.sh makes one).
DEFAULT_PROGRAM = os.environ.get("ZRK_E2E_DEFAULT_PROGRAM") or ("ZRK.exe" if WINDOWS else "ZRK")
PRODUCT = os.environ.get("ZRK_E2E_PRODUCT", "ZRK")
GAME_EXE = "bin/game.exe" if WINDOWS else "bin/game"
RUN_TIMEOUT = 240 if WINDOWS else 120
START_TRIES = 3  # starts of a Wine program, see Install.run


def old_launcher_name(self_name=LAUNCHER_NAME):
    if WINDOWS:
        base = self_name[:-4] if len(self_name) > 4 and self_name.lower().endswith(".exe") else self_name
        return base + ".old.exe"
    return self_name + ".old"


def build_dir():
    # ZRK_E2E_PRESET picks another build of the same target, e.g. linux-asan.
    return os.path.join(REPO_ROOT, "build", os.environ.get("ZRK_E2E_PRESET", TARGET), "bin")


def launcher_binary():
    # ZRK_E2E_LAUNCHER names the launcher file itself, e.g. the signed one of
    # the shipping recipe, which lies outside the build's bin folder.
    path = os.environ.get("ZRK_E2E_LAUNCHER") or os.path.join(build_dir(), LAUNCHER_NAME)
    if not os.path.isfile(path):
        raise RuntimeError("launcher not built: %s (build the %s preset first)" % (path, TARGET))
    return path


_GAME_SCRIPT = b"""#!/bin/sh
# Stand-in for the game: records its working folder and arguments.
out="${ZRK_E2E_GAME_RECORD:-game_record.txt}"
{
  printf 'cwd=%s\\n' "$(pwd)"
  for a in "$@"; do printf 'arg=%s\\n' "$a"; done
} > "$out.tmp" && mv "$out.tmp" "$out"
"""


def game_bytes():
    """The content of the game program for this target."""
    if WINDOWS:
        path = os.path.join(build_dir(), "fake_game.exe")
        if not os.path.isfile(path):
            # A release preset builds no test programs: the developer build's.
            path = os.path.join(REPO_ROOT, "build", TARGET, "bin", "fake_game.exe")
        with open(path, "rb") as f:
            return f.read()
    return _GAME_SCRIPT


SYSTEM_CA_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"


def trust_namespace(bundle):
    """The command prefix that runs a program in a private mount namespace in
    which `bundle` stands in for the system's CA bundle: libcurl and Wine's
    crypt32 both read that file, and nothing outside the namespace changes.
    Needs root (as CI runs the tests)."""
    return ["unshare", "-m", "sh", "-c",
            'mount --bind "$1" %s && shift && exec "$@"' % SYSTEM_CA_BUNDLE, "sh", str(bundle)]


def host_path(path):
    """How the launched programs see a path of this machine."""
    path = os.path.abspath(str(path))
    return "Z:" + path.replace("/", "\\") if WINDOWS else path


def request_paths(server, since=0):
    """The URL paths (without query) of the server's requests, oldest first,
    from request number `since` on."""
    return [urllib.parse.urlsplit(e["path"]).path for e in server.requests()[since:]]


def release_when(server, name, condition, timeout=RUN_TIMEOUT):
    """Lets the requests held by the server's `hold` rule `name` go on once
    condition() holds, or after timeout seconds (the test then fails on what
    it checks); meant to run in a thread beside a run of the launcher."""
    deadline = time.monotonic() + timeout
    while not condition() and time.monotonic() < deadline:
        time.sleep(0.05)
    server.release(name)


def sha256(data):
    return hashlib.sha256(data).hexdigest()


class Install:
    """A fresh install folder with the launcher in it."""

    def __init__(self, root, record_file):
        self.root = str(root)
        os.makedirs(self.root, exist_ok=True)
        self.launcher = os.path.join(self.root, LAUNCHER_NAME)
        shutil.copy2(launcher_binary(), self.launcher)
        self.state_dir = os.path.join(self.root, ".zrk_patch")
        self.record_file = str(record_file)
        # Put before every command line, e.g. trust_namespace(bundle).
        self.wrap = []
        # Extra environment of every run.
        self.extra_env = {}

    # --- running -------------------------------------------------------------

    def command(self, args, launcher=None):
        exe = launcher or self.launcher
        base = ["wine", exe] if WINDOWS else [exe]
        return list(self.wrap) + base + list(args)

    def env(self):
        env = dict(os.environ)
        env["ZRK_E2E_GAME_RECORD"] = host_path(self.record_file)
        env.update(self.extra_env)
        return env

    def run(self, *args, base_url=None, timeout=RUN_TIMEOUT, unattended=True):
        """Runs the launcher to its end; returns the exit code."""
        argv = []
        if unattended:
            argv += ["--unattended", "--hidden"]
        if base_url is not None:
            argv.append("--base-url=" + base_url)
        argv += list(args)
        for attempt in range(1, START_TRIES + 1):
            log_before = self._log_stamp()
            # No pipes: under Wine every process the launcher starts (the game,
            # a new launcher) would hold them open, and the run would seem to
            # last until those end.
            proc = subprocess.run(self.command(argv), cwd=self.root, env=self.env(),
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL, timeout=timeout)
            # Wine now and then fails to start a program at all and ends with
            # 1, a code the launcher never uses (more often on a loaded
            # machine). Such a start wrote no log line, so it is tried again;
            # any run of the launcher itself counts as it ended.
            if self._not_started(proc.returncode, log_before) and attempt < START_TRIES:
                continue
            return proc.returncode

    def _not_started(self, code, log_before):
        return WINDOWS and code == 1 and self._log_stamp() == log_before

    def _log_stamp(self):
        """Size and modification time of the launcher's log, or None."""
        try:
            st = os.stat(self.state_path("launcher.log"))
        except FileNotFoundError:
            return None
        return (st.st_size, st.st_mtime_ns)

    def start_until(self, ready, *args, base_url=None, timeout=RUN_TIMEOUT):
        """Starts the launcher and waits until ready() holds while it runs
        (a start that Wine fails is made again); returns the Popen."""
        for _ in range(START_TRIES):
            log_before = self._log_stamp()
            proc = self.start(*args, base_url=base_url)
            deadline = time.monotonic() + timeout
            while proc.poll() is None and not ready() and time.monotonic() < deadline:
                time.sleep(0.05)
            if proc.poll() is None or not self._not_started(proc.returncode, log_before):
                break
        if not ready():
            code = proc.poll()
            if code is None:
                proc.kill()
                proc.wait()
            raise AssertionError("the launcher did not get there within %s s (exit code %s)"
                                 % (timeout, code))
        return proc

    def start(self, *args, base_url=None):
        """Starts the launcher without waiting; returns the Popen."""
        argv = ["--unattended", "--hidden"]
        if base_url is not None:
            argv.append("--base-url=" + base_url)
        argv += list(args)
        return subprocess.Popen(self.command(argv), cwd=self.root, env=self.env(),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)

    # --- what a run leaves ---------------------------------------------------

    def path(self, rel):
        return os.path.join(self.root, *rel.split("/"))

    def state_path(self, name):
        return os.path.join(self.state_dir, name)

    def read(self, rel):
        with open(self.path(rel), "rb") as f:
            return f.read()

    def write(self, rel, data):
        full = self.path(rel)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)

    def result_text(self):
        with open(self.state_path("last_result.txt"), "rb") as f:
            return f.read().decode("utf-8")

    def result(self):
        """last_result.txt as a dict; "message" is everything after "message="
        up to the record's final line feed (it may span several lines)."""
        text = self.result_text()
        head, sep, message = text.partition("message=")
        assert sep, "no message= line in %r" % text
        fields = dict(line.split("=", 1) for line in head.splitlines())
        assert message.endswith("\n")
        fields["message"] = message[:-1]
        fields["code"] = int(fields["code"])
        fields["launched"] = int(fields["launched"])
        return fields

    def log_messages(self, name="launcher.log"):
        path = self.state_path(name)
        if not os.path.exists(path):
            return []
        with open(path, "rb") as f:
            text = f.read().decode("utf-8", "replace")
        out = []
        for line in text.split("\r\n"):
            m = LOG_LINE.match(line)
            if m:
                out.append(m.group(1))
        return out

    def state(self):
        path = self.state_path("state.txt")
        if not os.path.exists(path):
            return {}
        with open(path, "rb") as f:
            lines = f.read().decode("utf-8").splitlines()
        return dict(line.split("=", 1) for line in lines if "=" in line)

    def write_state(self, entries):
        os.makedirs(self.state_dir, exist_ok=True)
        text = "".join("%s=%s\n" % (k, v) for k, v in sorted(entries.items()))
        with open(self.state_path("state.txt"), "wb") as f:
            f.write(text.encode("utf-8"))

    def game_files(self):
        """Every file below the install folder except the launcher's own."""
        out = {}
        for folder, dirs, files in os.walk(self.root):
            dirs[:] = [d for d in dirs if d != ".zrk_patch"]
            for name in files:
                full = os.path.join(folder, name)
                rel = os.path.relpath(full, self.root).replace(os.sep, "/")
                if rel != LAUNCHER_NAME:
                    out[rel] = full
        return out

    def staging_entries(self):
        names = []
        for sub in ("dl", "blobs"):
            folder = self.state_path(sub)
            if os.path.isdir(folder):
                names += [sub + "/" + n for n in os.listdir(folder)]
        return names

    def wait_game_record(self, timeout=RUN_TIMEOUT):
        """The game's record (cwd, args), waiting for the game to write it."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            if os.path.exists(self.record_file):
                with open(self.record_file, "rb") as f:
                    lines = f.read().decode("utf-8").splitlines()
                cwd = [l[4:] for l in lines if l.startswith("cwd=")]
                args = [l[4:] for l in lines if l.startswith("arg=")]
                return cwd[0] if cwd else None, args
            time.sleep(0.05)
        raise AssertionError("the game did not run within %s s" % timeout)

    def game_ran(self, settle=1.0):
        """True when a game record appears within `settle` seconds: for checks
        that the game did not run. That it did is waited for with
        wait_game_record, as a started game may write its record late."""
        deadline = time.time() + settle
        while time.time() < deadline:
            if os.path.exists(self.record_file):
                return True
            time.sleep(0.05)
        return os.path.exists(self.record_file)


VERSION_MARKER = re.compile(rb"ZRKLAUNCHER-VERSION:([0-9.]+);")


def with_version_marker(data, version):
    """A launcher file carrying `version` the way a launcher build does (the
    marker zrk-publish release --launcher reads): a launcher's own marker is
    rewritten in place, where its length allows no shift of the program's
    bytes; other bytes get one appended."""
    marker = b"ZRKLAUNCHER-VERSION:" + version.encode() + b";"
    found = VERSION_MARKER.search(data)
    if found is None:
        return data + b"\0" + marker + b"\0"
    assert len(found.group(0)) == len(marker), "a launcher's marker changes in place only"
    return data[:found.start()] + marker + data[found.end():]


def publish_with_tool(site, files, version, exe=GAME_EXE, channel="live", args=(),
                      launcher=None, launcher_version=None, min_free_disk=None, chunk_min=None):
    """Publishes a build folder holding `files` as the channel's next release on
    the site folder `site`, with the studio's tool (zrk-publish release, signed
    with the primary key of testserver.KEYS_DIR). The tool picks the serial (one above the
    published one) and turns files that the build no longer has into remove
    entries. Returns the published manifest as a dict."""
    import tempfile
    tool = os.path.join(REPO_ROOT, "build", "linux", "bin", "zrk-publish")
    if not os.path.isfile(tool):
        raise RuntimeError("zrk-publish not built: %s (build the linux preset)" % tool)
    import testserver
    keys = testserver.KEYS_DIR
    key_id = testserver.key_id_of("primary").hex()
    work = tempfile.mkdtemp(prefix="zrk-build-")
    try:
        build = os.path.join(work, "build")
        for rel, data in files.items():
            full = os.path.join(build, *rel.split("/"))
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "wb") as f:
                f.write(data)
        cmd = [tool, "release", "--site", str(site), "--channel", channel, "--version", version,
               "--exe", exe, "--product", PRODUCT, "--key", os.path.join(keys, "primary.key"),
               "--id", key_id]
        for arg in args:
            cmd += ["--arg", arg]
        if min_free_disk is not None:
            cmd += ["--min-free-disk", str(min_free_disk)]
        if chunk_min is not None:
            cmd += ["--chunk-min", str(chunk_min)]
        if launcher is not None:
            path = os.path.join(work, "launcher")
            with open(path, "wb") as f:
                f.write(launcher)
            cmd += ["--launcher", path, "--launcher-version", launcher_version]
        proc = subprocess.run(cmd + [build], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if proc.returncode != 0:
            raise RuntimeError("zrk-publish release failed: " + proc.stdout.decode(errors="replace"))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    folder = str(site) if channel == "live" else os.path.join(str(site), channel)
    with open(os.path.join(folder, "manifest.json"), "rb") as f:
        return json.loads(f.read().decode("utf-8"))


class Release:
    """A release as the publishing side makes it: manifest.json with its
    signature and the blobs, put on a test server."""

    def __init__(self, files, exe=GAME_EXE, version="1.0", serial=1, channel="live", args=(),
                 remove=(), **extra):
        self.files = dict(files)
        self.exe = exe
        self.version = version
        self.serial = serial
        self.channel = channel
        self.args = list(args)
        self.remove = list(remove)
        self.extra = extra

    def document(self):
        doc = {
            "format": 1,
            "product": PRODUCT,
            "channel": self.channel,
            "version": self.version,
            "serial": self.serial,
            "exe": self.exe,
            "args": self.args,
            "files": [{"path": p, "size": len(d), "sha256": sha256(d)}
                      for p, d in self.files.items()],
        }
        if self.remove:
            doc["remove"] = self.remove
        doc.update(self.extra)
        return doc

    def manifest_bytes(self):
        return json.dumps(self.document(), indent=1).encode("utf-8")

    def publish(self, server, channel=None, key="primary", manifest=None):
        """Puts the blobs and the signed manifest on `server`, in the folder of
        `channel` (default: the release's own channel). `manifest` replaces the
        generated manifest bytes (signed all the same)."""
        for data in self.files.values():
            server.put_blob(data)
        data = manifest if manifest is not None else self.manifest_bytes()
        server.put_manifest(channel or self.channel, data, key)
        return data
