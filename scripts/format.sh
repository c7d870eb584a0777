#!/usr/bin/env bash
# Formats every C++ source and test of the tree with clang-format (.clang-format
# at the top). With --check it changes nothing and fails, naming the files,
# when a file is not formatted. Generated code (flatc output) is left as it is.
set -euo pipefail
cd "$(dirname "$0")/.."
mode="${1:-}"
mapfile -t files < <(git ls-files '*.cpp' '*.hpp' '*.h' '*.c' | grep -v -E '_generated\.h$|/node_modules/')
if [ "$mode" = "--check" ]; then
  bad=()
  for f in "${files[@]}"; do
    if ! clang-format --dry-run --Werror "$f" >/dev/null 2>&1; then
      bad+=("$f")
    fi
  done
  if [ "${#bad[@]}" -gt 0 ]; then
    echo "Not formatted (run scripts/format.sh): ${bad[*]}"
    exit 1
  fi
  echo "Formatting: ${#files[@]} files as .clang-format asks"
else
  clang-format -i "${files[@]}"
fi
