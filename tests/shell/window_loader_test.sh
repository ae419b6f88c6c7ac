#!/usr/bin/env bash
# The window layer is a module of its own: korvu_desktop links no GTK/WebKit,
# loads libkorvu_window.so (every reference bound at once) only when it opens a
# window, and says clearly when the module is not there.
# usage: window_module_test.sh <korvu_desktop binary>
set -euo pipefail
bin="${1:?usage: window_module_test.sh <korvu_desktop>}"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

if linked="$(ldd "$bin" | grep -Ei 'gtk|webkit|javascriptcore')"; then
  fail "korvu_desktop links window libraries: $linked"
fi

open_window() {  # open_window <binary>: a window start without a display; prints its output
  env -u DISPLAY -u WAYLAND_DISPLAY KORVU_DATA_DIR="$scratch/data" HOME="$scratch" KORVUDB_MCP_PORT=0 "$1" 2>&1 && return 1
  return 0
}

# Beside the binary: the module loads and binds, then GTK finds no display.
out="$(open_window "$bin")" || fail "a window start without a display succeeded"
grep -q "could not open a window: no display" <<<"$out" || fail "unexpected output: $out"

# A copy of the binary without its module: a clear error, not a crash.
cp "$bin" "$scratch/korvu_desktop"
out="$(open_window "$scratch/korvu_desktop")" || fail "a window start without the module succeeded"
grep -q "could not load its window module (.*libkorvu_window.so: not found)" <<<"$out" || fail "unexpected output: $out"
echo "ok"
