#!/usr/bin/env bash
# Checks that the libraries declared in src/CMakeLists.txt and in the
# CMakeLists.txt of the folders it adds form layers:
#   - the DEPS of the kelto_area blocks have no cycle, and
#   - every #include "..." of a library's file names a header of the same
#     library or of a library it depends on (directly or through others),
#   - and no library reaches what a line of the form
#       # check-layers: <library> must not reach <target>...
#     forbids it (library or outside target, through any chain of DEPS);
# and that folders hold libraries:
#   - a library declared in src/<folder>/CMakeLists.txt takes that folder
#     only (a kelto_area there without DIRS takes its folder), and a folder
#     declares at most one library,
#   - all files of one folder belong to one library,
#   - the folders of the libraries form no cycle by their #include lines
#     (the folders of one library declared in src/CMakeLists.txt with
#     several DIRS count as one),
#   - where src/CMakeLists.txt names docs/ARCHITECTURE.md, that page lists
#     the libraries (as "- `name`" in its section "Layers ...") in their
#     order of declaration.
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

faults = []
areas = {}
order = []
declared_in = {}
rules = []


def read_blocks(folder):
    """The kelto_area blocks of src/<folder>/CMakeLists.txt, in order, with
    those of the folders it adds (add_subdirectory) where it adds them."""
    path = os.path.join(src, folder, "CMakeLists.txt")
    try:
        text = open(path, encoding="utf-8").read()
    except OSError as e:
        faults.append(f"src/{folder}/CMakeLists.txt: cannot read ({e})")
        return
    rules.extend(re.findall(
        r"^#\s*check-layers:\s*(\S+)\s+must not reach\s+(.+)$", text, re.M))
    text = re.sub(r"#[^\n]*", "", text)
    here = os.path.normpath(folder) if folder else ""
    mine = []
    for m in re.finditer(r"\b(kelto_area|add_subdirectory)\s*\(([^)]*)\)",
                         text):
        words = m.group(2).split()
        if not words:
            continue
        if m.group(1) == "add_subdirectory":
            read_blocks(os.path.normpath(os.path.join(folder, words[0])))
            continue
        name, fields, key = words[0], {"DIRS": [], "FILES": [], "EXCLUDE": [],
                                       "DEPS": []}, None
        for w in words[1:]:
            if w in fields:
                key = w
            elif key is not None:
                fields[key].append(w.strip('"'))
        if name in areas:
            faults.append(f"check-layers: area {name} is declared twice")
            continue
        if here and not fields["DIRS"] and not fields["FILES"]:
            fields["DIRS"] = [here]
        if here:
            outside = [d for d in fields["DIRS"] + fields["FILES"]
                       if os.path.normpath(d) != here and
                       not os.path.normpath(d).startswith(here + "/")]
            if outside:
                faults.append(f"src/{here}/CMakeLists.txt: {name} takes "
                              f"{' '.join(outside)}, outside its folder")
        mine.append(name)
        areas[name] = fields
        declared_in[name] = here
        order.append(name)
    if here and len(mine) > 1:
        faults.append(f"src/{here}/CMakeLists.txt declares {len(mine)} "
                      f"libraries ({' '.join(mine)}); a folder holds one")


read_blocks("")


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


def owner_and_root(rel):
    """The library of a file and the folder of that library it lies in."""
    if rel in named:
        return named[rel], named[rel] + ":" + os.path.dirname(rel)
    best, best_len, root_dir = None, -1, None
    full = os.path.join(src, rel)
    for a in order:
        for d in areas[a]["DIRS"]:
            d = os.path.normpath(d)
            if rel.startswith(d + "/") and len(d) > best_len:
                if any(re.search(p, full) for p in areas[a]["EXCLUDE"]):
                    continue
                best, best_len, root_dir = a, len(d), d
    if best is not None and not declared_in[best] and \
            len(areas[best]["DIRS"]) > 1:
        # A library of several folders declared in src/CMakeLists.txt (the
        # older shape) counts as one folder here.
        root_dir = "+".join(sorted(areas[best]["DIRS"]))
    return best, root_dir


def owner(rel):
    return owner_and_root(rel)[0]


