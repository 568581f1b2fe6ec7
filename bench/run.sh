#!/usr/bin/env bash
# Rows per second of the plugin against the plain ODBC loop it is built on,
# plus instructions per row under callgrind and the cost of a long log line.
# Usage: bench/run.sh [build-directory]
# Settings (environment): ROUNDS (default 7), ROWS (narrow table, 200000),
# WIDE_ROWS (4 KiB table, 20000), CASES (table:capacity list),
# CALLGRIND_ROWS (20000; 0 skips callgrind), LOG_BENCH (1; 0 skips the Log
# benchmark), ORVI_HOST (the orvi-host to time; default the one built), MODES
# (the modes to run, orvi first; default all).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
rounds=${ROUNDS:-7}
rows=${ROWS:-200000}
wideRows=${WIDE_ROWS:-20000}
callgrindRows=${CALLGRIND_ROWS:-20000}
# table:capacity, the capacity being the length of the host's "FETCH" string.
cases=(${CASES:-narrow:1000 narrow:100 wide:10000})

for tool in sqlite3 isql; do
    command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing; run scripts/install-deps.sh" >&2; exit 2; }
done
driver=""
for dir in "/usr/lib/$(gcc -print-multiarch 2>/dev/null)/odbc" /usr/lib/odbc /usr/local/lib; do
    [[ -f $dir/libsqlite3odbc.so ]] && { driver=$dir/libsqlite3odbc.so; break; }
done
[[ -n $driver ]] || { echo "run.sh: the SQLite ODBC driver (libsqliteodbc) is missing" >&2; exit 2; }

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVI_BENCH=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target orvi-odbc orvi-bench orvi-log-bench orvi-host >/dev/null
bench=$build/bench/orvi-bench
# Another orvi-host (an older build, say) to compare: ORVI_HOST=path.
orviHost=${ORVI_HOST:-$build/orvi-host}

work=$(mktemp -d "${TMPDIR:-/tmp}/orvi-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

# A project-local data source: nothing under /etc is read. StepAPI=1 makes
# the driver step through the result as rows are fetched; without it the
# driver reads the whole result into memory at SQLExecDirect.
printf '[SQLite3]\nDriver=%s\n' "$driver" >"$work/odbcinst.ini"
printf '[vuk]\nDriver=SQLite3\nDatabase=%s/vuk.db\nStepAPI=1\n' "$work" >"$work/odbc.ini"
export ODBCSYSINI=$work ODBCINI=$work/odbc.ini

sqlite3 "$work/vuk.db" <<SQL
CREATE TABLE narrow (id INTEGER, name TEXT, amount REAL);
CREATE TABLE wide (id INTEGER, body TEXT);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $rows)
INSERT INTO narrow SELECT i, 'name-' || i, i / 7.0 FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $wideRows)
INSERT INTO wide SELECT i, hex(randomblob(2048)) FROM n;
SQL

echo "Machine: $(nproc) CPUs, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)"
echo "Data: narrow $rows rows (integer, short text, real), wide $wideRows rows (integer," \
    "4096-byte text); the capacity is the length of the host's FETCH string"

# isql dumps the same query to a file; its time is the whole process, start-up
# and connection included (a few milliseconds).
isqlRun() { # table capacity
    local start end lines
    start=$(date +%s.%N)
    echo "SELECT * FROM $1" | isql vuk -b -e -x0xAC -L$(($2 + 1)) >"$work/isql.txt"
    end=$(date +%s.%N)
    lines=$(wc -l <"$work/isql.txt")
    echo "isql $lines 0 $(awk "BEGIN{print $end - $start}")"
}

# orvi-host reads the same rows through the plugin and writes them to a
# file, timed as a whole process like isql.
orviHostRun() { # table capacity
    local start end lines
    # The last run's output and log, tens of MB, are removed before the
    # clock starts: emptying them is no part of reading the rows.
    rm -f "$work/orvi-host.txt" "$work/orvi_odbc.txt"
    start=$(date +%s.%N)
    "$orviHost" -d "$work" -c "$2" -e "SELECT * FROM $1" >"$work/orvi-host.txt"
    end=$(date +%s.%N)
    lines=$(wc -l <"$work/orvi-host.txt")
    echo "orvi-host $lines 0 $(awk "BEGIN{print $end - $start}")"
}

