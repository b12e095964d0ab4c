#!/usr/bin/env python3
"""The layers of the native side, checked against every include and against the build's libraries.

    check_layers.py --root DIR --libraries FILE            every include of src/, records/ and config/
    check_layers.py --root DIR --libraries FILE --rules    the rule on a table of chosen includes

FILE is written by tests/CMakeLists.txt: one library or program a line, "name<TAB>sources<TAB>links"
(lists separated by ";", sources relative to the root, links as the build states them).

The rule (README, "Layout"): a file includes from its own part, from a lower layer, or from another
part of its own layer that its library is built on; and every include from another part follows the
build's links (a library holding the including file links, directly or further down, a library
holding the included one). Each library holds one layer and links none above it.
"""
import argparse
import os
import re
import sys

# Lowest first. A part is a folder with everything below it; "<folder>/*/" stands for each folder
# directly below the folder (the areas), "<folder>/*" for each file directly in it, and each of
# those is a part of its own. A named folder places a path before the patterns do.
LAYERS = [
    ("records", ["records/"]),
    ("base and configuration", ["src/base/", "config/"]),
    ("HTTP client", ["src/net/"]),
    ("platform", ["src/platform/"]),
    ("application handle", ["src/lib/"]),
    ("Git process layer", ["src/git/process/"]),
    ("Git areas' ground", ["src/git/command/", "src/git/state/"]),
    ("Git areas", ["src/git/*/"]),
    ("other areas", ["src/*/"]),
    ("application", ["src/app/"]),
    ("programs", ["src/headless/", "src/*"]),
]

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')


def place(path):
    """(layer index, part) of a path relative to the root; None outside the layers."""
    named = [(len(p), i, p) for i, (_, ps) in enumerate(LAYERS) for p in ps if "*" not in p and path.startswith(p)]
    if named:
        _, index, part = max(named)
        return index, part
    for index, (_, prefixes) in enumerate(LAYERS):
        for pattern in prefixes:
            head, star, tail = pattern.partition("*")
            if not star or not path.startswith(head):
                continue
            rest = path[len(head):]
            if tail == "/" and "/" in rest:
                return index, head + rest[: rest.index("/") + 1]
            if tail == "" and "/" not in rest:
                return index, path
    return None


def folder(path):
    return os.path.dirname(path) + "/"


class Build:
    """The libraries and programs of the build: which folders each compiles, what each links."""

    def __init__(self, text):
        self.sources = {}
        self.links = {}
        for line in text.splitlines():
            if not line.strip():
                continue
            name, sources, links = (line.split("\t") + ["", ""])[:3]
            self.sources[name] = [s for s in sources.split(";") if s]
            self.links[name] = links
        names = set(self.sources)
        for name, links in self.links.items():
            # $<LINK_ONLY:lb_x> and the like: the names of our own targets in the text.
            self.links[name] = sorted({w for w in re.split(r"[^A-Za-z0-9_\-]+", links) if w in names and w != name})
        self.holders = {}
        for name, sources in self.sources.items():
            for s in sources:
                self.holders.setdefault(folder(s), set()).add(name)

    def reach(self, name):
        seen, todo = set(), [name]
        while todo:
            n = todo.pop()
            if n not in seen:
                seen.add(n)
                todo.extend(self.links.get(n, []))
        return seen

    def built_on(self, from_path, to_path):
        """Whether a library holding from_path's folder reaches one holding to_path's folder."""
        targets = set()
        for t in self.holders.get(folder(from_path), ()):
            targets |= self.reach(t)
        return bool(targets & self.holders.get(folder(to_path), set()))


def verdict(build, from_path, to_path):
    """None when from_path may include to_path; else why not."""
    here, there = place(from_path), place(to_path)
    if here is None or there is None or here[1] == there[1]:
        return None
    (lo, part), (hi, other) = here, there
    if hi > lo:
        return f"runs back up: {part} ({LAYERS[lo][0]}) is below {other} ({LAYERS[hi][0]})"
    if not build.built_on(from_path, to_path):
        if hi == lo:
            return f"{part} and {other} are parts of one layer ({LAYERS[lo][0]}), and the library of {part} is not built on that of {other}"
        return f"the library of {folder(from_path)} does not link that of {folder(to_path)}"
    return None


