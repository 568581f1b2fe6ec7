#!/usr/bin/env bash
# The benchmark's charts, drawn with gnuplot from the figures bench/run.sh
# writes: rows per second by mode, table and backend (rows-per-second.png),
# and time and peak resident memory against the number of rows
# (rows-and-memory.png).
# Usage: bench/charts.sh [RESULTS [SCALE [OUT-DIR]]]
# The defaults are the figures committed under docs/bench, and the charts go
# next to them; bench/run.sh passes its own.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
results=${1:-$root/docs/bench/results.txt}
scale=${2:-$root/docs/bench/scale.txt}
out=${3:-$root/docs/bench}
command -v gnuplot >/dev/null || { echo "charts.sh: gnuplot is missing; run scripts/install-deps.sh bench" >&2; exit 2; }
mkdir -p "$out"
data=$(mktemp -d "${TMPDIR:-/tmp}/orvi-charts-XXXXXX")
trap 'rm -rf "$data"' EXIT

# The median of each backend, case and mode, one file per panel (backend and
# case) with a line per mode: its position, name, rows per second, colour.
awk -v dir="$data" '
function median(list, n,   i, j, t) {
    for (i = 2; i <= n; i++) { t = list[i]; for (j = i - 1; j > 0 && list[j] > t; j--) list[j + 1] = list[j]; list[j + 1] = t }
    return n % 2 ? list[(n + 1) / 2] : (list[n / 2] + list[n / 2 + 1]) / 2
}
{ key = $1 SUBSEP $2; if (!(key in seenKey)) { seenKey[key] = 1 }
  if (!($1 in seenBackend)) { seenBackend[$1] = 1; backends[++nb] = $1 }
  if (!($2 in seenCase)) { seenCase[$2] = 1; cases[++nc] = $2 }
  if (!($4 in seenMode)) { seenMode[$4] = 1; modes[++nm] = $4 }
  n[$1, $2, $4]++; rate[$1, $2, $4, n[$1, $2, $4]] = $5 / $7 }
END {
    for (b = 1; b <= nb; b++) print backends[b] > (dir "/backends")
    for (c = 1; c <= nc; c++) print cases[c] > (dir "/cases")
    for (b = 1; b <= nb; b++)
        for (c = 1; c <= nc; c++) {
            file = dir "/" backends[b] "_" cases[c]
            sub(":", "_", file)
            top = 0
            for (m = 1; m <= nm; m++) {
                k = backends[b] SUBSEP cases[c] SUBSEP modes[m]
                if (!(k in n)) continue
                for (i = 1; i <= n[k]; i++) list[i] = rate[k, i]
                v = median(list, n[k])
                # The engine shell under its own name.
                name = modes[m]
                if (name == "shell") name = backends[b] == "sqlite" ? "sqlite3" : backends[b] == "postgres" ? "psql" : "mariadb"
                printf "%d %s %.0f %d\n", m - 1, name, v, m > file
            }
            close(file)
        }
    for (c = 1; c <= nc; c++) {
        top = 0
        for (b = 1; b <= nb; b++)
            for (m = 1; m <= nm; m++) {
                k = backends[b] SUBSEP cases[c] SUBSEP modes[m]
                if (!(k in n)) continue
                for (i = 1; i <= n[k]; i++) list[i] = rate[k, i]
                v = median(list, n[k]); if (v > top) top = v
            }
        print top > (dir "/top_" c)
    }
}' "$results"

