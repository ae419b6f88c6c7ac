#!/usr/bin/env bash
# A served korvu_desktop stopped by SIGTERM or Ctrl+C exits cleanly and leaves
# no engine spill folder behind in the temporary folder.
# usage: serve_stop_test.sh <korvu_desktop binary>
set -euo pipefail
bin="${1:?usage: serve_stop_test.sh <korvu_desktop>}"
scratch="$(mktemp -d)"
pid=""
trap '[ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; [ -f "$scratch/out" ] && cat "$scratch/out" >&2; exit 1; }

for sig in TERM INT; do
  mkdir -p "$scratch/tmp-$sig"
  TMPDIR="$scratch/tmp-$sig" KORVU_DATA_DIR="$scratch/data-$sig" HOME="$scratch" KORVUDB_MCP_PORT=0 \
    "$bin" --serve --port 0 >"$scratch/out" 2>&1 &
  pid=$!
  for _ in $(seq 200); do
    grep -q "Korvudb is serving" "$scratch/out" && break
    kill -0 "$pid" 2>/dev/null || fail "the server ended before serving"
    sleep 0.1
  done
  url="$(grep -o 'http://127.0.0.1:[0-9]*/#k=[A-Za-z0-9_-]*' "$scratch/out")" || fail "no served address"
  # A local folder source opens the engine, and with it its spill folder.
  mkdir -p "$scratch/folder"
  printf 'a,b\n1,2\n' >"$scratch/folder/t.csv"
  curl -s --max-time 30 -H 'Content-Type: application/json' -H "X-Korvu-Key: ${url##*#k=}" \
    --data "{\"path\":\"$scratch/folder\"}" "${url%%/#k=*}/ipc/invoke/configure_local_engine" >"$scratch/answer" ||
    fail "the engine call failed"
  grep -q '"ok":true' "$scratch/answer" || fail "the engine did not open: $(cat "$scratch/answer")"
  compgen -G "$scratch/tmp-$sig/korvu-spill-*" >/dev/null || fail "no engine spill folder appeared"
  kill -"$sig" "$pid"
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && fail "SIG$sig did not stop the server"
  rc=0; wait "$pid" || rc=$?
  pid=""
  [ "$rc" -eq 0 ] || fail "SIG$sig ended the server with status $rc"
  if compgen -G "$scratch/tmp-$sig/korvu-spill-*" >/dev/null; then fail "SIG$sig left a spill folder"; fi
done
echo "ok"
