# Sourced by benchmark groups: a private nginx serving one folder on 127.0.0.1, the way the
# content server does (Range, keep-alive, sendfile).
#
#   nginx_start <root>   starts it, prints the port; sets NGINX_PID and NGINX_PORT when called
#                        directly (inside $(...) only the port comes back; nginx_stop still works)
#   nginx_stop           stops it and removes its files; safe to call twice, or when nothing runs
#   NGINX_LIMIT_RATE     when set (e.g. 1m), each connection is served at most that many bytes a second
#
# NGINX_ACCESS_LOG=<file> before nginx_start logs every request there, for groups that count them.
#
# Its state lives in a folder named after this script's process, so nginx_stop finds the server
# even when nginx_start ran in a subshell.

_nginx_state() { echo "${TMPDIR:-/tmp}/velko-nginx.$$"; }

nginx_start() {
  local root dir port tries
  root=$(cd "$1" && pwd)
  dir=$(_nginx_state)
  rm -rf "$dir" && mkdir -p "$dir/tmp"
  for tries in 1 2 3 4 5 6 7 8 9 10; do
    port=$((20000 + RANDOM % 40000))
    {
      # As root the workers would otherwise drop to nobody, who can't read a private temp folder.
      [ "$(id -u)" -eq 0 ] && echo "user root;"
      cat <<CONF
worker_processes 2;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 256; }
http {
  access_log ${NGINX_ACCESS_LOG:-off};
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  default_type application/octet-stream;
  client_body_temp_path $dir/tmp/body;
  proxy_temp_path $dir/tmp/proxy;
  fastcgi_temp_path $dir/tmp/fastcgi;
  uwsgi_temp_path $dir/tmp/uwsgi;
  scgi_temp_path $dir/tmp/scgi;
  server {
    listen 127.0.0.1:$port;
    root $root;
    ${NGINX_LIMIT_RATE:+limit_rate $NGINX_LIMIT_RATE;}
  }
}
CONF
    } >"$dir/nginx.conf"
    /usr/sbin/nginx -p "$dir" -e "$dir/error.log" -c "$dir/nginx.conf" -g 'daemon off;' </dev/null >/dev/null 2>&1 &
    NGINX_PID=$!
    echo "$NGINX_PID" >"$dir/master.pid"
    # Ready once it answers; a taken port makes nginx exit, and another port is tried.
    local i
    for i in $(seq 1 100); do
      if ! kill -0 "$NGINX_PID" 2>/dev/null; then break; fi
      if curl -s -o /dev/null "http://127.0.0.1:$port/"; then
        NGINX_PORT=$port
        echo "$port"
        return 0
      fi
      sleep 0.05
    done
    kill "$NGINX_PID" 2>/dev/null; wait "$NGINX_PID" 2>/dev/null || true
  done
  echo "nginx did not start: $(tail -n 3 "$dir/error.log" 2>/dev/null)" >&2
  return 1
}

nginx_stop() {
  local dir pid
  dir=$(_nginx_state)
  [ -d "$dir" ] || return 0
  pid=$(cat "$dir/master.pid" 2>/dev/null || true)
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill -QUIT "$pid" 2>/dev/null || true
    # A quit that the master can't finish (a stuck client) ends in a plain kill.
    for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null || true; fi
    wait "$pid" 2>/dev/null || true
  fi
  rm -rf "$dir"
  unset NGINX_PID NGINX_PORT
}

# A fresh scratch folder named after <name>, on tmpfs when it has <GiB> free, so that figures
# measure the work and not the disk; otherwise under $TMPDIR.
scratch_dir() {
  local base=/dev/shm
  if [ ! -w "$base" ] || [ "$(df -Pk "$base" | awk 'NR == 2 { print $4 }')" -lt $(($2 * 1024 * 1024)) ]; then
    base=${TMPDIR:-/tmp}
  fi
  mktemp -d "$base/$1.XXXXXX"
}
