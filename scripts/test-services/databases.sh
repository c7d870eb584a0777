#!/usr/bin/env bash
# The database and object-storage servers that the connector tests talk to.
#
#   databases.sh                 installs what is missing: the PostgreSQL and
#                                MariaDB servers, unixODBC with the PostgreSQL,
#                                MariaDB and SQLite drivers (Debian) and s3rver
#                                (npm, into scripts/test-services/node_modules)
#   databases.sh start <dir>     starts a private PostgreSQL cluster, a MariaDB
#                                server and s3rver on 127.0.0.1 at free ports,
#                                their data under <dir>; creates users with
#                                passwords, a database each and an odbc.ini for
#                                the three drivers; writes <dir>/env.sh, which
#                                exports ports and credentials for the tests
#   databases.sh stop <dir>      stops whatever "start" started in <dir>
#
# The tests skip their server cases when the variables of env.sh are absent.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

SUDO=""
if [ "$(id -u)" -ne 0 ] && command -v sudo >/dev/null; then SUDO="sudo"; fi

pg_bin() {
  local dir
  dir="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)"
  echo "$dir"
}

install() {
  local packages=(postgresql mariadb-server mariadb-client unixodbc odbc-postgresql
    odbc-mariadb libsqliteodbc)
  local missing=()
  for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  if [ "${#missing[@]}" -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends \
      -o DPkg::Lock::Timeout=600 "${missing[@]}"
  fi
  if command -v npm >/dev/null && [ ! -x "$here/node_modules/.bin/s3rver" ]; then
    (cd "$here" && npm install --no-save --no-audit --no-fund --loglevel=error \
      --prefix "$here" s3rver@3)
  fi
}

free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Runs a command as the given service account when we are root (the
# PostgreSQL server refuses to run as root), else as ourselves.
as_user() {
  local user="$1"
  shift
  if [ "$(id -u)" -eq 0 ]; then
    runuser -u "$user" -- "$@"
  else
    "$@"
  fi
}

# Waits (at most about 30 seconds) until the command succeeds.
wait_for() {
  for _ in $(seq 1 60); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.5
  done
  echo "Timed out waiting for: $*" >&2
  return 1
}

start() {
  local dir="$1"
  mkdir -p "$dir"
  chmod 755 "$dir"
  local env="$dir/env.sh"
  : >"$env"

  # Passwords hold blanks and quote characters on purpose: they must reach
  # the client libraries as separate parameters.
  local pg_password="pg pass 'q' \"dq\""
  local pg_odd_password="pw host=nowhere port=1 x"
  local my_password="my pass 'q' \\ \"dq\""

  # PostgreSQL: its own cluster, password authentication over TCP.
  local bin pg_port
  bin="$(pg_bin)"
  pg_port="$(free_port)"
  mkdir -p "$dir/pg" "$dir/pgsock"
  if [ "$(id -u)" -eq 0 ]; then chown postgres "$dir/pg" "$dir/pgsock"; fi
  printf '%s\n' "$pg_password" >"$dir/pgpw"
  chmod 644 "$dir/pgpw"
  as_user postgres "$bin/initdb" -D "$dir/pg/data" -U kelto_admin --pwfile="$dir/pgpw" \
    --auth-local=trust --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 >"$dir/pg-init.log"
  rm -f "$dir/pgpw"
  as_user postgres "$bin/pg_ctl" -D "$dir/pg/data" -l "$dir/pg/server.log" -w -t 60 \
    -o "-p $pg_port -k $dir/pgsock -c listen_addresses=127.0.0.1 -c fsync=off" start >/dev/null
  echo "postgres" >"$dir/pg.started"
  local psql=("$bin/psql" -h "$dir/pgsock" -p "$pg_port" -U kelto_admin -d postgres -qAt
    -v ON_ERROR_STOP=1)
  as_user postgres "${psql[@]}" <<SQL
CREATE ROLE kelto LOGIN PASSWORD '${pg_password//\'/\'\'}';
CREATE ROLE kelto_odd LOGIN PASSWORD '${pg_odd_password//\'/\'\'}';
CREATE DATABASE kelto_test OWNER kelto;
GRANT ALL ON DATABASE kelto_test TO kelto_odd;
SQL
  as_user postgres "$bin/psql" -h "$dir/pgsock" -p "$pg_port" -U kelto_admin -d kelto_test \
    -qAt -c "GRANT ALL ON SCHEMA public TO kelto_odd;"

  # MariaDB: its own data folder, a user with a password. The server runs
  # with ANSI_QUOTES and NO_BACKSLASH_ESCAPES, under which SQL that splices
  # values or quotes names in double quotes goes wrong.
  local my_port
  my_port="$(free_port)"
  mkdir -p "$dir/maria"
  if [ "$(id -u)" -eq 0 ]; then chown mysql "$dir/maria"; fi
  local my_user=()
  if [ "$(id -u)" -eq 0 ]; then my_user=(--user=mysql); fi
  mariadb-install-db "${my_user[@]}" --datadir="$dir/maria/data" --skip-test-db \
    --auth-root-authentication-method=socket >"$dir/maria-init.log" 2>&1
  (mariadbd --no-defaults "${my_user[@]}" --datadir="$dir/maria/data" --port="$my_port" \
    --bind-address=127.0.0.1 --socket="$dir/maria/sock" --pid-file="$dir/maria/pid" \
    --local-infile=1 --log-error="$dir/maria/server.log" \
    --sql-mode=ANSI_QUOTES,NO_BACKSLASH_ESCAPES,STRICT_TRANS_TABLES \
    --innodb-flush-log-at-trx-commit=2 >/dev/null 2>&1 &)
  wait_for test -S "$dir/maria/sock"
  wait_for mariadb --no-defaults -S "$dir/maria/sock" -u root -e "SELECT 1"
  # NO_BACKSLASH_ESCAPES: a backslash in a literal is just a backslash.
  local my_literal="${my_password//\'/\'\'}"
  mariadb --no-defaults -S "$dir/maria/sock" -u root <<SQL
DROP USER IF EXISTS ''@'localhost';
DROP USER IF EXISTS ''@'$(hostname)';
CREATE DATABASE kelto_test CHARACTER SET utf8mb4 COLLATE utf8mb4_bin;
CREATE USER 'kelto'@'%' IDENTIFIED BY '$my_literal';
GRANT ALL ON kelto_test.* TO 'kelto'@'%';
SQL

  # s3rver: checks the signatures of requests against its fixed credentials.
  local s3_port=""
  if [ -x "$here/node_modules/.bin/s3rver" ]; then
    s3_port="$(free_port)"
    mkdir -p "$dir/s3"
    (setsid "$here/node_modules/.bin/s3rver" --directory "$dir/s3" --address 127.0.0.1 \
      --port "$s3_port" --configure-bucket kelto-test --silent >"$dir/s3.log" 2>&1 &
     echo $! >"$dir/s3.pid")
    wait_for /usr/bin/python3 -c "import socket; socket.create_connection(('127.0.0.1', $s3_port), 1)"
  else
    echo "s3rver not installed: the S3 tests will be skipped"
  fi

  # ODBC: one data source per driver. The drivers stay loaded once loaded
  # (DontDLClose), so that leak reports from inside them name their library.
  local odbc_dir=/usr/lib/x86_64-linux-gnu/odbc
  [ -d "$odbc_dir" ] || odbc_dir="$(dirname "$(find /usr/lib -name 'psqlodbcw.so' | head -n 1)")"
  cat >"$dir/odbc.ini" <<INI
[kelto_pg]
Driver = kelto_pg_driver
Servername = 127.0.0.1
Port = $pg_port
Database = kelto_test

[kelto_maria]
Driver = kelto_maria_driver
Server = 127.0.0.1
Port = $my_port
Database = kelto_test
CHARSET = utf8mb4

[kelto_sqlite]
Driver = kelto_sqlite_driver
Database = $dir/odbc-sqlite.db
Timeout = 20000
INI
  cat >"$dir/odbcinst.ini" <<INI
[kelto_pg_driver]
Driver = $odbc_dir/psqlodbcw.so
DontDLClose = 1

[kelto_maria_driver]
Driver = $odbc_dir/libmaodbc.so
DontDLClose = 1

[kelto_sqlite_driver]
Driver = $odbc_dir/libsqlite3odbc.so
DontDLClose = 1
INI

  q() { printf '%q' "$1"; }
  {
    echo "export KELTO_TEST_PG_HOST=127.0.0.1"
    echo "export KELTO_TEST_PG_PORT=$pg_port"
    echo "export KELTO_TEST_PG_DBNAME=kelto_test"
    echo "export KELTO_TEST_PG_USER=kelto"
    echo "export KELTO_TEST_PG_PASSWORD=$(q "$pg_password")"
    echo "export KELTO_TEST_PG_ODD_USER=kelto_odd"
    echo "export KELTO_TEST_PG_ODD_PASSWORD=$(q "$pg_odd_password")"
    echo "export KELTO_TEST_PSQL=$(q "$bin/psql")"
    echo "export KELTO_TEST_MARIADB_HOST=127.0.0.1"
    echo "export KELTO_TEST_MARIADB_PORT=$my_port"
    echo "export KELTO_TEST_MARIADB_DBNAME=kelto_test"
    echo "export KELTO_TEST_MARIADB_USER=kelto"
    echo "export KELTO_TEST_MARIADB_PASSWORD=$(q "$my_password")"
    echo "export ODBCINI=$dir/odbc.ini"
    echo "export ODBCSYSINI=$dir"
    echo "export KELTO_TEST_ODBC_DSNS='kelto_pg kelto_maria kelto_sqlite'"
    echo "export KELTO_TEST_ODBC_SQLITE_FILE=$dir/odbc-sqlite.db"
    if [ -n "$s3_port" ]; then
      echo "export KELTO_TEST_S3_ENDPOINT=http://127.0.0.1:$s3_port"
      echo "export KELTO_TEST_S3_BUCKET=kelto-test"
      echo "export KELTO_TEST_S3_REGION=us-east-1"
      echo "export KELTO_TEST_S3_ACCESS_KEY_ID=S3RVER"
      echo "export KELTO_TEST_S3_SECRET_ACCESS_KEY=S3RVER"
    fi
  } >"$env"
  echo "Test services started; settings in $env"
}

stop() {
  local dir="$1"
  [ -d "$dir" ] || return 0
  if [ -f "$dir/s3.pid" ]; then
    kill "$(cat "$dir/s3.pid")" 2>/dev/null || true
    rm -f "$dir/s3.pid"
  fi
  if [ -f "$dir/maria/pid" ]; then
    kill "$(cat "$dir/maria/pid")" 2>/dev/null || true
    for _ in $(seq 1 40); do
      [ -f "$dir/maria/pid" ] || break
      sleep 0.25
    done
  fi
  if [ -f "$dir/pg.started" ]; then
    as_user postgres "$(pg_bin)/pg_ctl" -D "$dir/pg/data" -m fast -w stop >/dev/null 2>&1 || true
    rm -f "$dir/pg.started"
  fi
  rm -rf "$dir"
}

case "${1:-}" in
  "") install ;;
  start) start "$2" ;;
  stop) stop "$2" ;;
  *) echo "usage: $0 [start <dir> | stop <dir>]" >&2; exit 2 ;;
esac