def includes(root, path):
    """(line number, included path relative to the root) of each include of a file of the tree."""
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            quote, name = m.groups()
            candidates = [os.path.join(os.path.dirname(path), name)] if quote == '"' else []
            candidates.append(name)
            for c in candidates:
                c = os.path.normpath(c)
                if not c.startswith("..") and os.path.isfile(os.path.join(root, c)):
                    yield number, c
                    break


def check_tree(root, build):
    faults = []
    for top in ("src", "records", "config"):
        for dirpath, _, names in os.walk(os.path.join(root, top)):
            for n in sorted(names):
                if not n.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.relpath(os.path.join(dirpath, n), root)
                for number, included in includes(root, path):
                    why = verdict(build, path, included)
                    if why:
                        faults.append(f"{path}:{number}: includes {included}: {why}")
    for name, sources in sorted(build.sources.items()):
        layers = {place(s)[0] for s in sources if place(s)}
        if len(layers) > 1:
            faults.append(f"{name} holds more than one layer: " + ", ".join(LAYERS[i][0] for i in sorted(layers)))
        for linked in build.links[name]:
            above = {place(s)[0] for s in build.sources.get(linked, []) if place(s)}
            if layers and above and min(above) > max(layers):
                faults.append(f"{name} ({LAYERS[max(layers)][0]}) links {linked} ({LAYERS[min(above)][0]}), a layer above it")
    return faults


# Includes that nobody writes today, each with what the rule says of it.
RULES = [
    ("src/base/files.cpp", "src/app/run.h", "runs back up"),
    ("src/net/http_client.cpp", "src/platform/shell.h", "runs back up"),
    ("src/lib/app.cpp", "src/git/process/runner.h", "runs back up"),
    ("src/git/push/push.cpp", "src/ssh/ssh_keys.h", "runs back up"),
    ("src/git/process/runner.cpp", "src/git/state/conflict_state.h", "runs back up"),
    ("src/pty/pty_session.cpp", "src/app/dispatcher.h", "runs back up"),
    ("src/app/dispatcher.cpp", "src/headless/headless_main.cpp", "runs back up"),
    ("records/json_writer.cpp", "src/base/files.h", "runs back up"),
    ("config/csp.cpp", "src/base/files.h", "not built on"),
    ("src/git/merge/merge.cpp", "src/git/rebase/rebase.h", "not built on"),
    ("src/ssh/ssh_keys.cpp", "src/pty/shells.h", "not built on"),
    ("src/git/process/runner.cpp", "src/lib/app.h", "does not link"),
    ("src/git/process/runner.cpp", "src/platform/shell.h", "does not link"),
    ("src/git/rebase/rebase.cpp", "src/git/merge/merge.h", None),
    ("src/git/remotes/remotes.cpp", "src/git/branches/branches.h", None),
    ("src/http/fetch.cpp", "src/providers/listing.h", None),
    ("src/ssh/ssh_keys.cpp", "src/git/process/ssh_host_lookup.h", None),
    ("src/git/push/network_run.cpp", "src/git/process/ssh_host_lookup.h", None),
    ("src/pty/pty_session.cpp", "src/git/command/repo_command.h", None),
    ("src/platform/gtk/gtk_shell.cpp", "src/net/http_client.h", None),
    ("src/platform/store.cpp", "config/user_folders.h", None),
    ("src/app/run.cpp", "src/platform/gtk/gtk_shell.h", None),
    ("src/headless/headless_main.cpp", "src/app/headless_host.h", None),
]


def check_rules(build):
    faults = []
    for from_path, to_path, want in RULES:
        why = verdict(build, from_path, to_path)
        if (want is None) != (why is None) or (want and want not in why):
            faults.append(f"{from_path} -> {to_path}: wanted {want or 'allowed'}, got {why or 'allowed'}")
    return faults


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--libraries", required=True)
    ap.add_argument("--rules", action="store_true")
    args = ap.parse_args()
    with open(args.libraries, encoding="utf-8") as f:
        build = Build(f.read())
    faults = check_rules(build) if args.rules else check_tree(args.root, build)
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} fault(s); the layers are in README.md, \"Layout\"")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
