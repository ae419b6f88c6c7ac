#!/usr/bin/env bash
# A throwaway PostgreSQL server for tests that need a real driver's error texts.
#   pg_throwaway.sh start DIR PORT PASSWORD   -> server on 127.0.0.1:PORT, user "korvu"
#   pg_throwaway.sh stop DIR                  -> stops it and removes DIR
# initdb refuses to run as root, so as root the server runs as "nobody".
set -euo pipefail
bin=/usr/lib/postgresql/15/bin
cmd=$1 dir=$2
as_owner() {
  if [ "$(id -u)" = 0 ]; then runuser -u nobody -- "$@"; else "$@"; fi
}
case "$cmd" in
  start)
    port=$3 password=$4
    [ -x "$bin/initdb" ] || { echo "no PostgreSQL 15 server binaries at $bin" >&2; exit 3; }
    if [ "$(id -u)" = 0 ]; then chown nobody "$dir"; fi
    printf '%s\n' "$password" > "$dir/pw"
    if [ "$(id -u)" = 0 ]; then chown nobody "$dir/pw"; fi
    as_owner "$bin/initdb" -D "$dir/data" -U korvu --auth=scram-sha-256 --pwfile="$dir/pw" \
      -E UTF8 --no-sync >"$dir/initdb.log" 2>&1
    as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 30 \
      -o "-c listen_addresses=127.0.0.1 -p $port -k $dir -c fsync=off" start >/dev/null
    ;;
  stop)
    if [ -d "$dir/data" ]; then
      as_owner "$bin/pg_ctl" -D "$dir/data" -m immediate -w -t 30 stop >/dev/null 2>&1 || true
    fi
    rm -rf "$dir"
    ;;
esac
