"""A local RFC 3161 time-stamping server for the shipping recipe's test run,
so that its signing step time-stamps as a studio's does, without a network.

    tsa_server.py FOLDER

FOLDER holds tsa.pem and tsa.key (a certificate for time stamping), ca.pem
(its CA) and ts.cnf (the `openssl ts` settings). Listens on 127.0.0.1 at a
free port, prints the port on one line, answers every POST of a time-stamp
query with `openssl ts -reply`, and stops by itself after 30 minutes or 50
requests."""

import http.server
import os
import subprocess
import sys
import tempfile
import threading

LIFETIME_S = 1800
MAX_REQUESTS = 50


def main():
    folder = os.path.abspath(sys.argv[1])
    served = []

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            served.append(1)
            query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            with tempfile.TemporaryDirectory() as work:
                query_file = os.path.join(work, "query.tsq")
                reply_file = os.path.join(work, "reply.tsr")
                with open(query_file, "wb") as f:
                    f.write(query)
                proc = subprocess.run(
                    ["openssl", "ts", "-reply", "-config", os.path.join(folder, "ts.cnf"),
                     "-queryfile", query_file, "-signer", os.path.join(folder, "tsa.pem"),
                     "-inkey", os.path.join(folder, "tsa.key"), "-chain", os.path.join(folder, "ca.pem"),
                     "-out", reply_file],
                    cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                reply = b""
                if proc.returncode == 0:
                    with open(reply_file, "rb") as f:
                        reply = f.read()
                else:
                    sys.stderr.write(proc.stderr.decode(errors="replace"))
            self.send_response(200 if reply else 500)
            self.send_header("Content-Type", "application/timestamp-reply")
            self.send_header("Content-Length", str(len(reply)))
            self.end_headers()
            self.wfile.write(reply)
            if len(served) >= MAX_REQUESTS:
                threading.Thread(target=server.shutdown).start()

        def log_message(self, *args):
            pass

    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    timer = threading.Timer(LIFETIME_S, server.shutdown)
    timer.daemon = True
    timer.start()
    server.serve_forever()


if __name__ == "__main__":
    main()
