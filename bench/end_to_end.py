#!/usr/bin/python3
"""End-to-end benchmark of the launcher against nginx on 127.0.0.1.

(a) First install of a large release (default 2 GiB in 500 files) against
    three parallel curl processes downloading the same blobs to disk (no
    hashing, no install), in the same run: a throughput ratio (goal on Linux:
    at least 0.8).
(b) Up-to-date start of a many-file install (default 20,000 files; manifest
    and signature fetch included, --no-launch) against
    `find DIR -type f -printf '%s %T@\\n'` over the same folder: a time ratio
    (goal on Linux: at most 3).

nginx is started with its own configuration on an ephemeral port and stopped
afterwards. Everything lives in one temporary folder, removed at the end.

    bench/end_to_end.py [--target linux|windows] [--big-mib N] [--big-files N]
                        [--small-files N] [--runs N] [--keep]

The windows target runs build/windows/bin/ZRKLauncher.exe with `wine`; start
it inside a virtual display with a Wine prefix set up (see tests/e2e/run.sh),
and use a smaller release: Wine's hashing and HTTP are far slower.
"""

import argparse
import hashlib
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))
from testserver import sign_manifest  # noqa: E402

NGINX_CONFIG = """
daemon off;
master_process off;
worker_processes 1;
error_log {root}/error.log;
pid {root}/nginx.pid;
events {{ worker_connections 256; }}
http {{
  access_log off;
  sendfile on;
  client_body_temp_path {root}/tmp;
  proxy_temp_path {root}/tmp;
  fastcgi_temp_path {root}/tmp;
  uwsgi_temp_path {root}/tmp;
  scgi_temp_path {root}/tmp;
  default_type application/octet-stream;
  server {{
    listen 127.0.0.1:{port};
    root {root}/site;
  }}
}}
"""


