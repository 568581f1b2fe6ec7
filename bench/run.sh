#!/usr/bin/env bash
# Rows per second of the plugin against the plain ODBC loop it is built on and
# against the programs a user would pick instead, on SQLite and on PostgreSQL
# and MariaDB servers the script starts itself; time and peak resident memory
# against the number of rows; instructions per row under callgrind; the cost
# of a long log line; and the charts drawn from those figures.
# Usage: bench/run.sh [build-directory]
# Settings (environment):
#   QUICK=1         a short run to try the script: fewer rows and rounds, no
#                   callgrind, no Log benchmark (each can still be set below)
#   PUBLISH=1       copy the figures, the output and the charts to docs/bench
#   BACKENDS        sqlite postgres mariadb (default all three)
#   MODES           the modes to run, orvi first (default all)
#   ROUNDS (7), ROWS (narrow table, 200000), WIDE_ROWS (4 KiB table, 20000),
#   CASES (table:capacity list), SCALE_ROWS (row counts of the memory run,
#   "100000 1000000 10000000"; empty skips it), SCALE_MODES (orvi floor),
#   SCALE_ROUNDS (3), CALLGRIND_ROWS (20000; 0 skips callgrind), LOG_BENCH (1;
#   0 skips the Log benchmark), ORVI_HOST (the orvi-host to time; default the
#   one built), JOBS (build jobs; default the CPUs available).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
# Everything the run prints goes to build/bench-output.txt as well; the
# figures, that output and the charts go to docs/bench once the run is over.
if [[ -z ${ORVI_BENCH_CHILD:-} ]]; then
    mkdir -p "$build"
    status=0
    ORVI_BENCH_CHILD=1 "$0" "$build" 2>&1 | tee "$build/bench-output.txt" || status=$?
    ((status == 0)) || exit "$status"
    if [[ ${PUBLISH:-0} != 0 ]]; then
        mkdir -p "$root/docs/bench"
        cp "$build/bench-results.txt" "$root/docs/bench/results.txt"
        cp "$build/bench-scale.txt" "$root/docs/bench/scale.txt"
        cp "$build/bench-output.txt" "$root/docs/bench/output.txt"
        cp "$build"/bench-charts/*.png "$root/docs/bench/"
        echo "Figures, output and charts copied to docs/bench"
    fi
    exit 0
fi
startTime=$(date +%s)
if [[ ${QUICK:-0} != 0 ]]; then
    : "${ROUNDS:=3}" "${ROWS:=20000}" "${WIDE_ROWS:=2000}" "${CALLGRIND_ROWS:=0}" "${LOG_BENCH:=0}"
    : "${SCALE_ROWS=10000 100000 1000000}" "${SCALE_ROUNDS:=1}"
fi
rounds=${ROUNDS:-7}
rows=${ROWS:-200000}
wideRows=${WIDE_ROWS:-20000}
callgrindRows=${CALLGRIND_ROWS:-20000}
# table:capacity, the capacity being the length of the host's "FETCH" string.
cases=(${CASES:-narrow:1000 narrow:100 wide:10000})
backends=(${BACKENDS:-sqlite postgres mariadb})
scaleRows=(${SCALE_ROWS-100000 1000000 10000000})
scaleModes=(${SCALE_MODES:-orvi floor})
scaleRounds=${SCALE_ROUNDS:-3}
modes=(${MODES:-orvi floor floor-nolog full-buffer isql orvi-host pyodbc shell})
[[ ${modes[0]} == orvi ]] || { echo "run.sh: MODES must begin with orvi, the mode the others are compared with" >&2; exit 2; }

need() { # tool package
    command -v "$1" >/dev/null || { echo "run.sh: $1 is missing ($2); run scripts/install-deps.sh bench" >&2; exit 2; }
}
need sqlite3 sqlite3
need isql unixodbc
[[ -x /usr/bin/time ]] || { echo "run.sh: /usr/bin/time is missing (time); run scripts/install-deps.sh bench" >&2; exit 2; }
# Debian's Python, whatever python3 comes first in PATH: pyodbc is its package.
python=/usr/bin/python3
if [[ " ${modes[*]} ${scaleModes[*]} " == *" pyodbc "* ]]; then
    "$python" -c "import pyodbc" 2>/dev/null || { echo "run.sh: pyodbc is missing (python3-pyodbc); run scripts/install-deps.sh bench" >&2; exit 2; }
fi
odbcDriver() { # file
    local dir
    for dir in "/usr/lib/$(gcc -print-multiarch 2>/dev/null)/odbc" /usr/lib/odbc /usr/local/lib; do
        [[ -f $dir/$1 ]] && { echo "$dir/$1"; return; }
    done
    echo "run.sh: the ODBC driver $1 is missing; run scripts/install-deps.sh bench" >&2
    exit 2
}
sqliteDriver=$(odbcDriver libsqlite3odbc.so)
for backend in "${backends[@]}"; do
    case $backend in
    sqlite) ;;
    postgres) postgresDriver=$(odbcDriver psqlodbca.so); need psql postgresql ;;
    mariadb) mariadbDriver=$(odbcDriver libmaodbc.so); need mariadbd mariadb-server ;;
    *) echo "run.sh: no backend '$backend' (want: sqlite postgres mariadb)" >&2; exit 2 ;;
    esac
done

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVI_BENCH=ON >/dev/null
cmake --build "$build" -j"${JOBS:-$(nproc)}" --target orvi-odbc orvi-bench orvi-log-bench orvi-host >/dev/null
bench=$build/bench/orvi-bench
# Another orvi-host (an older build, say) to compare: ORVI_HOST=path.
orviHost=${ORVI_HOST:-$build/orvi-host}
servers=$root/tests/servers/server.sh

work=$(mktemp -d "${TMPDIR:-/tmp}/orvi-bench-XXXXXX")
cleanUp() {
    local backend
    for backend in postgres mariadb; do
        if [[ -f $work/$backend-server/kind ]]; then
            "$servers" stop "$backend" "$work/$backend-server" || true
            # server.sh may have put the server's files under /tmp.
            [[ -L $work/$backend-server/run ]] && rm -rf "$(readlink -f "$work/$backend-server/run")"
        fi
    done
    rm -rf "$work"
}
trap cleanUp EXIT

# The data source "vuk" of each backend, in a directory of its own with its
# own odbcinst.ini and odbc.ini: nothing under /etc is read.
useBackend() { # backend
    export ODBCSYSINI=$work/$1 ODBCINI=$work/$1/odbc.ini
    backendDir=$work/$1
}

# The same two tables on every backend: narrow, an integer, a short text and
# a real (a double); wide, an integer and a 4,096-byte text.
setUpSqlite() { # directory rows wide-rows
    mkdir -p "$1"
    # StepAPI=1 makes the driver step through the result as rows are
    # fetched; without it the driver reads the whole result into memory at
    # SQLExecDirect.
    printf '[SQLite3]\nDriver=%s\n' "$sqliteDriver" >"$1/odbcinst.ini"
    printf '[vuk]\nDriver=SQLite3\nDatabase=%s/vuk.db\nStepAPI=1\n' "$1" >"$1/odbc.ini"
    sqlite3 "$1/vuk.db" <<SQL
CREATE TABLE narrow (id INTEGER, name TEXT, amount REAL);
CREATE TABLE wide (id INTEGER, body TEXT);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $2)
INSERT INTO narrow SELECT i, 'name-' || i, i / 7.0 FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $3)
INSERT INTO wide SELECT i, hex(randomblob(2048)) FROM n;
SQL
}

# The servers on ports of their own (server.sh takes the next free one), with
# the data sources as the server suites define them (tests/support): LATIN1
# on the client side; psqlODBC reading the result 100 rows at a time as it is
# fetched; MariaDB Connector/ODBC with NO_CACHE=1, which it ignores (it reads
# the whole result at SQLExecDirect).
setUpPostgres() {
    local dir=$work/postgres port
    mkdir -p "$dir"
    "$servers" start postgres "$work/postgres-server" 25729 >/dev/null
    port=$(cat "$work/postgres-server/port")
    printf '[PostgreSQL]\nDriver=%s\n' "$postgresDriver" >"$dir/odbcinst.ini"
    {
        printf '[vuk]\nDriver=PostgreSQL\nServername=127.0.0.1\nPort=%s\nDatabase=vuk\nUsername=vuk\n' "$port"
        printf "ConnSettings=SET client_encoding TO 'LATIN1'\nUseDeclareFetch=1\nFetch=100\n"
    } >"$dir/odbc.ini"
    postgresShell=(psql -X -q -h 127.0.0.1 -p "$port" -U vuk -d vuk)
    PGCLIENTENCODING=LATIN1 "${postgresShell[@]}" -v ON_ERROR_STOP=1 >/dev/null <<SQL
CREATE TABLE narrow (id integer, name varchar(32), amount double precision);
CREATE TABLE wide (id integer, body text);
INSERT INTO narrow SELECT i, 'name-' || i, i / 7.0 FROM generate_series(1, $rows) i;
INSERT INTO wide SELECT i, repeat(md5(i::text), 128) FROM generate_series(1, $wideRows) i;
VACUUM ANALYZE;
SQL
}

setUpMariadb() {
    local dir=$work/mariadb port
    mkdir -p "$dir"
    "$servers" start mariadb "$work/mariadb-server" 23269 >/dev/null
    port=$(cat "$work/mariadb-server/port")
    printf '[MariaDB]\nDriver=%s\n' "$mariadbDriver" >"$dir/odbcinst.ini"
    printf '[vuk]\nDriver=MariaDB\nSERVER=127.0.0.1\nPORT=%s\nDATABASE=vuk\nUSER=vuk\nCHARSET=latin1\nNO_CACHE=1\n' \
        "$port" >"$dir/odbc.ini"
    mariadbShell=(mariadb --no-defaults -h 127.0.0.1 -P "$port" -u vuk --default-character-set=latin1 vuk)
    # seq_1_to_N: the rows of the built-in Sequence engine.
    "${mariadbShell[@]}" <<SQL
CREATE TABLE narrow (id INT, name VARCHAR(32), amount DOUBLE);
CREATE TABLE wide (id INT, body TEXT);
INSERT INTO narrow SELECT seq, CONCAT('name-', seq), seq / 7e0 FROM seq_1_to_$rows;
INSERT INTO wide SELECT seq, REPEAT(MD5(seq), 128) FROM seq_1_to_$wideRows;
SQL
}

# One pass of one mode: prints mode, rows, bytes of row text (0 where not
# counted), seconds, peak resident memory in kB. orvi and the floor time their
# statement and fetch loop themselves; the other modes are timed as whole
# processes (start-up and connecting included, a few milliseconds), writing
# their rows to a file.
runMode() { # backend mode table capacity limit
    local backend=$1 mode=$2 table=$3 capacity=$4 limit=$5 sql start end line out=$backendDir/out.txt
    sql="SELECT * FROM $table"
    ((limit > 0)) && sql+=" LIMIT $limit"
    # The last run's output and log, up to hundreds of MB, are removed before
    # the clock starts: emptying them is no part of reading the rows.
    rm -f "$out" "$backendDir/orvi_odbc.txt" "$backendDir/floor.txt"
    local timed=(/usr/bin/time -f %M -o "$backendDir/rss")
    case $mode in
    orvi | floor | floor-nolog | full-buffer)
        line=$("${timed[@]}" "$bench" "$mode" "$table" "$capacity" "$backendDir" "$limit")
        echo "$line $(cat "$backendDir/rss")"
        return
        ;;
    esac
    start=$(date +%s.%N)
    case $mode in
    isql) echo "$sql" | "${timed[@]}" isql vuk -b -e -x0xAC -L$((capacity + 1)) >"$out" ;;
    orvi-host) "${timed[@]}" "$orviHost" -d "$backendDir" -c "$capacity" -e "$sql" >"$out" ;;
    pyodbc) "${timed[@]}" "$python" "$root/bench/pyodbc-rows.py" vuk "$sql" "$out" >/dev/null ;;
    # The engine's own client, its rows to a file: the least any ODBC program
    # could take.
    shell)
        case $backend in
        sqlite) "${timed[@]}" sqlite3 -separator $'\xac' "$backendDir/vuk.db" "$sql" >"$out" ;;
        postgres) PGCLIENTENCODING=LATIN1 "${timed[@]}" "${postgresShell[@]}" -A -t -F $'\xac' -c "$sql" >"$out" ;;
        # --quick: row by row as they come, not the whole result first.
        mariadb) "${timed[@]}" "${mariadbShell[@]}" --quick -N -B -e "$sql" >"$out" ;;
        esac
        ;;
    *) echo "run.sh: unknown mode $mode" >&2; exit 2 ;;
    esac
    end=$(date +%s.%N)
    echo "$mode $(wc -l <"$out") 0 $(awk "BEGIN{print $end - $start}") $(cat "$backendDir/rss")"
}

echo "Machine: $(nproc) CPUs, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)," \
    "$(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo);" \
    "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Data: narrow $rows rows (integer, short text, real), wide $wideRows rows (integer," \
    "4096-byte text); the capacity is the length of the host's FETCH string"

reversed=()
for ((k = ${#modes[@]} - 1; k >= 0; k--)); do reversed+=("${modes[k]}"); done
results=$work/results.txt
: >"$results"
for backend in "${backends[@]}"; do
    case $backend in
    sqlite) setUpSqlite "$work/sqlite" "$rows" "$wideRows" ;;
    postgres) setUpPostgres ;;
    mariadb) setUpMariadb ;;
    esac
    useBackend "$backend"
    for case in "${cases[@]}"; do
        table=${case%:*} capacity=${case#*:}
        for ((r = 1; r <= rounds; r++)); do
            # Alternate the order so that no mode always runs first after another.
            ordered=("${modes[@]}")
            ((r % 2 == 0)) && ordered=("${reversed[@]}")
            for mode in "${ordered[@]}"; do
                echo "$backend $case $r $(runMode "$backend" "$mode" "$table" "$capacity" 0)" >>"$results"
            done
        done
    done
    if [[ $backend != sqlite ]]; then
        "$servers" stop "$backend" "$work/$backend-server"
    fi
done

# Medians of rows per second and of peak resident memory, and ratios taken
# round by round (orvi's time over the other mode's time in the same round),
# then their median.
awk -v modes="${modes[*]}" '
function median(list, n,   i, j, t) {
    for (i = 2; i <= n; i++) { t = list[i]; for (j = i - 1; j > 0 && list[j] > t; j--) list[j + 1] = list[j]; list[j + 1] = t }
    return n % 2 ? list[(n + 1) / 2] : (list[n / 2] + list[n / 2 + 1]) / 2
}
{ table = $1 " " $2; round = $3; mode = $4; seenMode[mode] = 1; rows[table, mode] = $5; bytes[table, mode] = $6
  sec[table, round, mode] = $7; rss[table, round, mode] = $8
  if (!(table in seen)) { seen[table] = 1; tables[++nt] = table } if (round > nr) nr = round }
END {
    nm = split(modes, m, " ")
    for (t = 1; t <= nt; t++) {
        table = tables[t]
        split(table, tc, "[ :]")
        printf "\n%s, %s table, capacity %s: %d rows, %d bytes of row text per pass\n", tc[1], tc[2], tc[3], rows[table, "orvi"], bytes[table, "orvi"]
        if (("floor" in seenMode) && (rows[table, "orvi"] != rows[table, "floor"] || bytes[table, "orvi"] != bytes[table, "floor"])) print "  WARNING: orvi and floor did not read the same rows"
        for (k = 2; k <= nm; k++)
            if (m[k] !~ /^(floor|floor-nolog|full-buffer)$/ && rows[table, m[k]] != rows[table, "orvi"]) print "  WARNING: " m[k] " did not give a line per row"
        printf "  %-12s %14s %16s %12s\n", "mode", "rows/s median", "orvi/mode time", "peak RSS MB"
        for (k = 1; k <= nm; k++) {
            for (r = 1; r <= nr; r++) { rate[r] = rows[table, m[k]] / sec[table, r, m[k]]; ratio[r] = sec[table, r, "orvi"] / sec[table, r, m[k]]; mem[r] = rss[table, r, m[k]] / 1024 }
            printf "  %-12s %14.0f %16.3f %12.1f\n", m[k], median(rate, nr), median(ratio, nr), median(mem, nr)
        }
    }
}' "$results"
# One line per run: backend, table:capacity, round, mode, rows, bytes of row
# text, seconds, peak resident memory in kB.
cp "$results" "$build/bench-results.txt"
echo
echo "(orvi/mode time: the median over $rounds rounds of orvi's time divided by that mode's time" \
    "in the same round; below 1 means orvi is faster. Every run: $build/bench-results.txt)"

# Time and peak resident memory against the number of rows, on SQLite (whose
# driver steps through the result with StepAPI=1): the narrow table holds the
# most rows asked for, the smaller counts read it with LIMIT.
scale=$work/scale.txt
: >"$scale"
if ((${#scaleRows[@]})); then
    most=0
    for n in "${scaleRows[@]}"; do ((n > most)) && most=$n; done
    setUpSqlite "$work/scale" "$most" 1
    useBackend scale
    echo
    echo "Time and peak resident memory against the number of rows (SQLite, narrow table, capacity 1000," \
        "median of $scaleRounds):"
    printf '  %-10s %-8s %10s %14s %12s\n' rows mode seconds "rows/s" "peak RSS MB"
    for n in "${scaleRows[@]}"; do
        for ((r = 1; r <= scaleRounds; r++)); do
            ordered=("${scaleModes[@]}")
            if ((r % 2 == 0)); then
                ordered=()
                for ((k = ${#scaleModes[@]} - 1; k >= 0; k--)); do ordered+=("${scaleModes[k]}"); done
            fi
            for mode in "${ordered[@]}"; do
                echo "$n $r $(runMode scale "$mode" narrow 1000 "$n")" >>"$scale"
            done
        done
        awk -v n="$n" -v modes="${scaleModes[*]}" '
        function median(list, c,   i, j, t) {
            for (i = 2; i <= c; i++) { t = list[i]; for (j = i - 1; j > 0 && list[j] > t; j--) list[j + 1] = list[j]; list[j + 1] = t }
            return c % 2 ? list[(c + 1) / 2] : (list[c / 2] + list[c / 2 + 1]) / 2
        }
        $1 == n { c[$3]++; s[$3, c[$3]] = $6; m[$3, c[$3]] = $7 / 1024; got[$3] = $4 }
        END {
            k = split(modes, ms, " ")
            for (i = 1; i <= k; i++) {
                mode = ms[i]
                for (j = 1; j <= c[mode]; j++) { a[j] = s[mode, j]; b[j] = m[mode, j] }
                t = median(a, c[mode])
                printf "  %-10d %-8s %10.3f %14.0f %12.1f%s\n", n, mode, t, got[mode] / t, median(b, c[mode]),
                    got[mode] == n ? "" : "  WARNING: read " got[mode] " rows"
            }
        }' "$scale"
    done
    rm -rf "$work/scale"
    useBackend sqlite
fi
# One line per run: rows asked for, round, mode, rows read, bytes, seconds,
# peak resident memory in kB.
cp "$scale" "$build/bench-scale.txt"

# Instructions per row on SQLite: callgrind counts only inside the fetch loop,
# so connecting and loading are left out; the figure hardly moves between runs.
if ((callgrindRows > 0)) && command -v valgrind >/dev/null && [[ -d $work/sqlite ]]; then
    useBackend sqlite
    echo
    echo "Instructions per row under callgrind (SQLite, $callgrindRows rows; fetch loop only, connecting left out):"
    for case in "${cases[@]}"; do
        table=${case%:*} capacity=${case#*:}
        for mode in orvi floor floor-nolog full-buffer; do
            # For orvi only what runs inside the library's request handling
            # counts, not the host's loop around it.
            toggle='*FloorFetchRows*'
            [[ $mode == orvi ]] && toggle='OdbcPlugin::HandleRequest*'
            out=$work/callgrind.$table.$capacity.$mode
            valgrind --tool=callgrind --callgrind-out-file="$out" --collect-atstart=no \
                --toggle-collect="$toggle" "$bench" "$mode" "$table" "$capacity" "$backendDir" \
                "$callgrindRows" >"$out.line" 2>"$out.log"
            total=$(sed -n 's/^summary: *//p; s/^totals: *//p' "$out" | head -1 | awk '{print $1}')
            got=$(awk '{print $2}' "$out.line")
            perRow=$(awk "BEGIN{printf \"%.0f\", $total / $got}")
            [[ $mode == orvi ]] && orviRow=$perRow
            printf '  %-6s %6s  %-12s %8s  orvi/mode %.3f\n' "$table" "$capacity" "$mode" "$perRow" \
                "$(awk "BEGIN{print $orviRow / $perRow}")"
        done
    done
    if [[ " ${modes[*]} " == *" orvi-host "* ]]; then
        # orvi-host against a host that only drives the plugin: both whole
        # processes, start, connect, Stop and unload included.
        echo
        echo "Whole processes under callgrind ($callgrindRows rows), instructions per row:"
        for case in "${cases[@]}"; do
            table=${case%:*} capacity=${case#*:}
            out=$work/callgrind.$table.$capacity.whole
            valgrind --tool=callgrind --callgrind-out-file="$out.orvi" "$bench" orvi "$table" \
                "$capacity" "$backendDir" "$callgrindRows" >"$out.line" 2>"$out.log"
            valgrind --tool=callgrind --callgrind-out-file="$out.host" "$orviHost" -d "$backendDir" \
                -c "$capacity" -e "SELECT * FROM $table LIMIT $callgrindRows" >"$out.rows" 2>>"$out.log"
            orviRow=$(sed -n 's/^summary: *//p' "$out.orvi" | awk -v n="$callgrindRows" '{printf "%.0f", $1 / n}')
            hostRow=$(sed -n 's/^summary: *//p' "$out.host" | awk -v n="$callgrindRows" '{printf "%.0f", $1 / n}')
            printf '  %-6s %6s  orvi %8s  orvi-host %8s  orvi/orvi-host %.3f\n' "$table" "$capacity" \
                "$orviRow" "$hostRow" "$(awk "BEGIN{print $orviRow / $hostRow}")"
        done
    fi
fi

if [[ ${LOG_BENCH:-1} != 0 ]]; then
    echo
    echo "Log, one 65,535-byte line (argument: one special byte in every N, 0 for none):"
    "$build/bench/orvi-log-bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
        --benchmark_min_time=0.2 2>/dev/null | grep -E '_median|^Benchmark|^---'
fi

echo
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg); the run took $(($(date +%s) - startTime)) s"

# The charts, from the figures just written.
charts=$build/bench-charts
if command -v gnuplot >/dev/null; then
    "$root/bench/charts.sh" "$build/bench-results.txt" "$build/bench-scale.txt" "$charts"
    echo "Charts: $charts"
else
    echo "(no gnuplot: no charts; scripts/install-deps.sh bench installs it)"
fi
