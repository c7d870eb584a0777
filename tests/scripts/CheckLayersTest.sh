#!/usr/bin/env bash
# Runs scripts/check-layers.sh on tiny fake source trees: layered trees pass,
# a cycle, an include of an undeclared library and a header of no library
# fail with a line that names the fault; so do folders that hold more than
# one library, folders that include each other, and an architecture page
# that does not list the libraries, a file whose namespace is not its
# folder's, a hand-written file of more than 1,000 lines (whatever its first
# line says, unless kelto-records or flatc writes it), a rule
# (# check-layers: ...) that names no library or target of the build, and
# a hand-written file that does not open with a line saying what it is for.
# Usage: CheckLayersTest.sh <path of check-layers.sh>
set -uo pipefail
check="${1:?usage: $0 <check-layers.sh>}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0

# make_tree <name> <CMake blocks>: a tree with a/A.hpp, b/B.hpp, b/B.cpp,
# c/C.cpp and c/one/One.hpp; b includes a, c includes b.
make_tree() {
  local dir="$work/$1"
  mkdir -p "$dir/src/a" "$dir/src/b" "$dir/src/c/one"
  printf '%s\n' "$2" > "$dir/src/CMakeLists.txt"
  printf '#pragma once\n// Part of a fake tree.\n#include <string>\n' > "$dir/src/a/A.hpp"
  printf '#pragma once\n// Part of a fake tree.\n#include "a/A.hpp"\n' > "$dir/src/b/B.hpp"
  printf '// Part of a fake tree.\n#include "b/B.hpp"\n#include "Local.h"\n' > "$dir/src/b/B.cpp"
  printf '// Part of a fake tree.\n#include "b/B.hpp"\n#include "c/one/One.hpp"\n' > "$dir/src/c/C.cpp"
  printf '#pragma once\n// Part of a fake tree.\n' > "$dir/src/c/one/One.hpp"
  echo "$dir"
}

# expect <name> <exit status> <text the output must contain> <tree>
expect() {
  local out status
  out="$("$check" "$4" 2>&1)"
  status=$?
  if [ "$status" -ne "$2" ] || ! grep -qF -- "$3" <<<"$out"; then
    echo "FAIL $1: status $status (want $2), output:"
    echo "$out"
    failures=$((failures + 1))
  else
    echo "ok   $1"
  fi
}

layered="$(make_tree layered '
kelto_area(lib_a DIRS a)
kelto_area(lib_b DIRS b DEPS lib_a Poco::JSON)
kelto_area(lib_c DIRS c DEPS lib_b)')"
expect "layers hold, through a dependency of a dependency" 0 \
  "3 libraries without cycle" "$layered"

cycle="$(make_tree cycle '
kelto_area(lib_a DIRS a DEPS lib_c)
kelto_area(lib_b DIRS b
  DEPS lib_a)
kelto_area(lib_c DIRS c DEPS lib_b)')"
expect "a cycle over three libraries" 1 \
  "cycle: lib_a -> lib_c -> lib_b -> lib_a" "$cycle"

undeclared="$(make_tree undeclared '
kelto_area(lib_a DIRS a)
kelto_area(lib_b DIRS b)
kelto_area(lib_c DIRS c DEPS lib_b)')"
expect "an include of a library not depended on" 1 \
  "src/b/B.hpp (lib_b) includes a/A.hpp (lib_a), but lib_b does not depend on lib_a" \
  "$undeclared"

# A file named by FILES belongs to that library, not to its directory's.
named="$(make_tree named '
kelto_area(lib_a DIRS a)
kelto_area(lib_one FILES c/one/One.hpp)
kelto_area(lib_b DIRS b DEPS lib_a)
kelto_area(lib_c DIRS c DEPS lib_b)')"
expect "a named file of a library not depended on" 1 \
  "src/c/C.cpp (lib_c) includes c/one/One.hpp (lib_one)" "$named"

orphan="$(make_tree orphan '
kelto_area(lib_b DIRS b)
kelto_area(lib_c DIRS c DEPS lib_b)')"
expect "a header of no library" 1 \
  "includes a/A.hpp, which belongs to no library" "$orphan"

