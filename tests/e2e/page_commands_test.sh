#!/usr/bin/env bash
# Commands sent from the pages of the windowed program, the way the interface sends them: through
# the bridge of its pages, the shell's origin rule and permission table, and the dispatcher. The
# program is larchbow_probe, the real program whose pages are the probe pages of page_probe/; each
# of its two windows writes the answers it got into a JSON file of the isolated home's SSH folder
# ({"<call>": {"ok": <value>} or {"err": <text>}}), which this script checks. Large answers (a
# history of a few megabytes, with text beyond ASCII) must reach the page intact, as the headless
# program answers them, as bytes through the pages' bridge module, with a small call answered while
# one is on its way, nothing of one reaching the next page of the window, and no script of the page
# able to answer a call in its place. Then the test ends the main page's web process while a large
# answer is on its way: the page is loaded again, its calls work and nothing of the lost page's
# reaches it; and the page ends the program with its own command. The same program without its
# bridge module (a copy of it in a folder of its own) must answer the same, every answer in the
# reply; there the test ends the page's web process again and again: after three loads within the
# minute the window shows a page that says it stopped, and loads nothing more by itself; when that
# page's own process ends, it shows that page again; the page's link loads the page.
#
#   page_commands_test.sh <larchbow_probe program> <folder for screenshots> <larchbow-headless program>
#
# Needs DISPLAY (an X server without a window manager will do) and a session bus; scripts/test starts
# both. Exits 77 (skipped) without them.
set -euo pipefail

exe=$1
here=$(cd "$(dirname "$0")" && pwd)
out=$2
headless=$3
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

# Where the test stands, with its time so far: a run ended by its time limit shows what it was at.
step() { echo "[$SECONDS s] $*"; }

no_window() { ! window_of "$1"; }
gone() { ! kill -0 "$pid" 2>/dev/null; }

