# What the end-to-end tests see of the windowed program through the X server. Sourced.

# wait_for SECONDS COMMAND...: runs COMMAND every 50 ms until it succeeds, for at most SECONDS of
# the clock: on a loaded machine one look (a few X clients, a screenshot) can take a second, and a
# count of looks would stretch the wait far past the test's own time limit, which then ends it
# without a word of what it waited for.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  while :; do
    if "$@" >/dev/null 2>&1; then return 0; fi
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.05
  done
}

# The top-level window with this role (the shell names each window's role by its label).
window_of() {
  local w
  for w in $(xwininfo -root -children | grep -o '^ *0x[0-9a-f]*'); do
    if xprop -id "$w" WM_WINDOW_ROLE 2>/dev/null | grep -q "= \"$1\""; then
      echo "$w"
      return 0
    fi
  done
  return 1
}
map_state() { xwininfo -id "$1" 2>/dev/null | sed -n 's/.*Map State: //p'; }
viewable() { [ "$(map_state "$1")" = "IsViewable" ]; }
unmapped() { [ "$(map_state "$1")" = "IsUnMapped" ]; }