modes=(${MODES:-orvi floor floor-nolog full-buffer isql orvi-host})
[[ ${modes[0]} == orvi ]] || { echo "run.sh: MODES must begin with orvi, the mode the others are compared with" >&2; exit 2; }
reversed=()
for ((k = ${#modes[@]} - 1; k >= 0; k--)); do reversed+=("${modes[k]}"); done
results=$work/results.txt
: >"$results"
for case in "${cases[@]}"; do
    table=${case%:*} capacity=${case#*:}
    for ((r = 1; r <= rounds; r++)); do
        # Alternate the order so that no mode always runs first after another.
        ordered=("${modes[@]}")
        ((r % 2 == 0)) && ordered=("${reversed[@]}")
        for mode in "${ordered[@]}"; do
            if [[ $mode == isql ]]; then
                line=$(isqlRun "$table" "$capacity")
            elif [[ $mode == orvi-host ]]; then
                line=$(orviHostRun "$table" "$capacity")
            else
                line=$("$bench" "$mode" "$table" "$capacity" "$work")
            fi
            echo "$case $r $line" >>"$results"
        done
    done
done

# Medians of rows per second, and ratios taken round by round (orvi's time
# over the other mode's time in the same round), then their median.
awk -v modes="${modes[*]}" '
function median(list, n,   i, j, t) {
    for (i = 2; i <= n; i++) { t = list[i]; for (j = i - 1; j > 0 && list[j] > t; j--) list[j + 1] = list[j]; list[j + 1] = t }
    return n % 2 ? list[(n + 1) / 2] : (list[n / 2] + list[n / 2 + 1]) / 2
}
{ table = $1; round = $2; mode = $3; seenMode[mode] = 1; rows[table, mode] = $4; bytes[table, mode] = $5; sec[table, round, mode] = $6
  if (!(table in seen)) { seen[table] = 1; tables[++nt] = table } if (round > nr) nr = round }
END {
    nm = split(modes, m, " ")
    for (t = 1; t <= nt; t++) {
        table = tables[t]
        split(table, tc, ":")
        printf "\n%s table, capacity %s: %d rows, %d bytes of row text per pass\n", tc[1], tc[2], rows[table, "orvi"], bytes[table, "orvi"]
        if (("floor" in seenMode) && (rows[table, "orvi"] != rows[table, "floor"] || bytes[table, "orvi"] != bytes[table, "floor"])) print "  WARNING: orvi and floor did not read the same rows"
        if (("orvi-host" in seenMode) && rows[table, "orvi"] != rows[table, "orvi-host"]) print "  WARNING: orvi-host did not print a line per row"
        printf "  %-12s %14s %16s\n", "mode", "rows/s median", "orvi/mode time"
        for (k = 1; k <= nm; k++) {
            for (r = 1; r <= nr; r++) { rate[r] = rows[table, m[k]] / sec[table, r, m[k]]; ratio[r] = sec[table, r, "orvi"] / sec[table, r, m[k]] }
            printf "  %-12s %14.0f %16.3f\n", m[k], median(rate, nr), median(ratio, nr)
        }
    }
}' "$results"
# One line per run: table:capacity, round, mode, rows, bytes of row text, seconds.
cp "$results" "$build/bench-results.txt"
echo
echo "(orvi/mode time: the median over $rounds rounds of orvi's time divided by that mode's time" \
    "in the same round; below 1 means orvi is faster. Every run: $build/bench-results.txt)"

# Instructions per row: callgrind counts only inside the fetch loop, so
# connecting and loading are left out; the figure hardly moves between runs.
if ((callgrindRows > 0)) && command -v valgrind >/dev/null; then
    echo
    echo "Instructions per row under callgrind ($callgrindRows rows; fetch loop only, connecting left out):"
    for case in "${cases[@]}"; do
        table=${case%:*} capacity=${case#*:}
        for mode in orvi floor floor-nolog full-buffer; do
            # For orvi only what runs inside the library's request handling
            # counts, not the host's loop around it.
            toggle='*FloorFetchRows*'
            [[ $mode == orvi ]] && toggle='OdbcPlugin::HandleRequest*'
            out=$work/callgrind.$table.$capacity.$mode
            valgrind --tool=callgrind --callgrind-out-file="$out" --collect-atstart=no \
                --toggle-collect="$toggle" "$bench" "$mode" "$table" "$capacity" "$work" \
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
                "$capacity" "$work" "$callgrindRows" >"$out.line" 2>"$out.log"
            valgrind --tool=callgrind --callgrind-out-file="$out.host" "$orviHost" -d "$work" \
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
