#!/usr/bin/env bash
# Runs scripts/check-layers.sh on tiny fake source trees: layered trees pass,
# a cycle, an include of an undeclared library and a header of no library
# fail with a line that names the fault.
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
  printf '#pragma once\n#include <string>\n' > "$dir/src/a/A.hpp"
  printf '#pragma once\n#include "a/A.hpp"\n' > "$dir/src/b/B.hpp"
  printf '#include "b/B.hpp"\n#include "Local.h"\n' > "$dir/src/b/B.cpp"
  printf '#include "b/B.hpp"\n#include "c/one/One.hpp"\n' > "$dir/src/c/C.cpp"
  printf '#pragma once\n' > "$dir/src/c/one/One.hpp"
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

expect "no tree" 2 "no $work/none/src/CMakeLists.txt" "$work/none"

if [ "$failures" -ne 0 ]; then
  echo "$failures case(s) failed"
  exit 1
fi
