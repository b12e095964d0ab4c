#!/usr/bin/env bash
# The windowed program as a user meets it, observed from outside through the X server and the
# session bus only: the splash window appears, the main page's start-up hands over to "main" (title
# "Larchbow v2", no decorations), close to background hides "main" to the tray, the tray brings it
# back, and quitting from the tray ends the process with exit code 0.
#
#   window_shell_test.sh <larchbow program> <folder for screenshots and logs> <map watcher>
#
# Needs DISPLAY (an X server without a window manager will do) and a session bus; scripts/test starts
# both. Exits 77 (skipped) without them.
set -euo pipefail

exe=$1
out=$2
map_watch=$3
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${DISPLAY:-}" ] || [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  echo "no display or session bus: skipped"
  exit 77
fi
mkdir -p "$out"
rm -f "$out"/*.png
work=$(mktemp -d)
pids=()
started=""
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  import -window root "$out/failure.png" 2>/dev/null || true
  echo "started $started" >&2; cat "$work/splash.log" "$work/maps.log" >&2 || true
  echo "--- program output" >&2
  cat "$work/program.log" >&2 || true
  exit 1
}

. "$here/x11_helpers.sh"

running() { kill -0 "$pid" 2>/dev/null; }
gone() { ! running; }
tray_registered() { [ -s "$work/tray-items" ]; }
# The drawn close button (top right of the title bar), clicked until "main" is hidden: on a loaded
# machine the page may not yet have seen the pointer arrive when the button goes down, and a user
# would click again.
close_main() {
  local attempt
  for attempt in 1 2 3; do
    click_at "$main" $((width - 23)) 18
    wait_for 10 unmapped "$main" && return 0
  done
  return 1
}
# A user's click: the pointer moves there first, then the button goes down and up.
click_at() {
  xdotool mousemove --window "$1" "$2" "$3"
  sleep 0.3
  xdotool click 1
}

/usr/bin/python3 "$here/tray_host.py" watch "$work/tray-items" &
pids+=($!)
wait_for 30 gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
  --method org.freedesktop.DBus.GetNameOwner org.kde.StatusNotifierWatcher || fail "tray host did not start"
sleep 0.3

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
mkdir -p "$HOME"
# Every mapping of the splash window is an event of the X server, seen however briefly it shows.
"$map_watch" splashscreen >"$work/maps.log" 2>&1 &
pids+=($!)
wait_for 30 grep -q ready "$work/maps.log" || fail "the map watcher did not start"
started=$(date +%s.%N)
"$exe" >"$work/program.log" 2>&1 &
pid=$!
pids+=($pid)

# Watches the splash window (by its role) from its creation until it is gone, noting when it is seen
# on the screen.
(
  splash=""
  for ((i = 0; i < 1200; i++)); do
    if [ -z "$splash" ]; then
      splash=$(window_of splashscreen) || splash=""
      [ -n "$splash" ] && echo "created $splash $(date +%s.%N)" >>"$work/splash.log"
    elif ! state=$(xwininfo -id "$splash" 2>/dev/null | sed -n 's/.*Map State: //p') || [ -z "$state" ]; then
      echo "gone $(date +%s.%N)" >>"$work/splash.log"
      exit 0
    elif [ "$state" = IsViewable ] && ! grep -q shown "$work/splash.log"; then
      echo "shown $(date +%s.%N)" >>"$work/splash.log"
    fi
    sleep 0.02
  done
) &
pids+=($!)

# Start-up: "main" comes up by the hand-over, the splash window is gone.
wait_for 30 window_of main || fail "no main window"
main=$(window_of main)
wait_for 30 viewable "$main" || fail "main was never shown"
echo "main shown $(awk "BEGIN { print $(date +%s.%N) - $started }") s after start"
[ "$(xprop -id "$main" WM_NAME)" = 'WM_NAME(STRING) = "Larchbow v2"' ] || fail "title: $(xprop -id "$main" WM_NAME)"
# No decorations: the Motif hints say "decorations" (flag 0x2) with none of them.
hints=$(xprop -id "$main" _MOTIF_WM_HINTS)
[[ "$hints" == *"= 0x2, 0x0, 0x0"* ]] || fail "main has decorations: $hints"
# The splash window was created, appeared, and was closed by the hand-over.
wait_for 30 grep -q gone "$work/splash.log" || fail "the splash window is still there"
grep -q created "$work/splash.log" || fail "no splash window was created"
wait_for 30 grep -q splashscreen "$work/maps.log" || fail "the splash window never appeared"
import -window root "$out/main-window.png"

# Close to background: the page's setting turns it on, the tray icon appears at the host.
click_at "$main" 24 60
wait_for 30 tray_registered || fail "no tray icon registered"
sleep 0.5
tray=$(/usr/bin/python3 "$here/tray_host.py" describe "$work/tray-items")
[ "$tray" = '{"id": "larchbow-tray", "title": "Larchbow", "items": ["Show Larchbow", "Quit"]}' ] || fail "tray: $tray"
import -window root "$out/setting-on.png"

# The drawn close button (top right of the title bar) hides "main"; the process lives on.
width=$(xwininfo -id "$main" | sed -n 's/.*Width: //p')
close_main || fail "main was not hidden on close"
sleep 0.5
running || fail "the program ended on close"
[ "$(window_of main)" = "$main" ] || fail "main was destroyed"

# The tray brings it back, then quits. The place "main" had while shown is kept for the next start,
# though it is hidden when the program ends.
/usr/bin/python3 "$here/tray_host.py" click "$work/tray-items" "Show Larchbow"
wait_for 30 viewable "$main" || fail "tray-show did not show main"
xdotool windowmove "$main" 137 91
placed() { xwininfo -id "$main" | grep -q 'Absolute upper-left X:  137' && xwininfo -id "$main" | grep -q 'Absolute upper-left Y:  91'; }
wait_for 30 placed || fail "main was not moved: $(xwininfo -id "$main")"
close_main || fail "main was not hidden on the second close"
/usr/bin/python3 "$here/tray_host.py" click "$work/tray-items" "Quit"
wait_for 30 gone || fail "the program did not end on quit"
set +e
wait "$pid"
code=$?
set -e
[ "$code" = 0 ] || fail "exit code $code on quit"

state="$XDG_CONFIG_HOME/com.larchbow.v2/.window-state.json"
[ -f "$state" ] || fail "no window state saved"
grep -q '"main"' "$state" || fail "window state without main: $(cat "$state")"
! grep -q splashscreen "$state" || fail "the splash window's state was saved"
grep -q '"x":137,"y":91' "$state" || fail "the place main had while shown was not saved: $(cat "$state")"
echo "window shell: all checks passed"