excluded="$(make_tree excluded '
kelto_area(lib_a DIRS a)
kelto_area(lib_b DIRS b DEPS lib_a)
kelto_area(lib_c DIRS c EXCLUDE "/c/one/" DEPS lib_b)')"
expect "an excluded header belongs to no library" 1 \
  "includes c/one/One.hpp, which belongs to no library" "$excluded"

reaches="$(make_tree reaches '
# check-layers: lib_c must not reach lib_x
# check-layers: lib_b must not reach SQLite::SQLite3
kelto_area(lib_a DIRS a DEPS lib_x)
kelto_area(lib_x DEPS SQLite::SQLite3)
kelto_area(lib_b DIRS b DEPS lib_a)
kelto_area(lib_c DIRS c DEPS lib_b)')"
expect "a forbidden library reached through others" 1 \
  "lib_c must not reach lib_x, but does: lib_c -> lib_b -> lib_a -> lib_x" \
  "$reaches"
expect "a forbidden outside target reached through others" 1 \
  "lib_b must not reach SQLite::SQLite3, but does: lib_b -> lib_a -> lib_x -> SQLite::SQLite3" \
  "$reaches"

# A rule must name libraries and targets of the build: a misspelt or
# removed name would forbid nothing.
unknown="$(make_tree unknown '
# check-layers: lib_a must not reach lib_c lib_base
kelto_area(lib_a DIRS a)
kelto_area(lib_b DIRS b DEPS lib_a)
kelto_area(lib_c DIRS c DEPS lib_b)')"
expect "a rule that names no library" 1 \
  "src/CMakeLists.txt: check-layers rule for lib_a names lib_base, which is no library or target of the build" \
  "$unknown"
printf '%s\n' '# check-layers: lib_d must not reach lib_a' \
  'kelto_area(lib_a DIRS a)' 'kelto_area(lib_b DIRS b DEPS lib_a)' \
  'kelto_area(lib_c DIRS c DEPS lib_b)' > "$unknown/src/CMakeLists.txt"
expect "a rule for no library" 1 \
  "check-layers rule names lib_d, which is no library" \
  "$unknown"
printf '%s\n' '# check-layers: lib_a must not reach lib_b SQLite::SQLite3 lib_tool' \
  'kelto_area(lib_a DIRS a)' 'kelto_area(lib_b DIRS b DEPS lib_a)' \
  'kelto_area(lib_c DIRS c DEPS lib_b SQLite::SQLite3)' \
  'add_library(lib_tool INTERFACE)' > "$unknown/src/CMakeLists.txt"
expect "a rule over libraries, a linked target and a target the build makes" 0 \
  "3 libraries without cycle" "$unknown"

# Folders that declare their own library: a kelto_area without DIRS takes
# its folder.
folders="$(make_tree folders '
add_subdirectory(a)
add_subdirectory(b)
add_subdirectory(c)')"
printf 'kelto_area(lib_a)\n' > "$folders/src/a/CMakeLists.txt"
printf 'kelto_area(lib_b\n  DEPS lib_a)\n' > "$folders/src/b/CMakeLists.txt"
printf 'kelto_area(lib_c DEPS lib_b)\n' > "$folders/src/c/CMakeLists.txt"
expect "each folder declares its own library" 0 \
  "3 libraries without cycle" "$folders"

outside="$(make_tree outside '
kelto_area(lib_a DIRS a)
add_subdirectory(b)
kelto_area(lib_c DIRS c DEPS lib_b)')"
printf 'kelto_area(lib_b DIRS b c/one DEPS lib_a)\n' > "$outside/src/b/CMakeLists.txt"
expect "a folder's library that takes another folder" 1 \
  "src/b/CMakeLists.txt: lib_b takes c/one, outside its folder" "$outside"

two="$(make_tree two '
kelto_area(lib_a DIRS a)
add_subdirectory(b)
kelto_area(lib_c DIRS c DEPS lib_b)')"
printf 'kelto_area(lib_b DEPS lib_a)\nkelto_area(lib_b2 DEPS lib_a)\n' > "$two/src/b/CMakeLists.txt"
expect "a folder that declares two libraries" 1 \
  "src/b/CMakeLists.txt declares 2 libraries (lib_b lib_b2); a folder holds one" "$two"

