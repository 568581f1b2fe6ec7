# Helpers shared by the throwaway-server scripts (tests/servers/server.sh,
# tests/cluster/cluster.sh). Sourced, not run; the caller sets $user (the
# server's user), $kind and $dir before it calls them.

# Runs a command as the server's user: through runuser when we are root,
# as ourselves otherwise.
as_user() {
    if ((EUID == 0)); then
        runuser -u "$user" -- "$@"
    else
        "$@"
    fi
}

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
    local seconds=$1
    shift
    for ((i = 0; i < seconds * 10; i++)); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}

# Whether something listens on address $1, port $2.
port_in_use() {
    (exec 3<>"/dev/tcp/$1/$2") 2>/dev/null
}

# The directory for data, sockets and logs: DIR/run, or a link to a new
# directory under /tmp when DIR is not reachable for the server's user or
# too long: 40 bytes are left for a socket's own name ("nodeN/mysqld.sock",
# ".s.PGSQL.NNNNN") within the 107 a socket path may hold.
run_directory() {
    local run=$dir/run
    if [[ ! -e "$run" ]]; then
        if ((${#run} < 60)) && { ((EUID != 0)) || runuser -u "$user" -- test -x "$dir"; }; then
            mkdir -p "$run"
        else
            ln -s "$(mktemp -d /tmp/orvi-"$kind"-XXXXXX)" "$run"
        fi
    fi
    run=$(readlink -f "$run")
    if ((EUID == 0)); then
        chown "$user" "$run"
    fi
    chmod 700 "$run"
    echo "$run"
}
