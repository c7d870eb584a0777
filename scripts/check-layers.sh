#!/usr/bin/env bash
# Checks that the libraries declared in src/CMakeLists.txt form layers:
#   - the DEPS of the kelto_area blocks have no cycle, and
#   - every #include "..." of a library's file names a header of the same
#     library or of a library it depends on (directly or through others),
#   - and no library reaches what a line of src/CMakeLists.txt of the form
#       # check-layers: <library> must not reach <target>...
#     forbids it (library or outside target, through any chain of DEPS).
# A file belongs to the area whose FILES name it, else to the area with the
# longest DIRS prefix that does not EXCLUDE it. Headers outside src/ (system,
# POCO, generated) are not checked; .cpp files of no area (the programs'
# main files) are not checked either.
#
# Usage: scripts/check-layers.sh [ROOT]   (ROOT: the tree holding src/;
#        default: this repository). Exit status 0 when the layers hold, 1 with
#        one line per fault otherwise, 2 on a usage error.
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
if [ ! -f "$root/src/CMakeLists.txt" ]; then
  echo "check-layers: no $root/src/CMakeLists.txt" >&2
  exit 2
fi
exec python3 - "$root" <<'PYTHON'
import os
import re
import sys

root = sys.argv[1]
src = os.path.join(root, "src")

# ---------------------------------------------------------------------------
# The kelto_area blocks: name, DIRS, FILES, EXCLUDE, DEPS.

text = open(os.path.join(src, "CMakeLists.txt"), encoding="utf-8").read()
rules = re.findall(r"^#\s*check-layers:\s*(\S+)\s+must not reach\s+(.+)$",
                   text, re.M)
text = re.sub(r"#[^\n]*", "", text)
areas = {}
order = []
for m in re.finditer(r"\bkelto_area\s*\(([^)]*)\)", text):
    words = m.group(1).split()
    if not words:
        continue
    name, fields, key = words[0], {"DIRS": [], "FILES": [], "EXCLUDE": [],
                                   "DEPS": []}, None
    for w in words[1:]:
        if w in fields:
            key = w
        elif key is not None:
            fields[key].append(w.strip('"'))
    if name in areas:
        print(f"check-layers: area {name} is declared twice")
        sys.exit(1)
    areas[name] = fields
    order.append(name)

faults = []

# ---------------------------------------------------------------------------
# Cycles among the areas' dependencies.

deps = {a: [d for d in areas[a]["DEPS"] if d in areas] for a in order}

state = {}
stack = []


def visit(a):
    state[a] = "open"
    stack.append(a)
    for d in deps[a]:
        if state.get(d) == "open":
            cycle = stack[stack.index(d):] + [d]
            faults.append("cycle: " + " -> ".join(cycle))
        elif d not in state:
            visit(d)
    stack.pop()
    state[a] = "done"


for a in order:
    if a not in state:
        visit(a)

closure = {}


def reach(a):
    """The area and every area it depends on, directly or not."""
    if a not in closure:
        seen, todo = {a}, [a]
        while todo:
            for d in deps[todo.pop()]:
                if d not in seen:
                    seen.add(d)
                    todo.append(d)
        closure[a] = seen
    return closure[a]


# What each library must not reach, libraries and outside targets alike.
for lib, targets in rules:
    if lib not in areas:
        faults.append(f"check-layers rule names {lib}, which is no library")
        continue
    via = {lib: None}
    todo = [lib]
    while todo:
        a = todo.pop()
        for d in areas[a]["DEPS"] if a in areas else []:
            if d not in via:
                via[d] = a
                todo.append(d)
    for t in targets.split():
        if t in via and t != lib:
            chain, step = [t], via[t]
            while step is not None:
                chain.append(step)
                step = via[step]
            faults.append(f"{lib} must not reach {t}, but does: " +
                          " -> ".join(reversed(chain)))

# ---------------------------------------------------------------------------
# Which area owns which file.

named = {}
for a in order:
    for f in areas[a]["FILES"]:
        path = os.path.normpath(f)
        if path in named and named[path] != a:
            faults.append(f"src/{path} is named by both {named[path]} and {a}")
        named[path] = a
        if not os.path.isfile(os.path.join(src, path)):
            faults.append(f"{a} names src/{path}, which does not exist")


def owner(rel):
    if rel in named:
        return named[rel]
    best, best_len = None, -1
    full = os.path.join(src, rel)
    for a in order:
        for d in areas[a]["DIRS"]:
            d = os.path.normpath(d)
            if rel.startswith(d + "/") and len(d) > best_len:
                if any(re.search(p, full) for p in areas[a]["EXCLUDE"]):
                    continue
                best, best_len = a, len(d)
    return best


# ---------------------------------------------------------------------------
# The #include lines.

include_re = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
checked = 0
for dirpath, _, filenames in os.walk(src):
    for fname in sorted(filenames):
        if not fname.endswith((".cpp", ".c", ".hpp", ".h")):
            continue
        full = os.path.join(dirpath, fname)
        rel = os.path.relpath(full, src)
        mine = owner(rel)
        if mine is None:
            continue
        checked += 1
        try:
            body = open(full, encoding="utf-8", errors="replace").read()
        except OSError as e:
            faults.append(f"src/{rel}: cannot read ({e})")
            continue
        for inc in include_re.findall(body):
            here = os.path.normpath(os.path.join(os.path.dirname(rel), inc))
            if os.path.isfile(os.path.join(src, here)):
                target = here
            elif os.path.isfile(os.path.join(src, inc)):
                target = os.path.normpath(inc)
            else:
                continue
            theirs = owner(target)
            if theirs is None:
                faults.append(f"src/{rel} ({mine}) includes {inc}, "
                              "which belongs to no library")
            elif theirs not in reach(mine):
                faults.append(f"src/{rel} ({mine}) includes {inc} ({theirs}), "
                              f"but {mine} does not depend on {theirs}")

for f in faults:
    print(f)
if faults:
    print(f"check-layers: {len(faults)} fault(s)")
    sys.exit(1)
print(f"check-layers: {len(order)} libraries without cycle, "
      f"{checked} files include only what their library depends on")
PYTHON