mixed="$(make_tree mixed '
kelto_area(lib_a DIRS a)
kelto_area(lib_bh FILES b/B.hpp DEPS lib_a)
kelto_area(lib_b DIRS b DEPS lib_bh)
kelto_area(lib_c DIRS c DEPS lib_b)')"
expect "a folder holding files of two libraries" 1 \
  "src/b/ holds files of several libraries: lib_b (src/b/B.cpp), lib_bh (src/b/B.hpp)" "$mixed"

# Two folders of one library that include each other.
loop="$(make_tree loop '
kelto_area(lib_a DIRS a)
kelto_area(lib_b DIRS b DEPS lib_a)
add_subdirectory(c)')"
mkdir -p "$loop/src/c/two"
printf 'kelto_area(lib_c DIRS c/one c/two DEPS lib_b)\n' > "$loop/src/c/CMakeLists.txt"
printf '#pragma once\n// Part of a fake tree.\n#include "c/two/Two.hpp"\n' > "$loop/src/c/one/One.hpp"
printf '#pragma once\n// Part of a fake tree.\n#include "c/one/One.hpp"\n' > "$loop/src/c/two/Two.hpp"
expect "two folders that include each other" 1 \
  "folder cycle: c/one/ -> c/two/ (src/c/one/One.hpp includes c/two/Two.hpp); c/two/ -> c/one/ (src/c/two/Two.hpp includes c/one/One.hpp)" \
  "$loop"

page="$(make_tree page '
# The layers: docs/ARCHITECTURE.md
kelto_area(lib_a DIRS a)
kelto_area(lib_b DIRS b DEPS lib_a)
kelto_area(lib_c DIRS c DEPS lib_b)')"
expect "an architecture page that is missing" 1 "docs/ARCHITECTURE.md is missing" "$page"
mkdir -p "$page/docs"
printf '# Layers\n- `lib_a`: A.\n- `lib_b`: B.\n- `lib_c`: C.\n' > "$page/docs/ARCHITECTURE.md"
expect "an architecture page that lists the libraries in order" 0 \
  "3 libraries without cycle" "$page"
printf '# Layers\n- `lib_a`: A.\n- `lib_c`: C.\n- `lib_x`: X.\n' > "$page/docs/ARCHITECTURE.md"
expect "an architecture page that lacks a library and names another" 1 \
  "docs/ARCHITECTURE.md does not list the libraries as src/CMakeLists.txt declares them: it lacks lib_b; it lists lib_x, which are no libraries" \
  "$page"
printf '# Layers\n- `lib_b`: B.\n- `lib_a`: A.\n- `lib_c`: C.\n' > "$page/docs/ARCHITECTURE.md"
expect "an architecture page in another order" 1 \
  "its order differs; declared: lib_a lib_b lib_c" "$page"

expect "no tree" 2 "no $work/none/src/CMakeLists.txt" "$work/none"

# Namespaces named as their folders.
names="$(make_tree names '
kelto_area(lib_a DIRS a)
kelto_area(lib_b DIRS b DEPS lib_a)
kelto_area(lib_c DIRS c DEPS lib_b)')"
printf '#pragma once\n// Part of a fake tree.\n#include "a/A.hpp"\nnamespace b {\nnamespace inner {\nint f();\n}\n}  // namespace b\nnamespace a {\nclass A;\n}\n' > "$names/src/b/B.hpp"
printf '#pragma once\n// Part of a fake tree.\nnamespace c::one {\nstruct One {};\n}  // namespace c::one\nnamespace std {\ntemplate <>\nstruct hash<int>;\n}\n' > "$names/src/c/one/One.hpp"
expect "namespaces of their folders, nested ones, forward declarations and specialisations" 0 \
  "3 libraries without cycle" "$names"
printf '// Part of a fake tree.\n#include "b/B.hpp"\nnamespace a {\nint g() { return 1; }\n}  // namespace a\n' > "$names/src/b/B.cpp"
expect "a file of b/ that defines in namespace a" 1 \
  "src/b/B.cpp declares in namespace a; a file of src/b/ declares in b or a namespace inside it" "$names"