# The program's WebKit web processes (the processes below it of that name), in one look at the
# process table; only those past their start. WebKit ends the whole program when a web process it
# is starting ends before it has told its id, so one is taken only once it has loaded WebKit's
# injected bundle, which it does when the program initialises it, after the start.
web_processes() {
  local p found=1
  for p in $(ps -e -o pid=,ppid=,comm= | awk -v root="$pid" '
    { parent[$1] = $2; name[$1] = $3 }
    END {
      for (p in parent) {
        if (name[p] != "WebKitWebProces") continue
        for (q = parent[p]; q != "" && q != 0 && q != 1; q = parent[q])
          if (q == root) { print p; break }
      }
    }'); do
    if grep -q injectedbundle "/proc/$p/maps" 2>/dev/null; then
      echo "$p"
      found=0
    fi
  done
  return $found
}
# Ends every web process of the program at once, as a crash would.
kill_pages() {
  local p
  p=$(web_processes) || return 1
  kill -KILL $p
}
# Where the "Load it again" link of the page that says the window stopped shows in "main": the
# middle of the pixels of the link's colour, the page's only text of that colour ("X Y").
load_again_link() {
  local main
  main=$(window_of main) || return 1
  import -window "$main" -depth 8 ppm:- 2>/dev/null | /usr/bin/python3 -c '
import re, sys
data = sys.stdin.buffer.read()
head = re.match(rb"P6\s+(?:#[^\n]*\s+)*(\d+)\s+(\d+)\s+(\d+)\s", data)
if not head or head[3] != b"255":
    sys.exit(1)
width, height = int(head[1]), int(head[2])
pixels = data[head.end():]
link = bytes((0x8A, 0xB4, 0xF8))
xs, ys = [], []
for y in range(height):
    row = pixels[y * width * 3:(y + 1) * width * 3]
    at = row.find(link)
    while at >= 0:
        if at % 3 == 0:
            xs.append(at // 3)
            ys.append(y)
        at = row.find(link, at + 1)
if not xs:
    sys.exit(1)
print((min(xs) + max(xs)) // 2, (min(ys) + max(ys)) // 2)
'
}
# A user's click on that link: the pointer moves there first, then the button goes down and up.
click_load_again() {
  local main at
  main=$(window_of main) || return 1
  at=$(load_again_link) || return 1
  xdotool mousemove --window "$main" ${at% *} ${at#* }
  sleep 0.3
  xdotool click 1
}
# crash_round N: the web process of the main page ends; the page loaded next is round N's. In round 1
# the page first starts a large call, which is on its way when its process ends.
crash_round() {
  echo "$1" >"$HOME/.ssh/probe-crash"
  if [ "$1" = 1 ]; then
    wait_for 30 test -f "$HOME/.ssh/probe-armed-$1" || fail "round $1: the page did not start its call"
  fi
  kill_pages || fail "round $1: no web process to end"
}

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
mkdir -p "$HOME"
export GIT_CONFIG_NOSYSTEM=1
git config --global user.name "Probe"
git config --global user.email "probe@example.invalid"
step "making the repositories"
# The repository the page opens: one commit, then a changed file and a new one.
repo="$HOME/repo"
git init -q -b main "$repo"
printf 'a\n' >"$repo/a.txt"
git -C "$repo" add a.txt
git -C "$repo" commit -q -m first
printf 'a\nmore\n' >"$repo/a.txt"
printf 'b\n' >"$repo/b.txt"
# A history whose log page is a few megabytes, in names and messages beyond ASCII (accents, CJK,
# emoji), with merges of side branches and tags, as a real project's.
big="$HOME/big"
git init -q -b main "$big"
/usr/bin/python3 - "$big" <<'EOF' || fail "could not make the large history"
import os, subprocess, sys

names = ["José Müller <jose@example.invalid>", "山田 太郎 <yamada@example.invalid>",
         "Zoë Ångström 🚀 <zoe@example.invalid>", "Ada Lovelace <ada@example.invalid>"]
out = []
side = 0
for n in range(1, 8001):
    who = names[n % len(names)].encode()
    msg = (f"Änderung {n}: 日本語のテキスト 🎉 café\n\nBody of change {n}, with naïve text and ünïcödé words "
           f"to fill a line.\nA second line — “quoted” and 😀.\n").encode()
    out.append(b"commit refs/heads/main\nmark :%d\n" % n)
    out.append(b"author %s %d +0100\ncommitter %s %d +0100\n" % (who, 1600000000 + n * 60, who, 1600000000 + n * 60))
    out.append(b"data %d\n%s\n" % (len(msg), msg))
    if n > 1:
        out.append(b"from :%d\n" % (n - 1))
    if n % 50 == 0 and side:
        out.append(b"merge :%d\n" % side)
    content = f"Inhalt {n} — 内容\n".encode()
    out.append(b"M 100644 inline f%02d.txt\ndata %d\n%s\n" % (n % 20, len(content), content))
    if n % 50 == 25:  # a side branch that the next merge takes in
        side = 100000 + n
        body = f"Seitenzweig {n} 🌿".encode()
        out.append(b"commit refs/heads/feature/s%05d\nmark :%d\ncommitter %s %d +0100\ndata %d\n%s\nfrom :%d\n\n"
                   % (n, side, who, 1600000000 + n * 60 + 30, len(body), body, n))
    if n % 500 == 0:
        out.append(b"tag v%d\nfrom :%d\ntagger %s %d +0100\ndata 8\nrelease\n\n" % (n // 500, n, who,
                                                                                      1600000000 + n * 60))
# A padded heap: with glibc's default settings fast-import gives memory back and asks for it again at
# nearly every object, 7 s of this history instead of half a second, and many times that on a loaded
# machine. The history is the same.
sys.exit(subprocess.run(["git", "fast-import", "--quiet"], cwd=sys.argv[1], input=b"".join(out),
                        env=dict(os.environ, MALLOC_TOP_PAD_=str(256 << 20))).returncode)
EOF
git -C "$big" checkout -q -f main

# run_probe PROGRAM MODE: one run of the probe pages, checked; MODE is "bytes" (large answers come
# through the bridge module) or "reply" (the program has no module beside it).
run_probe() {
  local exe=$1 mode=$2
  rm -f "$HOME"/.ssh/probe-*.json "$HOME/.ssh/probe-quit" "$HOME/.ssh/probe-crash" "$HOME"/.ssh/probe-armed-*
  rm -rf "$HOME/new-repo"
  step "$mode: starting the program"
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

  step "$mode: checking the pages' answers"
  /usr/bin/python3 - "$HOME" "$HOME/.ssh/probe-splashscreen.json" "$HOME/.ssh/probe-main.json" "$headless" "$mode" \
    <<'EOF' || fail "answers differ ($mode)"
import json, re, subprocess, sys, threading

home, splash_file, main_file, headless, mode = sys.argv[1:]
problems = []

# The large answer as the headless program gives it for the same request, byte for byte; a program
# that stops answering is ended, so that the test says so before its time limit.
h = subprocess.Popen([headless], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
stall = threading.Timer(300, h.kill)
stall.daemon = True
stall.start()
h.stdin.write((json.dumps({"id": 1, "cmd": "repo_open", "args": {"req": {"path": f"{home}/big"}}}) + "\n").encode())
h.stdin.flush()
big_id = json.loads(h.stdout.readline())["ok"]["repo_id"]
h.stdin.write((json.dumps({"id": 2, "cmd": "git_log", "args": {"req": {"repo_id": big_id, "max_count": 50000}}})
               + "\n").encode())
h.stdin.close()
head = b'{"id":2,"ok":'
expected_text = next((ln for ln in h.stdout.read().splitlines() if ln.startswith(head)), b"")[len(head):-1]
h.wait()
stall.cancel()
if not expected_text:
    sys.exit(f"the headless program gave no history (exit code {h.returncode})")
expected = json.loads(expected_text)
if len(expected_text) < 3_000_000 or expected_text.isascii():
    problems.append(f"the large answer has {len(expected_text)} bytes (ASCII only: {expected_text.isascii()})")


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
for key in ("git_status_unknown_repo", "big_log_unknown_repo"):
    got_unknown = main.get(key, {})
    if "err" in got_unknown:
        # The error record travels as JSON text; its members are compared, not its spelling.
        try:
            main[key] = {"err": json.loads(got_unknown["err"])}
        except ValueError:
            pass

# The large answer reached the page intact (the repository's id is this program's).
with open(f"{home}/.ssh/probe-big-log.json", encoding="utf-8") as f:
    got = json.load(f)
page_big_id = (got or {}).get("repo_id", "")
if got != dict(expected, repo_id=page_big_id):
    problems.append("main: the large answer's value differs from the headless program's")
commits = {"commits": len(expected["commits"])}
bytes_road = mode == "bytes"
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
    "emit_to_main": {"ok": None},
    "emit_to_nobody": {"err": "window not found: MAIN"},
    "open_path_nul": {"err": "path must not contain NUL"},
    "ssh_write_nul": {"err": "path must not contain NUL"},
    "not_a_call": {"err": 'call refused: expected {"cmd": <command name>, "args": <arguments>}'},
    "lone_surrogate": {"err": 'call refused: a lone surrogate escape "\\ud800" at byte offset 42 is not valid text'},
    # The page's policy refuses every framed page.
    "frame_page": {"report": "no report", "refusals": ["frame-src app://localhost/probe-frame.html"]},
    # Large answers: the value and the command's error text on either road. Through the module:
    # the reply says that the answer comes as bytes, a small call made then is answered first, and
    # nothing of an answer on its way reaches the next page. Without it: everything in the reply.
    "big_log": {"ok": commits},
    "big_log_unknown_repo": {"err": unknown_repo},
    "large_reply": "a marker" if bytes_road else main.get("large_reply"),
    "call_during_delivery": ({"answer": {"ok": "direct"}, "order": ["small call", "large answer"]} if bytes_road
                             else {"answer": None, "order": ["large answer"]}),
    "after_reload": {"strays": [], "large": commits, "tokens": 1 if bytes_road else 0},
    # The token of a large answer is 128 random bits; guesses of it answer no call; an answer that
    # no call waits on leaves nothing in the page.
    "token_digits": 32 if bytes_road else 0,
    "forged_answer": {"taken": 0, "answer": commits},
    "unclaimed": {"kept": False, "taken": False},
    "frame_sandboxed": main.get("frame_sandboxed"),
})
# A frame sandboxed into an origin of its own never reaches the bridge (whichever of the page's
# policy or the shell's navigation rule stops it).
if (main.get("frame_sandboxed") or {}).get("report") != "no report":
    problems.append(f"main: frame_sandboxed: {json.dumps(main.get('frame_sandboxed'))}, expected no report")
if not bytes_road and not str(main.get("large_reply", "")).startswith('{"'):
    problems.append(f"main: large_reply: {main.get('large_reply')}, expected the answer itself")
for p in problems:
    print(p, file=sys.stderr)
sys.exit(1 if problems else 0)
EOF
  [ -d "$HOME/new-repo/.git" ] || fail "git_init made no repository"

  if [ "$mode" = bytes ]; then
    step "$mode: ending the page's web process while a large answer is on its way"
    # The page's web process ends while a large answer is on its way to it.
    crash_round 1
    wait_for 60 test -f "$HOME/.ssh/probe-after-crash-1.json" || fail "the page was not loaded again"
    grep -q 'the page of window "main" ended (its web process crashed): loading it again' "$work/program.log" ||
      fail "the page's end is not told"
    /usr/bin/python3 - "$HOME/.ssh/probe-after-crash-1.json" <<'EOF' || fail "the page loaded again answers wrongly"
import json, sys
got = json.load(open(sys.argv[1]))
large = got.get("large") or {}
if got != {"round": "1", "strays": [], "small": {"ok": "direct"}, "large": large, "tokens": 1} \
        or not large.get("commits"):
    sys.exit(f"after the crash: {json.dumps(got)}")
EOF
  else
    # A page whose process keeps ending: loaded again three times within the minute, then the
    # window says that it stopped; the end of that page's own process shows that page again, and its
    # link loads the page.
    # (Rounds 2 to 5: the first round, with its large answer, was the other program's.)
    step "$mode: ending the page's web process again and again"
    for round in 2 3 4; do
      crash_round $round
      wait_for 60 test -f "$HOME/.ssh/probe-after-crash-$round.json" || fail "round $round: the page was not loaded again"
      /usr/bin/python3 -c 'import json, sys; sys.exit(json.load(open(sys.argv[1])).get("small") != {"ok": "direct"})' \
        "$HOME/.ssh/probe-after-crash-$round.json" || fail "round $round: $(cat "$HOME/.ssh/probe-after-crash-$round.json")"
    done
    step "$mode: the page that says the window stopped"
    crash_round 5
    wait_for 30 grep -q 'the page of window "main" ended (its web process crashed) 4 times within a minute: it is not loaded again' \
      "$work/program.log" || fail "the crash loop was not stopped"
    wait_for 30 web_processes || fail "no page shows that the window stopped"
    wait_for 30 load_again_link || fail "the page that says the window stopped shows no link"
    # The end of that page's own process is told, and that page shows again, with a process of its
    # own; the page itself is not loaded (a second to show it).
    kill_pages || fail "no web process of the page that says the window stopped"
    wait_for 30 grep -q 'the page of window "main" that says it stopped ended (its web process crashed): showing it again' \
      "$work/program.log" || fail "the end of the stopped page's process is not told"
    wait_for 30 web_processes || fail "the stopped page was not shown again"
    wait_for 30 load_again_link || fail "the page shown again has no link"
    sleep 1
    [ "$(grep -c 'the page of window "main" ended' "$work/program.log")" = 4 ] || fail "the stopped page was loaded again"
    [ ! -e "$HOME/.ssh/probe-after-crash-5.json" ] || fail "the page was loaded a fourth time"
    window_of main >/dev/null || fail "the main window is gone"
    kill -0 "$pid" || fail "the program ended"
    step "$mode: the link of the page that says the window stopped"
    # Its link loads the page, as the user asks (round 6).
    echo 6 >"$HOME/.ssh/probe-crash"
    click_load_again || fail "no link to click"
    wait_for 60 test -f "$HOME/.ssh/probe-after-crash-6.json" || fail "the link did not load the page"
    /usr/bin/python3 -c 'import json, sys; sys.exit(json.load(open(sys.argv[1])).get("small") != {"ok": "direct"})' \
      "$HOME/.ssh/probe-after-crash-6.json" || fail "the page loaded by the link: $(cat "$HOME/.ssh/probe-after-crash-6.json")"
    [ "$(grep -c 'the page of window "main"' "$work/program.log")" = 5 ] || fail "a page's end was told that did not happen"
    kill "$pid"
    wait "$pid" || true
    pid=""
    return
  fi

  step "$mode: the page ends the program"
  # The page ends the program with its own command, with the exit code it names.
  : >"$HOME/.ssh/probe-quit"
  wait_for 30 gone || fail "the program did not end"
  set +e
  wait "$pid"
  code=$?
  set -e
  pid=""
  [ "$code" = 7 ] || fail "exit code $code, expected the page's 7"
}

run_probe "$exe" bytes
# Without the module: a copy of the program in a folder of its own.
mkdir -p "$work/bare"
cp "$exe" "$work/bare/"
run_probe "$work/bare/$(basename "$exe")" reply
echo "page commands: all checks passed"
