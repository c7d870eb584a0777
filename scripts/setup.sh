#!/usr/bin/env bash
# Installs the Debian packages that building and running Kelto need.
# Safe to run again: it installs only what is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache git
  libpoco-dev libsqlite3-dev sqlite3 libpq-dev libmariadb-dev unixodbc-dev
  libxgboost-dev libeigen3-dev libssl-dev libboost-dev
  libflatbuffers-dev flatbuffers-compiler libsnappy-dev libzstd-dev liblz4-dev
  libbrotli-dev zlib1g-dev
  libgtest-dev libgmock-dev
  nodejs npm
)
# node and npm build the web pages (web/ into dist/). The tests also need
# node (columnar interoperability), python3 with the numerical packages that
# independent reference results come from (and pandas, which the Python
# client's tests exchange frames with), the load generator of the
# benchmarks, the database servers and ODBC drivers of the connector tests,
# strace (the tests that kill the engine at each step of a save) and clang 16
# with libFuzzer (the fuzz targets: clang 14 rejects parts of our C++20).
if [ "${1:-}" = "--test" ]; then
  # chromium: the browser that the web pages' tests drive headless.
  packages+=(python3 clang-format chromium
    python3-numpy python3-scipy python3-sklearn python3-xgboost python3-cryptography
    python3-pandas
    wrk strace clang-16 libclang-rt-16-dev
    postgresql mariadb-server mariadb-client unixodbc odbc-postgresql odbc-mariadb libsqliteodbc)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# Node.js may come from elsewhere than Debian's package; accept any node and npm on the PATH.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do
    case "$p" in nodejs|npm) ;; *) filtered+=("$p") ;; esac
  done
  missing=("${filtered[@]}")
fi

if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The web pages' npm packages, as the lock file pins them.
web="$(dirname "$0")/../web"
if [ ! -f "$web/node_modules/.package-lock.json" ] || [ "$web/package-lock.json" -nt "$web/node_modules/.package-lock.json" ]; then
  (cd "$web" && npm ci --no-audit --no-fund --loglevel=error)
fi