printf '// Part of a fake tree.\n#include "b/B.hpp"\nnamespace c {\nnamespace two {\nint g();\n}\n}\n' > "$names/src/c/C.cpp"
printf '// Part of a fake tree.\n#include "b/B.hpp"\n' > "$names/src/b/B.cpp"
expect "a file of c/ in a namespace beside c::one" 0 "3 libraries without cycle" "$names"
printf '#pragma once\n// Part of a fake tree.\nnamespace c {\nstruct One {};\n}  // namespace c\n' > "$names/src/c/one/One.hpp"
expect "a file of c/one/ in its parent folder's namespace" 1 \
  "src/c/one/One.hpp declares in namespace c; a file of src/c/one/ declares in c::one" "$names"
rm "$names/src/c/one/One.hpp"
mkdir -p "$names/src/c/two-d"
printf '#pragma once\n// Part of a fake tree.\nnamespace c::two_d {\nstruct Two {};\n}  // namespace c::two_d\n' > "$names/src/c/two-d/Two.hpp"
expect "a file of c/two-d/ in c::two_d" 0 "3 libraries without cycle" "$names"
printf '#pragma once\n// Part of a fake tree.\nnamespace c::two {\nstruct Two {};\n}  // namespace c::two\n' > "$names/src/c/two-d/Two.hpp"
expect "a file of c/two-d/ in another namespace" 1 \
  "src/c/two-d/Two.hpp declares in namespace c::two; a file of src/c/two-d/ declares in c::two_d" "$names"

# Files of more than 1,000 lines, in src/ and tests/, unless generated.
long="$(make_tree long '
kelto_area(lib_a DIRS a)
kelto_area(lib_b DIRS b DEPS lib_a)
kelto_area(lib_c DIRS c DEPS lib_b)')"
mkdir -p "$long/tests/b"
{ echo '// Many numbers of a fake tree.'; echo '#include "a/A.hpp"'; for i in $(seq 998); do echo "int x$i;"; done; } > "$long/src/b/Full.cpp"
expect "a file of exactly 1,000 lines" 0 "3 libraries without cycle" "$long"
echo "int y;" >> "$long/src/b/Full.cpp"
expect "a file of 1,001 lines" 1 \
  "src/b/Full.cpp: 1001 lines, more than 1000; split it by phase" "$long"
rm "$long/src/b/Full.cpp"
{ echo '// automatically generated by the FlatBuffers compiler, do not modify'; seq 2000 | sed 's/^/\/\/ /'; } > "$long/src/a/Big_generated.h"
echo 'table Big {}' > "$long/src/a/Big.fbs"
expect "a header of 2,001 lines that flatc writes from its schema" 0 "3 libraries without cycle" "$long"
rm "$long/src/a/Big.fbs"
expect "flatc's marker atop a header without its schema" 1 \
  "src/a/Big_generated.h: 2001 lines, more than 1000" "$long"
rm "$long/src/a/Big_generated.h"
{ echo "// Generated by kelto-records from the engine's record tables"; seq 2000 | sed 's/^/\/\/ /'; } > "$long/src/a/Table.generated.hpp"
expect "a record header of 2,001 lines that kelto-records writes" 0 "3 libraries without cycle" "$long"
mv "$long/src/a/Table.generated.hpp" "$long/src/a/Table.hpp"
expect "kelto-records' marker atop a file of a name it never writes" 1 \
  "src/a/Table.hpp: 2001 lines, more than 1000" "$long"
rm "$long/src/a/Table.hpp"
seq 1001 | sed 's/^/\/\/ /' > "$long/tests/b/LongTest.cpp"
expect "a test file of 1,001 lines" 1 "tests/b/LongTest.cpp: 1001 lines" "$long"
rm "$long/tests/b/LongTest.cpp"
# Words of "generated" or "do not edit" on a hand-written file's first line
# exempt it from nothing.
mkdir -p "$long/python/pkg"
{ echo '"""Rows generated by the sampler."""'; for i in $(seq 1100); do echo "ROW_$i = $i"; done; } > "$long/python/pkg/sampler.py"
expect "a hand-written module of 1,101 lines whose docstring says generated" 1 \
  "python/pkg/sampler.py: 1101 lines, more than 1000" "$long"
