#!/usr/bin/env bash
# Commands sent from the pages of the windowed program, the way the interface sends them: through
# the bridge of its pages, the shell's origin rule and permission table, and the dispatcher. The
# program is larchbow_probe, the real program whose pages are the probe pages of page_probe/; each
# of its two windows writes the answers it got into a JSON file of the isolated home's SSH folder
# ({"<call>": {"ok": <value>} or {"err": <text>}}), which this script checks. Then the page ends
# the program with its own command.
#
#   page_commands_test.sh <larchbow_probe program> <folder for screenshots>
#
# Needs DISPLAY (an X server without a window manager will do) and a session bus; scripts/test starts
# both. Exits 77 (skipped) without them.
set -euo pipefail

exe=$1
here=$(cd "$(dirname "$0")" && pwd)
out=$2
if [ -z "${DISPLAY:-}" ] || [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  echo "no display or session bus: skipped"
  exit 77
fi
mkdir -p "$out"
rm -f "$out"/page-commands-*.png
work=$(mktemp -d)
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  import -window root "$out/page-commands-failure.png" 2>/dev/null || true
  for f in "$HOME"/.ssh/probe-*.json; do
    [ -f "$f" ] && { echo "--- $f" >&2; cat "$f" >&2; echo >&2; }
  done
  echo "--- program output" >&2
  cat "$work/program.log" >&2 || true
  exit 1
}

. "$here/x11_helpers.sh"

no_window() { ! window_of "$1"; }
gone() { ! kill -0 "$pid" 2>/dev/null; }

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
mkdir -p "$HOME"
export GIT_CONFIG_NOSYSTEM=1
git config --global user.name "Probe"
git config --global user.email "probe@example.invalid"
# The repository the page opens: one commit, then a changed file and a new one.
repo="$HOME/repo"
git init -q -b main "$repo"
printf 'a\n' >"$repo/a.txt"
git -C "$repo" add a.txt
git -C "$repo" commit -q -m first
printf 'a\nmore\n' >"$repo/a.txt"
printf 'b\n' >"$repo/b.txt"

"$exe" >"$work/program.log" 2>&1 &
pid=$!

wait_for 60 test -f "$HOME/.ssh/probe-splashscreen.json" || fail "the splash page wrote no report"
wait_for 90 test -f "$HOME/.ssh/probe-main.json" || fail "the main page wrote no report"

# The hand-over that the probe page asked for happened: "main" shows, the splash window is gone.
wait_for 30 window_of main || fail "no main window"
main=$(window_of main)
wait_for 30 viewable "$main" || fail "main was never shown"
wait_for 30 no_window splashscreen || fail "the splash window is still there"
import -window root "$out/page-commands-main.png" 2>/dev/null || true

/usr/bin/python3 - "$HOME" "$HOME/.ssh/probe-splashscreen.json" "$HOME/.ssh/probe-main.json" <<'EOF' || fail "answers differ"
import json, re, sys

home, splash_file, main_file = sys.argv[1:]
problems = []


def check(window, got, expected):
    for key in sorted(set(got) | set(expected)):
        if key not in got:
            problems.append(f"{window}: no answer for {key}")
        elif key not in expected:
            problems.append(f"{window}: unexpected answer for {key}: {json.dumps(got[key])}")
        elif got[key] != expected[key]:
            problems.append(f"{window}: {key}: {json.dumps(got[key])}, expected {json.dumps(expected[key])}")


def acl(key):
    return {"err": f"Command {key} not allowed by ACL"}


ssh = {"ok": f"{home}/.ssh"}

# The splash window may call the program's own commands, and of the shell's only events, showing
# and focusing.
with open(splash_file) as f:
    splash = json.load(f)
check("splashscreen", splash, {
    "ssh_dir": ssh,
    "app_distribution": {"ok": "direct"},
    "window_close": acl("plugin:window|close"),
    "window_hide": acl("plugin:window|hide"),
    "app_version": acl("plugin:app|version"),
    "store_get": acl("plugin:store|get"),
    "event_emit": {"ok": None},
})

with open(main_file) as f:
    main = json.load(f)
repo_id = (main.get("repo_open", {}).get("ok") or {}).get("repo_id", "")
if not re.fullmatch(r"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}", repo_id):
    problems.append(f"main: repo_open: no repository id: {json.dumps(main.get('repo_open'))}")
unknown_repo = {"code": "repo_not_found", "message": "unknown repo_id: no-such-repo", "git_stderr": None,
                "repo_id": "no-such-repo"}
got_unknown = main.get("git_status_unknown_repo", {})
if "err" in got_unknown:
    # The error record travels as JSON text; its members are compared, not its spelling.
    try:
        main["git_status_unknown_repo"] = {"err": json.loads(got_unknown["err"])}
    except ValueError:
        pass
check("main", main, {
    "splash_report": {"ok": "read"},
    "splash_progress": {"ok": None},
    "splash_finish": {"ok": None},
    "app_distribution": {"ok": "direct"},
    "ssh_dir": ssh,
    "repo_open": {"ok": {"repo_id": repo_id, "path": f"{home}/repo", "name": "repo", "branch": "main",
                         "is_bare": False}},
    "git_status": {"ok": {"repo_id": repo_id, "branch": "main", "files": [
        {"path": "a.txt", "status": "M", "staged": False},
        {"path": "b.txt", "status": "?", "staged": False},
    ]}},
    "git_init": {"ok": {"path": f"{home}/new-repo", "created": True}},
    "git_init_bad_args": {"err": "invalid args `req` for command `git_init`: invalid type: integer `42`, expected a string"},
    "git_status_no_req": {"err": "invalid args `req` for command `git_status`: command git_status missing required key req"},
    "git_status_unknown_repo": {"err": unknown_repo},
    "unknown_command": {"err": "Command no_such_command not found"},
    "app_version": {"ok": "0.4.1"},
    "window_set_title": acl("plugin:window|set_title"),
    "os_hostname": acl("plugin:os|hostname"),
    "unknown_plugin": acl("plugin:nothing|here"),
    "not_a_call": {"err": 'call refused: expected {"cmd": <command name>, "args": <arguments>}'},
    # The page's policy refuses every framed page.
    "frame_page": {"report": "no report", "refusals": ["frame-src app://localhost/probe-frame.html"]},
    "frame_sandboxed": main.get("frame_sandboxed"),
})
# A frame sandboxed into an origin of its own never reaches the bridge (whichever of the page's
# policy or the shell's navigation rule stops it).
if (main.get("frame_sandboxed") or {}).get("report") != "no report":
    problems.append(f"main: frame_sandboxed: {json.dumps(main.get('frame_sandboxed'))}, expected no report")
for p in problems:
    print(p, file=sys.stderr)
sys.exit(1 if problems else 0)
EOF
[ -d "$HOME/new-repo/.git" ] || fail "git_init made no repository"

# The page ends the program with its own command, with the exit code it names.
: >"$HOME/.ssh/probe-quit"
wait_for 30 gone || fail "the program did not end"
set +e
wait "$pid"
code=$?
set -e
pid=""
[ "$code" = 7 ] || fail "exit code $code, expected the page's 7"
echo "page commands: all checks passed"
