#!/usr/bin/env bash
# Throwaway replicated database servers for the cluster suites, each node on a
# loopback address of its own and the same SQL port:
#
#   galera   three MariaDB Galera nodes on 127.0.0.11, .12 and .13, multi-primary
#   pg-pair  a PostgreSQL primary on 127.0.0.21 and a streaming hot standby of it
#            on 127.0.0.22
#
#   cluster.sh start   galera|pg-pair DIR [PORT]   fresh data, then start every node
#   cluster.sh stop    galera|pg-pair DIR          stop every node; nothing when none runs
#   cluster.sh kill    galera|pg-pair DIR NODE     end node NODE (1, 2, ...) at once, as a crash
#   cluster.sh rejoin  galera|pg-pair DIR NODE     start node NODE again; a Galera node catches
#                                                  up, a PostgreSQL node keeps its role
#   cluster.sh freeze  galera|pg-pair DIR NODE     stop node NODE's server process (SIGSTOP): it
#                                                  still takes connections, and never answers
#   cluster.sh thaw    galera|pg-pair DIR NODE     let it go on (SIGCONT)
#   cluster.sh promote pg-pair DIR                 make the standby (node 2) the primary
#   cluster.sh stop-all ROOT                       stop every cluster under ROOT
#
# DIR/port holds the SQL port, DIR/hosts the node addresses joined by commas
# (as the data source lists them). A Galera node also listens on PORT+1
# (group communication), PORT+2 (incremental state transfer) and PORT+3 (full
# state transfer, by rsync) of its own address. Run as root, the servers run
# as the mysql and postgres users; as anyone else, as that user. Like
# tests/servers/server.sh, files live in DIR/run or in a directory under /tmp
# that DIR/run links to.
set -euo pipefail

usage() {
    sed -n '2,26p' "$0" >&2
    exit 2
}

command=${1:-}
case "$command" in
start | stop | promote)
    (($# >= 3)) || usage
    ;;
kill | rejoin | freeze | thaw)
    (($# >= 4)) || usage
    node=$4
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
kind=$2
dir=$3

case "$kind" in
galera)
    user=mysql
    default_port=23109
    addresses=(127.0.0.11 127.0.0.12 127.0.0.13)
    ;;
pg-pair)
    user=postgres
    default_port=25369
    addresses=(127.0.0.21 127.0.0.22)
    ;;
*) usage ;;
esac
if ((EUID != 0)); then
    user=$(id -un)
fi

source "$(dirname "$0")/../servers/server-common.sh"

# Whether any port the cluster would take from $1 on is taken on any of its
# addresses.
ports_taken() {
    local base=$1 a p
    for a in "${addresses[@]}"; do
        for p in 0 1 2 3; do
            port_in_use "$a" $((base + p)) && return 0
        done
    done
    return 1
}

# --- Galera ---------------------------------------------------------------

galera_sql() {
    local n=$1
    shift
    mariadb --no-defaults --socket="$run/node$n/mysqld.sock" -u root "$@"
}

galera_running() {
    local pid=$run/node$1/mariadbd.pid
    [[ -f "$pid" ]] && kill -0 "$(cat "$pid")" 2>/dev/null
}

# Node n's option file: the SST script reads its settings from it too.
galera_config() {
    local n=$1 port=$2 address=${addresses[$(($1 - 1))]} members=() a
    for a in "${addresses[@]}"; do
        members+=("$a:$((port + 1))")
    done
    local node=$run/node$n
    cat >"$node/my.cnf" <<EOF
[mysqld]
datadir=$node/data
tmpdir=$node/tmp
socket=$node/mysqld.sock
pid-file=$node/mariadbd.pid
log-error=$node/server.log
bind-address=$address
port=$port
skip-name-resolve
character-set-server=latin1
collation-server=latin1_swedish_ci
innodb-buffer-pool-size=32M
innodb-log-file-size=16M
max-allowed-packet=64M
binlog-format=ROW
default-storage-engine=InnoDB
innodb-autoinc-lock-mode=2
wsrep-on=ON
wsrep-provider=/usr/lib/galera/libgalera_smm.so
wsrep-cluster-name=orvi-test
wsrep-cluster-address=gcomm://$(
        IFS=,
        echo "${members[*]}"
    )
wsrep-node-name=node$n
wsrep-node-address=$address
wsrep-node-incoming-address=$address:$port
# A read waits until the node has applied what the cluster committed
# before it, so a row written through one node is read through any other.
wsrep-sync-wait=1
wsrep-sst-method=rsync
wsrep-sst-receive-address=$address:$((port + 3))
wsrep-provider-options=gmcast.listen_addr=tcp://$address:$((port + 1));ist.recv_addr=$address:$((port + 2));gcache.size=32M;evs.suspect_timeout=PT3S;evs.inactive_timeout=PT6S;evs.install_timeout=PT6S
EOF
}

