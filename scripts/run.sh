#!/usr/bin/env bash
# Installs what is missing, builds the optimised programs and starts Kelto.
# The programs run in run/work/; run/ holds config.json and projects/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh release
root="$(pwd)/run"
mkdir -p "$root/work" "$root/projects"
if [ ! -f "$root/config.json" ]; then
  cat > "$root/config.json" <<JSON
{
  "projectDirectory": "$root/projects/",
  "inMemory": true,
  "engine": { "port": 1708 },
  "monitor": {
    "allowPushNotifications": true,
    "allowRemoteIPs": false,
    "allowOrigin": "",
    "launchBrowser": false,
    "log": false,
    "httpPort": 1709,
    "httpsPort": 1710,
    "proxyUrl": "",
    "noLogin": false,
    "tcpPort": 1711
  }
}
JSON
  echo "Wrote a default configuration to $root/config.json"
fi
cd "$root/work"
if [ -x ../../build/bin/monitor ]; then
  exec ../../build/bin/monitor "$@"
else
  exec ../../build/bin/kelto-engine -project="${KELTO_PROJECT:-default}" "$@"
fi