class Nginx:
    def __init__(self, root):
        self.root = root
        self.site = os.path.join(root, "site")
        os.makedirs(os.path.join(self.site, "files"))
        os.makedirs(os.path.join(root, "tmp"))
        self.proc = None

    def start(self):
        for _ in range(5):
            s = socket.socket()
            s.bind(("127.0.0.1", 0))
            self.port = s.getsockname()[1]
            s.close()
            conf = os.path.join(self.root, "nginx.conf")
            with open(conf, "w") as f:
                f.write(NGINX_CONFIG.format(root=self.root, port=self.port))
            self.proc = subprocess.Popen(["nginx", "-c", conf, "-p", self.root],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.time() + 10
            while time.time() < deadline and self.proc.poll() is None:
                try:
                    socket.create_connection(("127.0.0.1", self.port), timeout=0.2).close()
                    return self
                except OSError:
                    time.sleep(0.05)
        raise RuntimeError("nginx did not start")

    def stop(self):
        if self.proc is not None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    @property
    def url(self):
        return "http://127.0.0.1:%d/" % self.port


def publish(nginx, files, exe):
    """files: list of (path, size, sha256) already stored as blobs."""
    doc = {"format": 1, "product": "ZRK", "channel": "live", "version": "1.0", "serial": 1,
           "exe": exe, "files": [{"path": p, "size": s, "sha256": h} for p, s, h in files]}
    data = json.dumps(doc).encode()
    with open(os.path.join(nginx.site, "manifest.json"), "wb") as f:
        f.write(data)
    with open(os.path.join(nginx.site, "manifest.sig"), "wb") as f:
        f.write(sign_manifest(data))


def write_blob(nginx, data):
    digest = hashlib.sha256(data).hexdigest()
    with open(os.path.join(nginx.site, "files", digest), "wb") as f:
        f.write(data)
    return digest


def launcher_command(target, install, args):
    if target == "windows":
        return ["wine", os.path.join(install, "ZRKLauncher.exe")] + args
    return [os.path.join(install, "ZRKLauncher")] + args


def fresh_install(target, folder):
    os.makedirs(folder)
    name = "ZRKLauncher.exe" if target == "windows" else "ZRKLauncher"
    shutil.copy2(os.path.join(REPO, "build", target, "bin", name), os.path.join(folder, name))
    return folder


def run_launcher(target, install, url):
    args = ["--unattended", "--hidden", "--no-launch", "--base-url=" + url]
    start = time.perf_counter()
    code = subprocess.run(launcher_command(target, install, args), stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
    elapsed = time.perf_counter() - start
    if code != 0:
        raise RuntimeError("launcher exited with %d in %s" % (code, install))
    return elapsed


def drop_page_cache_hint():
    # Not a real cache drop (needs privileges we do not assume); a sync keeps
    # the write-back of one phase from landing in the next one's time.
    subprocess.run(["sync"])


def bench_throughput(target, work, big_mib, big_files, keep):
    nginx = Nginx(os.path.join(work, "nginx-a")).start()
    try:
        size = big_mib * 1024 * 1024 // big_files
        files = []
        chunk = os.urandom(1 << 20)
        for i in range(big_files):
            # Distinct content per file without generating gigabytes of randomness.
            block = i.to_bytes(8, "little") + chunk[8:]
            data = block * (size // len(block)) + block[:size % len(block)]
            files.append(("data/pack%03d/file%04d.bin" % (i % 20, i), size, write_blob(nginx, data)))
        game = b"#!/bin/sh\n"
        files.append(("ZRK", len(game), write_blob(nginx, game)))
        publish(nginx, files, "ZRK")
        total = sum(s for _, s, _ in files)
        drop_page_cache_hint()

        # Three curl processes, each with a third of the blobs, to disk.
        out = os.path.join(work, "curl")
        os.makedirs(out)
        groups = [files[i::3] for i in range(3)]
        start = time.perf_counter()
        procs = []
        for g, group in enumerate(groups):
            cmd = ["curl", "-s", "-f"]
            for _, _, digest in group:
                cmd += ["-o", os.path.join(out, digest), nginx.url + "files/" + digest]
            procs.append(subprocess.Popen(cmd))
        if any(p.wait() != 0 for p in procs):
            raise RuntimeError("curl failed")
        curl_time = time.perf_counter() - start
        shutil.rmtree(out)
        drop_page_cache_hint()

        install = fresh_install(target, os.path.join(work, "install-a"))
        launcher_time = run_launcher(target, install, nginx.url)
        if not keep:
            shutil.rmtree(install)
    finally:
        nginx.stop()
    mib = total / (1 << 20)
    print("(a) first install, %d files, %.0f MiB" % (len(files), mib))
    print("    3 x curl:  %7.2f s  %7.1f MiB/s" % (curl_time, mib / curl_time))
    print("    launcher:  %7.2f s  %7.1f MiB/s" % (launcher_time, mib / launcher_time))
    ratio = curl_time / launcher_time
    print("    throughput ratio launcher/curl: %.2f (goal >= 0.8)" % ratio)
    return ratio


def bench_up_to_date(target, work, small_files, runs):
    nginx = Nginx(os.path.join(work, "nginx-b")).start()
    try:
        files = []
        for i in range(small_files):
            data = b"%08d" % i * 128
            files.append(("d%03d/f%05d.dat" % (i % 200, i), len(data), write_blob(nginx, data)))
        game = b"#!/bin/sh\n"
        files.append(("ZRK", len(game), write_blob(nginx, game)))
        publish(nginx, files, "ZRK")
        install = fresh_install(target, os.path.join(work, "install-b"))
        run_launcher(target, install, nginx.url)  # the first install itself is not timed

        launcher_times = [run_launcher(target, install, nginx.url) for _ in range(runs)]
        find_times = []
        for _ in range(runs):
            start = time.perf_counter()
            subprocess.run(["find", install, "-type", "f", "-printf", "%s %T@\\n"],
                           stdout=subprocess.DEVNULL, check=True)
            find_times.append(time.perf_counter() - start)
    finally:
        nginx.stop()
    lt = statistics.median(launcher_times)
    ft = statistics.median(find_times)
    print("(b) up-to-date start, %d files (median of %d)" % (len(files), runs))
    print("    find:      %7.3f s" % ft)
    print("    launcher:  %7.3f s" % lt)
    ratio = lt / ft
    print("    time ratio launcher/find: %.2f (goal <= 3)" % ratio)
    return ratio


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--target", choices=["linux", "windows"], default="linux")
    parser.add_argument("--big-mib", type=int, default=2048)
    parser.add_argument("--big-files", type=int, default=500)
    parser.add_argument("--small-files", type=int, default=20000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="zrk-bench-e2e-")
    try:
        bench_throughput(args.target, work, args.big_mib, args.big_files, args.keep)
        bench_up_to_date(args.target, work, args.small_files, args.runs)
    finally:
        if args.keep:
            print("work folder kept: " + work)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
