#!/usr/bin/python3
"""A TCP relay on 127.0.0.1 that puts a link's latency, and optionally a
shared download rate, in front of a local server (nginx or an rsync daemon),
for bench/delta.sh.

  delay_proxy.py --port-file FILE [--watch-pid PID] [--lifetime SECONDS]
                 --route NAME:UPSTREAM_PORT:RTT_MS[:RATE] [--route ...]

Each route listens on an ephemeral port of 127.0.0.1 (FILE gets one line
"NAME PORT" per route once all of them listen) and relays every connection to
127.0.0.1:UPSTREAM_PORT. What it models, per connection:
  - each direction holds every piece of data for RTT_MS / 2 after it arrives,
    stamped on arrival and released on its own time, so data keeps flowing
    behind it and the delay costs no bandwidth (a request-answer exchange
    costs RTT_MS, however many bytes follow);
  - a new connection pays one more round trip before its first byte is
    passed on either way, like TCP's handshake;
  - RATE (bytes per second, K/M/G suffixes times 1024), when given, is one
    link shared by every connection of the route in the server-to-client
    direction: data is serialised onto it in arrival order, then delayed.
Connections are concurrent and kept alive as long as both ends keep them;
nothing is parsed, so HTTP keep-alive, pipelining and the rsync protocol all
pass unchanged. The relay exits when PID is gone, after SECONDS (3 hours by
default), or on SIGTERM.
"""

import argparse
import collections
import os
import selectors
import signal
import socket
import sys
import threading
import time

READ_SIZE = 1 << 20
# Pieces put on a rate-limited link: small enough that the pacing is smooth.
PACED_PIECE = 64 << 10
UNLIMITED_QUEUE = 64 << 20


def parse_rate(text):
    scale = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}
    if text and text[-1].upper() in scale:
        return int(text[:-1]) * scale[text[-1].upper()]
    return int(text)


class Link:
    """The shared bottleneck of a route's downloads: when it is next free."""

    def __init__(self, rate):
        self.rate = rate
        self.free_at = 0.0
        self.lock = threading.Lock()

    def occupy(self, arrival, size):
        """Time at which a piece that arrived at `arrival` has crossed the link."""
        with self.lock:
            start = max(arrival, self.free_at)
            self.free_at = start + size / self.rate
            return self.free_at


class Pipe:
    """One direction of a connection: read, stamp, hold, write."""

    def __init__(self, src, dst, one_way, floor, link, queue_cap):
        self.src, self.dst = src, dst
        self.one_way, self.floor, self.link = one_way, floor, link
        self.queue_cap = queue_cap
        self.queue = collections.deque()
        self.queued = 0
        self.cond = threading.Condition()
        self.closed = False

    def read_loop(self, on_error):
        try:
            while True:
                data = self.src.recv(READ_SIZE)
                arrival = time.monotonic()
                if not data:
                    self.put(max(arrival + self.one_way, self.floor), b"")
                    return
                pieces = [data]
                if self.link is not None:
                    pieces = [data[i:i + PACED_PIECE] for i in range(0, len(data), PACED_PIECE)]
                for piece in pieces:
                    crossed = arrival if self.link is None else self.link.occupy(arrival, len(piece))
                    self.put(max(crossed + self.one_way, self.floor), piece)
        except OSError:
            on_error()

    def put(self, release, data):
        with self.cond:
            while self.queued >= self.queue_cap and not self.closed:
                self.cond.wait()
            self.queue.append((release, data))
            self.queued += len(data)
            self.cond.notify_all()

    def write_loop(self, on_error):
        try:
            while True:
                with self.cond:
                    while not self.queue and not self.closed:
                        self.cond.wait()
                    if self.closed:
                        return
                    release, data = self.queue[0]
                wait = release - time.monotonic()
                if wait > 0:
                    time.sleep(wait)
                with self.cond:
                    self.queue.popleft()
                    self.queued -= len(data)
                    self.cond.notify_all()
                if not data:
                    self.dst.shutdown(socket.SHUT_WR)
                    return
                self.dst.sendall(data)
        except OSError:
            on_error()

    def close(self):
        with self.cond:
            self.closed = True
            self.cond.notify_all()


class Connection:
    def __init__(self, client, route):
        self.client = client
        self.route = route
        self.lock = threading.Lock()
        self.done = 0
        self.upstream = None

    def start(self):
        accepted = time.monotonic()
        try:
            self.upstream = socket.create_connection(("127.0.0.1", self.route.upstream_port))
        except OSError:
            self.client.close()
            return
        for s in (self.client, self.upstream):
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        one_way = self.route.rtt / 2
        # The handshake: the client's first byte can leave one round trip
        # after connecting, the server's half a round trip after that.
        up = Pipe(self.client, self.upstream, one_way, accepted + self.route.rtt + one_way,
                  None, UNLIMITED_QUEUE)
        down = Pipe(self.upstream, self.client, one_way, accepted + 2 * self.route.rtt,
                    self.route.link, self.route.queue_cap)
        self.pipes = (up, down)
        for pipe in self.pipes:
            for loop in (pipe.read_loop, pipe.write_loop):
                threading.Thread(target=self.run, args=(loop,), daemon=True).start()

    def run(self, loop):
        loop(self.fail)
        with self.lock:
            self.done += 1
            last = self.done == 4
        if last:
            self.close_sockets()

    def fail(self):
        # A reset on either side ends the whole connection, as it would end to end.
        for pipe in self.pipes:
            pipe.close()
        self.close_sockets()

    def close_sockets(self):
        for s in (self.client, self.upstream):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()


class Route:
    def __init__(self, text):
        parts = text.split(":")
        if len(parts) not in (3, 4):
            raise ValueError("a route is NAME:UPSTREAM_PORT:RTT_MS[:RATE]: %s" % text)
        self.name = parts[0]
        self.upstream_port = int(parts[1])
        self.rtt = float(parts[2]) / 1000
        rate = parse_rate(parts[3]) if len(parts) == 4 else 0
        self.link = Link(rate) if rate > 0 else None
        # Enough queued to keep a rate-limited link full across the delay,
        # little enough that a reader is not seconds ahead of the link.
        self.queue_cap = (UNLIMITED_QUEUE if rate == 0 else
                          int(rate * (self.rtt / 2 + 0.05)) + (1 << 20))
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(64)
        self.port = self.listener.getsockname()[1]


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--route", action="append", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--watch-pid", type=int, default=0)
    parser.add_argument("--lifetime", type=float, default=3 * 3600)
    args = parser.parse_args()
    try:
        routes = [Route(text) for text in args.route]
    except (ValueError, OSError) as e:
        print("delay_proxy: %s" % e, file=sys.stderr)
        return 2
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        for route in routes:
            f.write("%s %d\n" % (route.name, route.port))
    os.replace(tmp, args.port_file)

    selector = selectors.DefaultSelector()
    for route in routes:
        selector.register(route.listener, selectors.EVENT_READ, route)
    deadline = time.monotonic() + args.lifetime
    while time.monotonic() < deadline:
        if args.watch_pid and not alive(args.watch_pid):
            break
        for key, _ in selector.select(timeout=0.5):
            try:
                client, _ = key.fileobj.accept()
            except OSError:
                continue
            Connection(client, key.data).start()
    os._exit(0)


if __name__ == "__main__":
    sys.exit(main())