# Starts node n and waits until it is a synced member of the primary
# component; with bootstrap, it founds a new cluster.
galera_start_node() {
    local n=$1 port=$2 bootstrap=${3:-0} node=$run/node$1
    local as=()
    ((EUID != 0)) || as=(--user="$user")
    local new=()
    ((bootstrap)) && new=(--wsrep-new-cluster)
    mkdir -p "$node/tmp"
    ((EUID != 0)) || chown "$user" "$node/tmp"
    mariadbd --defaults-file="$node/my.cnf" "${as[@]}" "${new[@]}" </dev/null >/dev/null 2>&1 &
    local pid=$!
    synced() {
        galera_sql "$1" -N -e "SHOW STATUS LIKE 'wsrep_local_state_comment'" | grep -q Synced
    }
    if ! wait_for 120 synced "$n" || ! kill -0 "$pid" 2>/dev/null; then
        kill "$pid" 2>/dev/null || true
        echo "cluster.sh: galera node $n did not reach the Synced state" >&2
        tail -n 40 "$node/server.log" >&2
        exit 1
    fi
}

galera_start() {
    local port=$1 n
    for ((n = 1; n <= ${#addresses[@]}; n++)); do
        local node=$run/node$n
        rm -rf "$node"
        mkdir -p "$node/data" "$node/tmp"
        ((EUID != 0)) || chown -R "$user" "$node"
        galera_config "$n" "$port"
    done
    # Only the first node is installed; the others get its data by state
    # transfer when they join.
    as_user mariadb-install-db --no-defaults --datadir="$run/node1/data" \
        --tmpdir="$run/node1/tmp" --skip-test-db \
        --auth-root-authentication-method=socket >"$run/install.log" 2>&1 || {
        cat "$run/install.log" >&2
        exit 1
    }
    galera_start_node 1 "$port" 1
    galera_sql 1 -e "CREATE DATABASE vuk;
        CREATE USER 'vuk'@'127.0.0.%'; GRANT ALL ON *.* TO 'vuk'@'127.0.0.%';
        CREATE USER 'vuk'@'localhost'; GRANT ALL ON *.* TO 'vuk'@'localhost';"
    for ((n = 2; n <= ${#addresses[@]}; n++)); do
        galera_start_node "$n" "$port"
    done
}

galera_stop_node() {
    local n=$1 signal=${2:-TERM} pidfile=$run/node$1/mariadbd.pid pid
    [[ -f "$pidfile" ]] || return 0
    pid=$(cat "$pidfile")
    if kill -"$signal" "$pid" 2>/dev/null; then
        # A frozen node takes the signal only once it runs again.
        kill -CONT "$pid" 2>/dev/null || true
        wait_for 60 bash -c "! kill -0 $pid" || kill -KILL "$pid" 2>/dev/null || true
    fi
    rm -f "$pidfile"
}

galera_stop() {
    local n
    # The last one to leave is the one that would found the cluster again;
    # the order does not matter for data that is thrown away.
    for ((n = ${#addresses[@]}; n >= 1; n--)); do
        galera_stop_node "$n"
    done
}

# --- PostgreSQL primary and standby ---------------------------------------

postgres_bin() {
    local bin
    bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
    [[ -x "$bin/initdb" ]] || {
        echo "cluster.sh: PostgreSQL not found (Debian: postgresql)" >&2
        exit 1
    }
    echo "$bin"
}

pg_node_start() {
    local n=$1 port=$2 node=$run/node$1 bin
    bin=$(postgres_bin)
    as_user "$bin/pg_ctl" -D "$node/data" -l "$node/server.log" -w -t 60 \
        -o "-c listen_addresses=${addresses[$((n - 1))]} -p $port -k $node" \
        start >"$node/pg_ctl.log" 2>&1 || {
        cat "$node/pg_ctl.log" "$node/server.log" >&2
        exit 1
    }
}

pg_start() {
    local port=$1 bin n
    bin=$(postgres_bin)
    rm -rf "$run/node1" "$run/node2"
    mkdir -p "$run/node1" "$run/node2"
    ((EUID != 0)) || chown "$user" "$run/node1" "$run/node2"
    as_user "$bin/initdb" -D "$run/node1/data" -U vuk --auth=trust -E UTF8 --locale=C.UTF-8 \
        >"$run/initdb.log" 2>&1 || {
        cat "$run/initdb.log" >&2
        exit 1
    }
    cat >>"$run/node1/data/postgresql.conf" <<EOF
fsync = off
full_page_writes = off
wal_level = replica
max_wal_senders = 4
EOF
    echo "host replication vuk 127.0.0.0/8 trust" >>"$run/node1/data/pg_hba.conf"
    pg_node_start 1 "$port"
    as_user "$bin/createdb" -h "$run/node1" -p "$port" -U vuk vuk
    # -R writes the standby's primary_conninfo and standby.signal.
    as_user "$bin/pg_basebackup" -h "${addresses[0]}" -p "$port" -U vuk -D "$run/node2/data" \
        -R -X stream -c fast >"$run/basebackup.log" 2>&1 || {
        cat "$run/basebackup.log" >&2
        exit 1
    }
    pg_node_start 2 "$port"
    streaming() {
        [[ "$(as_user "$bin/psql" -h "$run/node1" -p "$1" -U vuk -d vuk -tAc \
            "SELECT count(*) FROM pg_stat_replication WHERE state = 'streaming'")" == 1 ]]
    }
    wait_for 60 streaming "$port" || {
        echo "cluster.sh: the standby is not streaming" >&2
        cat "$run/node2/server.log" >&2
        exit 1
    }
    # From now on a commit on the primary returns once the standby has
    # applied it: a row the host saw committed is on the standby, and can be
    # read there, before the primary is lost. In the primary's
    # postgresql.auto.conf, which the standby copied before: promoted and
    # alone, it must not wait for a standby of its own at every commit.
    as_user "$bin/psql" -h "$run/node1" -p "$port" -U vuk -d vuk -qAtc \
        "ALTER SYSTEM SET synchronous_standby_names = '*'" -c \
        "ALTER SYSTEM SET synchronous_commit = 'remote_apply'" -c "SELECT pg_reload_conf()" >/dev/null
}

pg_node_stop() {
    local n=$1 mode=${2:-fast} node=$run/node$1
    [[ -f "$node/data/postmaster.pid" ]] || return 0
    kill -CONT "$(head -n 1 "$node/data/postmaster.pid")" 2>/dev/null || true
    as_user "$(postgres_bin)/pg_ctl" -D "$node/data" -m "$mode" -w -t 60 stop >/dev/null 2>&1 ||
        as_user "$(postgres_bin)/pg_ctl" -D "$node/data" -m immediate -w stop >/dev/null 2>&1 || true
}

pg_stop() {
    pg_node_stop 2
    pg_node_stop 1
}

# ---------------------------------------------------------------------------

mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
run=$(run_directory)
echo "$kind" >"$dir/kind"
cd "$run"
case "$command" in
start)
    if [[ "$kind" == galera ]]; then
        command -v mariadbd >/dev/null && [[ -f /usr/lib/galera/libgalera_smm.so ]] || {
            echo "cluster.sh: mariadbd or the Galera provider not found (Debian: mariadb-server galera-4)" >&2
            exit 1
        }
        galera_stop
    else
        pg_stop
    fi
    port=${4:-$default_port}
    # Galera nodes take four ports each; a step of 10 keeps two trees' sets
    # apart.
    for ((tries = 0; tries < 50; tries++)); do
        ports_taken "$port" || break
        port=$((port + 10))
    done
    echo "$port" >"$dir/port"
    (
        IFS=,
        echo "${addresses[*]}"
    ) >"$dir/hosts"
    if [[ "$kind" == galera ]]; then
        galera_start "$port"
    else
        pg_start "$port"
    fi
    echo "cluster.sh: $kind on $(cat "$dir/hosts") port $port, files in $run"
    ;;
stop)
    if [[ "$kind" == galera ]]; then galera_stop; else pg_stop; fi
    ;;
kill)
    if [[ "$kind" == galera ]]; then
        galera_stop_node "$node" KILL
    else
        pg_node_stop "$node" immediate
    fi
    ;;
rejoin)
    if [[ "$kind" == galera ]]; then
        galera_running "$node" || galera_start_node "$node" "$(cat "$dir/port")"
    elif ! as_user "$(postgres_bin)/pg_ctl" -D "$run/node$node/data" status >/dev/null 2>&1; then
        pg_node_start "$node" "$(cat "$dir/port")"
    fi
    ;;
freeze | thaw)
    signal=STOP
    [[ "$command" == freeze ]] || signal=CONT
    if [[ "$kind" == galera ]]; then
        pid=$(cat "$run/node$node/mariadbd.pid")
    else
        pid=$(head -n 1 "$run/node$node/data/postmaster.pid")
    fi
    kill -"$signal" "$pid"
    ;;
promote)
    [[ "$kind" == pg-pair ]] || usage
    as_user "$(postgres_bin)/pg_ctl" -D "$run/node2/data" -w -t 60 promote >/dev/null
    ;;
esac