label() {
    case $1 in
    sqlite) echo SQLite ;;
    postgres) echo PostgreSQL ;;
    mariadb) echo MariaDB ;;
    *) echo "$1" ;;
    esac
}
mapfile -t backends <"$data/backends"
mapfile -t cases <"$data/cases"
nb=${#backends[@]} nc=${#cases[@]}
{
    echo "set terminal pngcairo size $((420 * nc + 60)),$((300 * nb + 80)) font 'DejaVu Sans,10'"
    echo "set output '$out/rows-per-second.png'"
    echo "set multiplot layout $nb,$nc title 'Rows per second, median of the rounds (higher is faster)' font ',13'"
    echo "set style fill solid 0.85 noborder"
    echo "set boxwidth 0.75"
    echo "set grid ytics lc rgb '#dddddd'"
    echo "unset key"
    echo "set format y '%.0fk'"
    echo "set xtics rotate by -40 left nomirror font ',9'"
    echo "set ytics nomirror"
    echo "set tmargin 2.5"
    echo "set bmargin 4"
    # One colour per mode, the same in every panel.
    echo "array palette[10] = [0x1f77b4, 0x7f7f7f, 0xc7c7c7, 0xd62728, 0x2ca02c, 0x17becf, 0xff7f0e, 0x9467bd, 0x8c564b, 0xe377c2]"
    echo "colour(i) = palette[int(i - 1) % 10 + 1]"
    for ((b = 0; b < nb; b++)); do
        for ((c = 0; c < nc; c++)); do
            table=${cases[c]%:*} capacity=${cases[c]#*:}
            file=$data/${backends[b]}_${table}_$capacity
            top=$(cat "$data/top_$((c + 1))")
            echo "set title '$(label "${backends[b]}"): $table table, capacity $capacity'"
            echo "set xrange [-0.6:*]"
            echo "set yrange [0:$(awk "BEGIN{print $top / 1000 * 1.18}")]"
            if [[ -s $file ]]; then
                echo "plot '$file' using 1:(\$3 / 1000):(colour(\$4)):xtic(2) with boxes lc rgb variable," \
                    "'' using 1:(\$3 / 1000):(sprintf('%.0fk', \$3 / 1000)) with labels offset 0,0.6 font ',8'"
            else
                echo "set label 1 'no figures' at graph 0.5,0.5 center"
                echo "plot NaN notitle"
                echo "unset label 1"
            fi
        done
    done
    echo "unset multiplot"
} >"$data/rows.gp"
gnuplot "$data/rows.gp"

# Time and peak resident memory against the number of rows: the median of
# each count and mode, a line per mode in each of the two panels.
if [[ -s $scale ]]; then
    awk -v dir="$data" '
    function median(list, n,   i, j, t) {
        for (i = 2; i <= n; i++) { t = list[i]; for (j = i - 1; j > 0 && list[j] > t; j--) list[j + 1] = list[j]; list[j + 1] = t }
        return n % 2 ? list[(n + 1) / 2] : (list[n / 2] + list[n / 2 + 1]) / 2
    }
    { if (!($3 in seenMode)) { seenMode[$3] = 1; modes[++nm] = $3 }
      if (!($1 in seenRows)) { seenRows[$1] = 1; counts[++nr] = $1 }
      n[$1, $3]++; sec[$1, $3, n[$1, $3]] = $6; rss[$1, $3, n[$1, $3]] = $7 / 1024 }
    END {
        for (m = 1; m <= nm; m++) {
            print modes[m] > (dir "/scale-modes")
            file = dir "/scale_" modes[m]
            for (r = 1; r <= nr; r++) {
                k = counts[r] SUBSEP modes[m]
                if (!(k in n)) continue
                for (i = 1; i <= n[k]; i++) { a[i] = sec[k, i]; b[i] = rss[k, i] }
                printf "%d %.6f %.1f\n", counts[r], median(a, n[k]), median(b, n[k]) > file
            }
            close(file)
        }
    }' "$scale"
    mapfile -t scaleModes <"$data/scale-modes"
    timePlot=() memoryPlot=()
    for ((m = 0; m < ${#scaleModes[@]}; m++)); do
        file=$data/scale_${scaleModes[m]}
        timePlot+=("'$file' using 1:2 with linespoints lw 2 pt 7 lc rgb sprintf('#%06x', colour($((m + 1)))) title '${scaleModes[m]}'")
        memoryPlot+=("'$file' using 1:3 with linespoints lw 2 pt 7 lc rgb sprintf('#%06x', colour($((m + 1)))) title '${scaleModes[m]}'")
    done
    # The line of a time exactly proportional to the rows, through the first
    # mode's largest count.
    last=$(tail -n 1 "$data/scale_${scaleModes[0]}")
    slope=$(awk -v l="$last" 'BEGIN{split(l, f, " "); print f[2] / f[1]}')
    joined() { local IFS=,; echo "$*"; }
    {
        echo "set terminal pngcairo size 1100,440 font 'DejaVu Sans,10'"
        echo "set output '$out/rows-and-memory.png'"
        echo "array palette[6] = [0x1f77b4, 0x7f7f7f, 0x2ca02c, 0xff7f0e, 0x9467bd, 0xd62728]"
        echo "colour(i) = palette[int(i - 1) % 6 + 1]"
        echo "set multiplot layout 1,2 title 'SQLite, narrow table, capacity 1000: time and peak resident memory against the rows read' font ',12'"
        echo "set logscale x"
        echo "set format x '10^{%L}'"
        echo "set grid lc rgb '#dddddd'"
        echo "set key top left"
        echo "set xlabel 'rows'"
        echo "set title 'Time (log scale; dashed: proportional to the rows)'"
        echo "set logscale y"
        echo "set ylabel 'seconds'"
        echo "plot $(joined "${timePlot[@]}"), $slope * x with lines dt 2 lw 1.5 lc rgb '#555555' title 'linear'"
        echo "unset logscale y"
        echo "set title 'Peak resident memory (the whole process)'"
        echo "set key bottom right"
        echo "set ylabel 'MB'"
        echo "set yrange [0:*]"
        echo "plot $(joined "${memoryPlot[@]}")"
        echo "unset multiplot"
    } >"$data/scale.gp"
    gnuplot "$data/scale.gp"
fi
