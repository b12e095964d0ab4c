# What the end-to-end tests see of the windowed program through the X server. Sourced.

# wait_for SECONDS COMMAND...: runs COMMAND every 50 ms until it succeeds.
wait_for() {
  local limit=$(($1 * 20))
  shift
  for ((i = 0; i < limit; i++)); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.05
  done
  return 1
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
