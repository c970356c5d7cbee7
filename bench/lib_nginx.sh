#!/usr/bin/env bash
# Sourced by the benchmark scripts: a private nginx on 127.0.0.1.
#
#   source bench/lib_nginx.sh
#   zrk_nginx_start RUN_DIR DOC_ROOT   # sets ZRK_NGINX_PORT and ZRK_NGINX_PID
#   ...  http://127.0.0.1:$ZRK_NGINX_PORT/ serves DOC_ROOT
#   zrk_nginx_stop                     # safe to call more than once, and from a trap
#
# nginx runs as the current user with its own config, pid, log and temp paths
# in RUN_DIR (which must exist), in the foreground of a background job, on an
# ephemeral port. Nothing outside RUN_DIR is written. Call zrk_nginx_stop from
# the caller's EXIT trap so that nginx never outlives the script.
# ZRK_NGINX_HTTP_EXTRA and ZRK_NGINX_SERVER_EXTRA, when set, are added to the
# http and server blocks (e.g. a log_format, an access_log, a limit_rate).

ZRK_NGINX_PORT=""
ZRK_NGINX_PID=""
ZRK_NGINX_DIR=""

zrk_nginx_free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

zrk_nginx_write_config() {  # run dir, doc root, port
  local run="$1" docroot="$2" port="$3"
  mkdir -p "$run/temp"
  cat >"$run/nginx.conf" <<EOF
user $(id -un) $(id -gn);
worker_processes 4;
pid $run/nginx.pid;
error_log $run/error.log;
events { worker_connections 256; }
http {
  access_log off;
  default_type application/octet-stream;
  client_body_temp_path $run/temp/body;
  proxy_temp_path $run/temp/proxy;
  fastcgi_temp_path $run/temp/fastcgi;
  uwsgi_temp_path $run/temp/uwsgi;
  scgi_temp_path $run/temp/scgi;
  sendfile on;
  tcp_nopush on;
  ${ZRK_NGINX_HTTP_EXTRA:-}
  server {
    listen 127.0.0.1:$port;
    root $docroot;
    ${ZRK_NGINX_SERVER_EXTRA:-}
  }
}
EOF
}

zrk_nginx_start() {  # run dir, doc root
  local run="$1" docroot="$2" nginx_bin attempt code
  nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"
  [ -x "$nginx_bin" ] || { echo "nginx is not installed" >&2; return 1; }
  ZRK_NGINX_DIR="$run"
  # The free port is only free until someone else takes it: try a few.
  for attempt in 1 2 3 4 5; do
    ZRK_NGINX_PORT="$(zrk_nginx_free_port)"
    zrk_nginx_write_config "$run" "$docroot" "$ZRK_NGINX_PORT"
    "$nginx_bin" -p "$run" -c "$run/nginx.conf" -g 'daemon off;' 2>>"$run/error.log" &
    ZRK_NGINX_PID=$!
    for _ in $(seq 100); do
      kill -0 "$ZRK_NGINX_PID" 2>/dev/null || break
      code="$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$ZRK_NGINX_PORT/" || true)"
      [ "$code" != "000" ] && [ -n "$code" ] && return 0
      sleep 0.05
    done
    zrk_nginx_stop
    echo "nginx did not start on port $ZRK_NGINX_PORT (attempt $attempt)" >&2
  done
  echo "nginx error log:" >&2
  cat "$run/error.log" >&2 2>/dev/null || true
  return 1
}

zrk_nginx_stop() {
  local pid="$ZRK_NGINX_PID"
  ZRK_NGINX_PID=""
  [ -n "$pid" ] || return 0
  if kill -0 "$pid" 2>/dev/null; then
    # QUIT lets the workers finish and exit with the master; TERM, then KILL,
    # only if that takes too long.
    kill -QUIT "$pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 20); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
  fi
  wait "$pid" 2>/dev/null || true
  return 0
}
