#!/usr/bin/env bash
# The desktop window under a virtual display with a window manager: the page
# loads from the embedded assets, reaches the core through the injected bridge,
# mounts its title-bar controls, and the window is titled and maximised; a
# CSV exported from SQL Lab lands in the download folder.
# usage: window_test.sh <korvu_desktop binary> <artifacts folder>
set -euo pipefail

bin="${1:?usage: window_test.sh <korvu_desktop> <artifacts folder>}"
artifacts="${2:?usage: window_test.sh <korvu_desktop> <artifacts folder>}"
bin="$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")"

if [[ "${KORVU_WINDOW_TEST_INNER:-}" != 1 ]]; then
  exec xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" \
    env KORVU_WINDOW_TEST_INNER=1 bash "$0" "$bin" "$artifacts"
fi

mkdir -p "$artifacts"
scratch="$(mktemp -d)"
log="$scratch/app.log"
wm_pid=""
app_pid=""

stop() {  # stop <pid>: TERM, then KILL after 5 s
  local pid="$1"
  [[ -n "$pid" ]] && kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
cleanup() {
  stop "$app_pid"
  stop "$wm_pid"
  rm -rf "$scratch"
}
trap cleanup EXIT

failed() {
  echo "window test: $*" >&2
  import -window root "$artifacts/desktop-window-failed.png" 2>/dev/null || true
  echo "---- application log ----" >&2
  cat "$log" >&2 || true
  exit 1
}

# wait_for <seconds> <description> <command...>: polls every 0.2 s.
wait_for() {
  local seconds="$1" what="$2"
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    ((SECONDS < deadline)) || failed "timed out after ${seconds} s waiting for ${what}"
    [[ -z "$app_pid" ]] || kill -0 "$app_pid" 2>/dev/null || failed "the application exited while waiting for ${what}"
    sleep 0.2
  done
}

# Maximising is the window manager's work, as on a desktop.
openbox --sm-disable >"$scratch/openbox.log" 2>&1 &
wm_pid=$!
wm_ready() { [[ "$(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null)" == *"window id"* ]]; }
wait_for 20 "the window manager" wm_ready

mkdir -p "$scratch/home/.config/glib-2.0/settings" "$scratch/data" "$scratch/downloads" "$scratch/shop"
# A folder to mount, a download folder of the user's own, and a folder
# chooser that opens where the application was started (in the shop folder).
printf 'region,amount\nnorth,10\nsouth,32\n' >"$scratch/shop/sales.csv"
printf 'XDG_DOWNLOAD_DIR="%s"\n' "$scratch/downloads" >"$scratch/home/.config/user-dirs.dirs"
printf "[org/gtk/settings/file-chooser]\nstartup-mode='cwd'\n" >"$scratch/home/.config/glib-2.0/settings/keyfile"
# Software rendering: the virtual display has no GPU. No accessibility bus either.
(cd "$scratch/shop" && exec env HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/.config" GSETTINGS_BACKEND=keyfile \
  KORVU_DATA_DIR="$scratch/data" XDG_DATA_HOME="$scratch/home/.local/share" \
  KORVUDB_LOG="info,webview=debug" NO_COLOR=1 NO_AT_BRIDGE=1 KORVUDB_MCP_PORT=0 \
  WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1 \
  "$bin") >"$log" 2>&1 &
app_pid=$!

logged() { grep -qF "$1" "$log"; }
wait_for 60 "the page's greet call" logged "webview::window: ipc call greet"
# The title-bar controls read the maximised state once they have mounted.
wait_for 30 "the window controls" logged "webview::window: ipc call plugin:window|is_maximized"

# awk reads to the end: an early exit would break the pipe under pipefail.
window_id() { xwininfo -root -tree | awk '/"Korvudb"/ && !found { print $1; found = 1 }'; }
has_window() { [[ -n "$(window_id)" ]]; }
wait_for 10 "a window titled Korvudb" has_window
wid="$(window_id)"

title="$(xprop -id "$wid" _NET_WM_NAME)"
[[ "$title" == '_NET_WM_NAME(UTF8_STRING) = "Korvudb"' ]] || failed "unexpected window title: $title"

maximised() {
  local state
  state="$(xprop -id "$wid" _NET_WM_STATE)"
  [[ "$state" == *_NET_WM_STATE_MAXIMIZED_VERT* && "$state" == *_NET_WM_STATE_MAXIMIZED_HORZ* ]]
}
wait_for 10 "the window to be maximised" maximised

# The shell is up once it has made its start-up reads; give it a moment to
# paint before the picture.
wait_for 30 "the shell's start-up reads" logged "webview::window: ipc call get_workspace_llm_settings"
sleep 1
import -window root "$artifacts/desktop-window.png" || failed "could not take the screenshot"

# The page's own title-bar buttons drive the window: 46 px wide each, over the
# full height of the 60 px top bar at its right end (Minimize, Maximize/Restore, Close).
click_button() {  # click_button <index from the right, 1 = Close>
  local width
  width="$(xwininfo -id "$wid" | awk '/^  Width:/ { print $2 }')"
  xdotool mousemove --window "$wid" $((width - 46 * $1 + 23)) 20 click 1
}
calls() { grep -cF "webview::window: ipc call $1" "$log" || true; }
# The page lays its controls out for the new size only after a resize: they
# read the state again once it has, and only then are they where a click
# expects them. mark_reads before the resize, then wait_for ... reread.
mark_reads() { reads_before="$(calls 'plugin:window|is_maximized')"; }
reread() { (($(calls 'plugin:window|is_maximized') > reads_before)); }
mark_reads
not_maximised() { ! maximised; }
click_button 2
wait_for 20 "the Restore button to restore the window" not_maximised
wait_for 20 "the controls to read the state again after the resize" reread

# The top bar's own surface (5 px below its top edge, above the centred
# controls) moves the restored window. The move is two hops away from the
# press: the page sees the press move and asks the core, which hands the
# window to the window manager; only then does the window follow the pointer.
# So the button stays down until the hand-off is logged, and the pointer
# keeps moving, as a hand would, until the window follows.
position() { xwininfo -id "$wid" | awk '/Absolute upper-left X:/ { x = $4 } /Absolute upper-left Y:/ { y = $4 } END { print x "," y }'; }
before="$(position)"
xdotool mousemove --window "$wid" 300 5 mousedown 1 mousemove_relative --sync 10 10
wait_for 20 "the page to hand the window to the window manager for a move" \
  logged "webview::window: window move handed to the window manager"
drag_on() { xdotool mousemove_relative --sync 4 3 && [[ "$(position)" != "$before" ]]; }
wait_for 20 "a drag on the title bar to move the window (still at $before)" drag_on
xdotool mouseup 1
# ...and a double click on it maximises.
mark_reads
xdotool mousemove --window "$wid" 300 5 click --repeat 2 --delay 80 1
wait_for 20 "a double click on the title bar to maximise the window" maximised
wait_for 20 "the controls to read the state again after maximising" reread
(($(calls 'plugin:window|internal_toggle_maximize') == 1)) || failed "expected one internal_toggle_maximize call"
(($(calls 'plugin:window|toggle_maximize') == 1)) || failed "expected one toggle_maximize call"

# A page download lands in the user's download folder under its own name.
# The way there is a user's: close the first-run dialogs, open the data setup
# drawer (the sixth stop from the top), pick the folder in the chooser, mount
# it, go to SQL Lab from the command palette, run a query from the editor and
# press Export CSV (the stop before the editor once a result is in).
key() { xdotool key --clearmodifiers "$@"; sleep 0.5; }
xdotool windowactivate --sync "$wid" 2>/dev/null || xdotool windowfocus --sync "$wid"
# Escape closes the first-run dialogs one at a time, once the page has the
# keyboard: it is pressed until their backdrop no longer dims the empty top
# right of the home page (a loaded machine can drop the first press).
dimmed() {
  local colour
  colour="$(import -window root -crop 1x1+1498+115 -depth 8 txt:- 2>/dev/null | awk 'NR == 2 { print $3 }')"
  [[ "$colour" =~ ^#([0-9A-Fa-f]{2}) ]] && ((16#${BASH_REMATCH[1]} < 0xE0))
}
# The dialogs come one after the other, so the backdrop must stay away a
# moment before the page counts as clear.
dialogs_closed() { ! dimmed && sleep 1.5 && ! dimmed || { key Escape; false; }; }
wait_for 30 "the first-run dialogs to close" dialogs_closed
# A closed dialog hands the focus back to whatever had it when the dialog
# opened (a window button, clicked above), so the count starts from a known
# place: a click on the bare top left corner of the page.
xdotool mousemove --window "$wid" 4 48 click 1
sleep 0.5
for _ in 1 2 3 4 5 6; do key Tab; done
key Return
key Tab
key Tab
key Return
wait_for 20 "the folder chooser" logged "webview::window: ipc call plugin:dialog|open"
chooser_shown() { [[ "$(xwininfo -root -tree)" == *'"Mount Local Data Volume"'* ]]; }
wait_for 20 "the folder chooser's window" chooser_shown
sleep 1
key alt+o
key Tab
key Return
wait_for 30 "the folder to be mounted" logged "webview::window: ipc call configure_local_engine"
sleep 1
key Escape
key ctrl+k
xdotool type --delay 40 "SQL Lab"
sleep 0.5
key Return
sleep 1
xdotool mousemove --window "$wid" 1000 500 click 1
sleep 0.5
key ctrl+a
xdotool type --delay 10 "SELECT region, amount FROM sales ORDER BY region"
sleep 0.3
key ctrl+Return
wait_for 30 "the query's result" logged "webview::window: ipc call get_query_execution_result"
sleep 1.5
key shift+Tab
key Return
wait_for 20 "the CSV download" logged "webview::window: download saved to $scratch/downloads/query-"
csv="$(ls "$scratch/downloads"/query-*.csv 2>/dev/null | head -1)"
[[ -n "$csv" ]] || failed "no CSV in the download folder: $(ls -A "$scratch/downloads" "$scratch/home")"
[[ "$(ls -A "$scratch/downloads" | wc -l)" == 1 ]] || failed "more than one file downloaded: $(ls -A "$scratch/downloads")"
grep -q '^north,10' "$csv" && grep -q '^south,32' "$csv" || failed "unexpected CSV: $(cat "$csv")"
import -window root "$artifacts/desktop-window-download.png" || true

if grep -q "ERROR\|panicked" "$log"; then failed "the application logged an error"; fi

click_button 1
app_gone() { ! kill -0 "$app_pid" 2>/dev/null; }
deadline=$((SECONDS + 15))
until app_gone; do
  ((SECONDS < deadline)) || failed "the Close button did not end the application"
  sleep 0.2
done
wait "$app_pid" || failed "the application exited with status $? after Close"
app_pid=""
echo "window test: ok (window $wid)"
