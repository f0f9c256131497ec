#!/usr/bin/env bash
# Renders the benchmark's JSON output as a PNG chart of throughput against
# buffer size, one line per row, and a second chart of the aggregate
# throughput of 32-byte calls against the number of threads:
# bench/plot.sh [IN.json [OUTDIR]]
# writes OUTDIR/throughput.png and OUTDIR/threads.png. OUTDIR is build/bench
# unless given, so a run does not touch the committed charts; "bench/plot.sh
# build/bench/bench/randombytes_bench.json bench" replaces them.
# Needs gnuplot (Debian: gnuplot-nox).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd) top=$(cd "$here/.." && pwd)
in=${1:-$top/build/bench/bench/randombytes_bench.json}
outdir=${2:-$top/build/bench}
out=$outdir/throughput.png
threads_out=$outdir/threads.png

command -v gnuplot >/dev/null || { echo "gnuplot is not installed (Debian: gnuplot-nox)" >&2; exit 1; }
[[ -r $in ]] || { echo "$in: no benchmark output (cmake --workflow --preset bench)" >&2; exit 1; }
mkdir -p "$outdir"

# Lines "ROW X BYTES_PER_SECOND" to one gnuplot data block per row, in MiB/s.
by_row() {
  sort -k1,1 -k2,2n | awk '
    $1 != last { if (NR > 1) printf "\n\n"; print "\"" $1 "\""; last = $1 }
    { print $2, $3 / 1048576 }
  '
}

# chart OUT DATA TITLE XLABEL YLABEL AXES: one line per data block.
chart() {
  local rows
  rows=$(grep -c '^"' "$2")
  gnuplot <<GNUPLOT
set terminal pngcairo size 1000,620 font ",11" noenhanced
set output "$1"
set title "$3"
set xlabel "$4"
set ylabel "$5"
$6
set grid
set key outside right
plot for [i=0:$rows-1] "$2" index i using 1:2 with linespoints lw 2 title columnheader(1)
GNUPLOT
  echo "wrote $1"
}

data=$(mktemp)
threads_data=$(mktemp)
trap 'rm -f "$data" "$threads_data"' EXIT
# In each entry "name": "ROW/SIZE/..." comes first and "bytes_per_second"
# last; of a repeated row's aggregates only the median is kept. The thread
# rows ("threads/ROW/...") are not in this chart.
awk -F'"' '
  $2 == "name" { split($4, p, "/"); row = p[1]; size = p[2]; kind = "" }
  row == "threads" { next }
  $2 == "aggregate_name" { kind = $4 }
  $2 == "bytes_per_second" && (kind == "" || kind == "median") {
    v = $3; gsub(/[ :,]/, "", v); print row, size, v
  }
' "$in" | by_row >"$data"

chart "$out" "$data" "Random bytes: throughput against buffer size" "bytes per call" "MiB/s" \
  'set logscale xy
set xtics ("32" 32, "4 KiB" 4096, "64 KiB" 65536, "1 MiB" 1048576, "16 MiB" 16777216, "256 MiB" 268435456)'

# "threads/ROW/32/.../threads:T": the 32-byte rows, by thread count.
awk -F'"' '
  $2 == "name" { n = split($4, p, "/"); keep = p[1] == "threads" && p[3] == "32"
                 row = p[2]; t = p[n]; sub(/threads:/, "", t); sub(/_.*/, "", t); kind = "" }
  $2 == "aggregate_name" { kind = $4 }
  keep && $2 == "bytes_per_second" && (kind == "" || kind == "median") {
    v = $3; gsub(/[ :,]/, "", v); print row, t, v
  }
' "$in" | by_row >"$threads_data"

chart "$threads_out" "$threads_data" "32 bytes a call on T threads: aggregate throughput" \
  "threads" "MiB/s, all threads together" 'set logscale x 2'
