#!/usr/bin/env bash
# Installs what is missing, builds the optimised programs and starts Kelto.
# The programs run in run/work/; run/ holds config.json, environment.json
# and projects/ (made with defaults when missing).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh release
root="$(pwd)/run"
mkdir -p "$root/work" "$root/projects"
# The monitor serves ../dist/ of its working folder: the built pages.
ln -sfn ../dist "$root/dist"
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
if [ ! -f "$root/environment.json" ]; then
  cat > "$root/environment.json" <<JSON
{
  "monitor": { "eventURL": "", "baseURL": "" }
}
JSON
fi
# The data files of the built-in tests ("/runtests/" reads ../tests/).
for data in test1 test2; do
  if [ ! -d "$root/tests/$data" ]; then
    mkdir -p "$root/tests"
    cp -r "tests/$data" "$root/tests/"
  fi
done
cd "$root/work"
if [ -x ../../build/bin/monitor ]; then
  setting() { sed -n "s/.*\"$1\"[[:space:]]*:[[:space:]]*\([0-9]*\).*/\1/p" "$root/config.json" | head -n 1; }
  echo "Starting the Kelto monitor (settings: $root/config.json, projects: $root/projects/)."
  echo "TCP commands: 127.0.0.1:$(setting tcpPort)   HTTP: 127.0.0.1:$(setting httpPort)"
  echo "Open a project with the TCP command {\"type_\": \"setproject\", \"body_\": \"<name>\"}."
  exec ../../build/bin/monitor "$@"
else
  exec ../../build/bin/kelto-engine -project="${KELTO_PROJECT:-default}" "$@"
fi