# ---------------------------------------------------------------------------
# The #include lines.

include_re = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
checked = 0
folder_owners = {}
folder_edges = {}
for dirpath, _, filenames in os.walk(src):
    for fname in sorted(filenames):
        if not fname.endswith((".cpp", ".c", ".hpp", ".h")):
            continue
        full = os.path.join(dirpath, fname)
        rel = os.path.relpath(full, src)
        mine, my_root = owner_and_root(rel)
        folder_owners.setdefault(os.path.dirname(rel), {}).setdefault(
            mine, rel)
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
            theirs, their_root = owner_and_root(target)
            if their_root is not None and their_root != my_root:
                folder_edges.setdefault(my_root, {}).setdefault(
                    their_root, (rel, inc))
            if theirs is None:
                faults.append(f"src/{rel} ({mine}) includes {inc}, "
                              "which belongs to no library")
            elif theirs not in reach(mine):
                faults.append(f"src/{rel} ({mine}) includes {inc} ({theirs}), "
                              f"but {mine} does not depend on {theirs}")

# ---------------------------------------------------------------------------
# Folders: one library each, and no cycle between the libraries' folders.

for folder, owners in sorted(folder_owners.items()):
    if len(owners) > 1:
        shown = ", ".join(f"{a or 'no library'} ({'src/' + f})"
                          for a, f in sorted(owners.items(),
                                             key=lambda x: str(x[0])))
        faults.append(f"src/{folder}/ holds files of several libraries: "
                      f"{shown}")

index, low, on_stack, stack, counter = {}, {}, set(), [], [0]


def strongly_connected(v):
    index[v] = low[v] = counter[0]
    counter[0] += 1
    stack.append(v)
    on_stack.add(v)
    for w in sorted(folder_edges.get(v, {})):
        if w not in index:
            strongly_connected(w)
            low[v] = min(low[v], low[w])
        elif w in on_stack:
            low[v] = min(low[v], index[w])
    if low[v] == index[v]:
        component = []
        while True:
            w = stack.pop()
            on_stack.discard(w)
            component.append(w)
            if w == v:
                break
        if len(component) > 1:
            members = set(component)
            shown = "; ".join(
                f"{a}/ -> {b}/ (src/{f[0]} includes {f[1]})"
                for a in sorted(members)
                for b, f in sorted(folder_edges.get(a, {}).items())
                if b in members)
            faults.append("folder cycle: " + shown)


for v in sorted(folder_edges):
    if v not in index:
        strongly_connected(v)

# ---------------------------------------------------------------------------
# The architecture page lists the libraries, bottom to top.

top = open(os.path.join(src, "CMakeLists.txt"), encoding="utf-8").read()
if "docs/ARCHITECTURE.md" in top:
    page = os.path.join(root, "docs", "ARCHITECTURE.md")
    try:
        doc = open(page, encoding="utf-8").read()
        # The list of the section whose heading begins with "Layers".
        section = re.search(r"^#+\s*Layers[^\n]*\n(.*?)(?=^#+\s|\Z)", doc,
                            re.M | re.S)
        listed = re.findall(r"^\s*-\s*`([\w.-]+)`",
                            section.group(1) if section else doc, re.M)
    except OSError:
        listed = None
        faults.append("docs/ARCHITECTURE.md is missing; it lists the "
                      "libraries, bottom to top")
    if listed is not None and listed != order:
        missing = [a for a in order if a not in listed]
        extra = [a for a in listed if a not in areas]
        what = []
        if missing:
            what.append("it lacks " + " ".join(missing))
        if extra:
            what.append("it lists " + " ".join(extra) + ", which are no "
                        "libraries")
        if not what:
            what.append("its order differs; declared: " + " ".join(order))
        faults.append("docs/ARCHITECTURE.md does not list the libraries as "
                      "src/CMakeLists.txt declares them: " + "; ".join(what))

for f in faults:
    print(f)
if faults:
    print(f"check-layers: {len(faults)} fault(s)")
    sys.exit(1)
print(f"check-layers: {len(order)} libraries without cycle, "
      f"{checked} files include only what their library depends on, "
      f"{len(folder_owners)} folders of one library each, no folder cycle")
PYTHON
