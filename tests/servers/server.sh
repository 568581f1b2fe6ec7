#!/usr/bin/env bash
# Throwaway database servers for the test suites: a PostgreSQL cluster or a
# MariaDB instance in a directory of its own, listening on 127.0.0.1 and on a
# socket in that directory, with a role and a database "vuk" that need no
# password.
#
#   server.sh start  postgres|mariadb DIR [PORT]   fresh data, then start
#   server.sh resume postgres|mariadb DIR          start again on the same data and port
#   server.sh stop   postgres|mariadb DIR          stop; nothing when not running
#   server.sh stop-all ROOT                        stop every server under ROOT
#
# Run as root, the servers run as the postgres and mysql users (runuser);
# run as anyone else, they run as that user. The chosen port is written to
# DIR/port, where the suites read it. When DIR is not reachable for the
# server's user, or too long for a socket path, the files go to a directory
# under /tmp and DIR/run links to it.
set -euo pipefail

usage() {
    sed -n '2,16p' "$0" >&2
    exit 2
}

command=${1:-}
case "$command" in
start | resume | stop)
    (($# >= 3)) || usage
    kind=$2
    dir=$3
    ;;
stop-all)
    (($# >= 2)) || usage
    for d in "$2"/*/; do
        [[ -f "$d/kind" ]] && "$0" stop "$(cat "$d/kind")" "$d"
    done
    exit 0
    ;;
*) usage ;;
esac

# Every port a test server takes (here, in the suites' fixtures and in
# tests/cluster) lies below Linux's ephemeral range (32768 on), from which the
# kernel hands out the local ports of outgoing connections: a server that
# stops and starts again on its port could otherwise find it taken by one of
# the suites' own client connections.
case "$kind" in
postgres)
    user=postgres
    default_port=25329
    ;;
mariadb)
    user=mysql
    default_port=23069
    ;;
*) usage ;;
esac
if ((EUID != 0)); then
    user=$(id -un)
fi

source "$(dirname "$0")/server-common.sh"

postgres_bin() {
    local bin
    bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
    [[ -x "$bin/initdb" ]] || {
        echo "server.sh: PostgreSQL not found (Debian: postgresql)" >&2
        exit 1
    }
    echo "$bin"
}

start_postgres() {
    local run=$1 port=$2 fresh=$3 bin
    bin=$(postgres_bin)
    if ((fresh)); then
        rm -rf "$run/data" "$run/server.log"
        # UTF8 as a production cluster has; the data source asks for LATIN1
        # on the client side, the host's 8-bit text.
        as_user "$bin/initdb" -D "$run/data" -U vuk --auth=trust -E UTF8 --locale=C.UTF-8 \
            >"$run/initdb.log" 2>&1 || {
            cat "$run/initdb.log" >&2
            exit 1
        }
    fi
    as_user "$bin/pg_ctl" -D "$run/data" -l "$run/server.log" -w -t 60 \
        -o "-c listen_addresses=127.0.0.1 -p $port -k $run -c fsync=off -c synchronous_commit=off -c full_page_writes=off" \
        start >"$run/pg_ctl.log" 2>&1 || {
        cat "$run/pg_ctl.log" "$run/server.log" >&2
        exit 1
    }
    if ((fresh)); then
        as_user "$bin/createdb" -h "$run" -p "$port" -U vuk vuk
    fi
}

stop_postgres() {
    local run=$1 bin
    [[ -f "$run/data/postmaster.pid" ]] || return 0
    bin=$(postgres_bin)
    as_user "$bin/pg_ctl" -D "$run/data" -m fast -w -t 60 stop >/dev/null 2>&1 ||
        as_user "$bin/pg_ctl" -D "$run/data" -m immediate -w stop >/dev/null 2>&1 || true
}

running_postgres() {
    [[ -f "$1/data/postmaster.pid" ]] && as_user "$(postgres_bin)/pg_ctl" -D "$1/data" status >/dev/null 2>&1
}

running_mariadb() {
    [[ -f "$1/mariadbd.pid" ]] && kill -0 "$(cat "$1/mariadbd.pid")" 2>/dev/null
}

mariadb_sql() {
    local run=$1
    shift
    mariadb --no-defaults --socket="$run/mysqld.sock" -u root "$@"
}

start_mariadb() {
    local run=$1 port=$2 fresh=$3
    if ((fresh)); then
        rm -rf "$run/data" "$run/tmp" "$run/server.log" "$run/mysqld.sock"
        mkdir -p "$run/data" "$run/tmp"
        ((EUID != 0)) || chown "$user" "$run/data" "$run/tmp"
        # A temporary directory of its own: two set-ups sharing /tmp at the
        # same time were seen to remove each other's temporary tables.
        as_user mariadb-install-db --no-defaults --datadir="$run/data" --tmpdir="$run/tmp" \
            --skip-test-db \
            --auth-root-authentication-method=socket >"$run/install.log" 2>&1 || {
            cat "$run/install.log" >&2
            exit 1
        }
    fi
    # Started as root, mariadbd itself changes to the mysql user (then $! is
    # the server, not a runuser in front of it). latin1: the host's 8-bit
    # text is stored as it comes.
    local as=()
    ((EUID != 0)) || as=(--user="$user")
    mkdir -p "$run/tmp"
    ((EUID != 0)) || chown "$user" "$run/tmp"
    mariadbd --no-defaults "${as[@]}" --datadir="$run/data" --tmpdir="$run/tmp" \
        --socket="$run/mysqld.sock" \
        --port="$port" --bind-address=127.0.0.1 --skip-name-resolve \
        --pid-file="$run/mariadbd.pid" --log-error="$run/server.log" \
        --character-set-server=latin1 --collation-server=latin1_swedish_ci \
        --innodb-buffer-pool-size=64M --innodb-flush-log-at-trx-commit=0 \
        --max-allowed-packet=64M </dev/null >/dev/null 2>&1 &
    local pid=$!
    # A server that came up but could not be set up is not left behind.
    if ! wait_for 60 mariadb_sql "$run" -e "SELECT 1" || ! kill -0 "$pid" 2>/dev/null ||
        { ((fresh)) && ! mariadb_sql "$run" -e "CREATE DATABASE vuk;
            CREATE USER 'vuk'@'127.0.0.1'; GRANT ALL ON *.* TO 'vuk'@'127.0.0.1';
            CREATE USER 'vuk'@'localhost'; GRANT ALL ON *.* TO 'vuk'@'localhost';"; }; then
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
        cat "$run/server.log" >&2
        exit 1
    fi
}

stop_mariadb() {
    local run=$1 pid
    [[ -f "$run/mariadbd.pid" ]] || return 0
    pid=$(cat "$run/mariadbd.pid")
    if kill "$pid" 2>/dev/null; then
        wait_for 60 bash -c "! kill -0 $pid" ||
            kill -KILL "$pid" 2>/dev/null || true
    fi
    rm -f "$run/mariadbd.pid"
}

mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
run=$(run_directory)
echo "$kind" >"$dir/kind"
# The server tools run as their own user, who may not reach the caller's
# directory.
cd "$run"
case "$command" in
start | resume)
    fresh=1
    if [[ "$command" == resume ]]; then
        fresh=0
        [[ -f "$dir/port" ]] || {
            echo "server.sh: nothing to resume in $dir" >&2
            exit 1
        }
        port=$(cat "$dir/port")
        if "running_$kind" "$run"; then
            exit 0
        fi
    else
        "stop_$kind" "$run"
        port=${4:-$default_port}
        # The first free port from the one asked for, so that two build trees
        # on one machine do not take each other's server.
        for ((n = 0; n < 50; n++)); do
            port_in_use 127.0.0.1 "$port" || break
            port=$((port + 1))
        done
        echo "$port" >"$dir/port"
    fi
    "start_$kind" "$run" "$port" "$fresh"
    echo "server.sh: $kind on 127.0.0.1:$port, files in $run"
    ;;
stop)
    "stop_$kind" "$run"
    ;;
esac