rm "$long/python/pkg/sampler.py"
{ echo '// Tables generated by hand; do not edit or modify them.'; for i in $(seq 1100); do echo "int t$i;"; done; } > "$long/src/b/Tables.cpp"
expect "a hand-written source of 1,101 lines whose comment says do not edit" 1 \
  "src/b/Tables.cpp: 1101 lines, more than 1000" "$long"
rm "$long/src/b/Tables.cpp"

# Every hand-written file opens with a comment that says what it is for,
# after what its language needs first (include guard, shebang, directive).
purpose="$(make_tree purpose '
kelto_area(lib_a DIRS a)
kelto_area(lib_b DIRS b DEPS lib_a)
kelto_area(lib_c DIRS c DEPS lib_b)')"
mkdir -p "$purpose/python/pkg" "$purpose/scripts" "$purpose/web/src" "$purpose/.ci"
printf '#ifndef A_GUARD_HPP_\n#define A_GUARD_HPP_\n\n// The guarded header of a fake tree.\n\n#endif\n' > "$purpose/src/a/Guard.hpp"
printf '#!/usr/bin/env python3\n# -*- coding: utf-8 -*-\n"""Reads the rows of a fake export."""\nimport os\n' > "$purpose/python/pkg/rows.py"
printf '"""\nThe second module of a fake package.\n"""\n' > "$purpose/python/pkg/other.py"
printf '#!/usr/bin/env bash\n# Builds the fake tree and runs its tests.\nset -e\n' > "$purpose/scripts/build.sh"
printf '#!/bin/sh\n# Runs the fake checks of the tree.\nexit 0\n' > "$purpose/.ci/run"
printf '"use client";\n/// <reference types="vite/client" />\n/* The first page of the fake site. */\nexport const x = 1;\n' > "$purpose/web/src/page.tsx"
printf '// automatically generated by the FlatBuffers compiler, do not modify\nint g;\n' > "$purpose/src/a/Fb_generated.h"
echo 'table Fb {}' > "$purpose/src/a/Fb.fbs"
expect "files that open with what they are for, generated output apart" 0 \
  "files that say what they are for (1 generated)" "$purpose"
printf '#ifndef A_GUARD_HPP_\n#define A_GUARD_HPP_\n\n#include <string>\n// The guarded header of a fake tree.\n#endif\n' > "$purpose/src/a/Guard.hpp"
expect "a header whose comment comes after its includes" 1 \
  "src/a/Guard.hpp: does not say what it is for; begin it (after its include guard) with a comment whose first line says in a sentence what the file holds or does" \
  "$purpose"
printf '#pragma once\n// clang-format off\nint f();\n' > "$purpose/src/a/Guard.hpp"
expect "a comment for a tool says nothing of the file" 1 \
  "src/a/Guard.hpp: does not say what it is for" "$purpose"
printf '#pragma once\n// Tools.\nint f();\n' > "$purpose/src/a/Guard.hpp"
expect "a comment of one word says nothing of the file" 1 \
  "src/a/Guard.hpp: does not say what it is for" "$purpose"
rm "$purpose/src/a/Guard.hpp"
printf '#!/usr/bin/env bash\nset -e\n# Builds the fake tree.\n' > "$purpose/scripts/build.sh"
expect "a script whose comment comes after its first command" 1 \
  "scripts/build.sh: does not say what it is for; begin it (after its shebang)" "$purpose"
printf '#!/bin/sh\nexit 0\n' > "$purpose/.ci/run"
expect "a script without a name ending" 1 ".ci/run: does not say what it is for" "$purpose"
printf 'import os\n' > "$purpose/python/pkg/rows.py"
printf 'import { x } from "./page";\n' > "$purpose/web/src/main.ts"
expect "a Python module without a docstring or comment" 1 \
  "python/pkg/rows.py: does not say what it is for" "$purpose"
expect "a TypeScript module without a comment" 1 \
  "web/src/main.ts: does not say what it is for" "$purpose"
expect "the count of the files that lack one" 1 \
  "check-layers: 4 of 11 hand-written files do not say what they are for" "$purpose"

if [ "$failures" -ne 0 ]; then
  echo "$failures case(s) failed"
  exit 1
fi
