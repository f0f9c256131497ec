#!/usr/bin/env bash
# The instruction bar: per read, randombytes runs at most 16 user-space
# instructions more than the bare read loop on the module's own descriptor,
# at every size the program's --instructions mode calls (bench/README.md).
# Counted by callgrind, so the verdict is the same on every run of the same
# object, however busy the machine: bench/instructions.sh BENCH_PROGRAM
# prints each size's counts and exits 1 when a size misses the bar, 2 when
# it cannot count.
set -euo pipefail
bench=${1:?usage: instructions.sh BENCH_PROGRAM}
allowed=16
command -v valgrind >/dev/null || { echo "valgrind is not installed (Debian: valgrind)" >&2; exit 2; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

if ! valgrind --tool=callgrind --callgrind-out-file="$out/counts" "$bench" --instructions \
  >"$out/log" 2>&1; then
  cat "$out/log" >&2
  exit 2
fi

# Each dump: "desc: Trigger: Client Request: SOURCE BYTES CALLS", then
# "summary: INSTRUCTIONS". One line per dump: SOURCE BYTES CALLS INSTRUCTIONS.
for f in "$out"/counts.*; do
  awk '/^desc: Trigger: Client Request: / { s = $5; n = $6; c = $7 }
       /^summary: / { print s, n, c, $2 }' "$f"
done | sort -k2,2n -k1,1 | awk -v allowed="$allowed" '
  BEGIN { mib = 1048576; missed = 0; sizes = 0
          printf "user-space instructions a call: randombytes, the bare loop on its descriptor\n" }
  { ir[$1, $2] = $4 / $3; if ($1 == "randombytes") order[++sizes] = $2 }
  END {
    if (sizes == 0) { print "no counts: was the program built with valgrind/callgrind.h?"; exit 2 }
    for (k = 1; k <= sizes; ++k) {
      n = order[k]
      if (!(("read_loop", n) in ir)) { print n " bytes: no count for the loop"; exit 2 }
      reads = int((n + mib - 1) / mib)
      extra = (ir["randombytes", n] - ir["read_loop", n]) / reads
      ok = extra <= allowed
      if (!ok) missed = 1
      printf "%12d bytes (%2d reads): %9.2f %9.2f  %+6.2f a read  %s\n", n, reads,
        ir["randombytes", n], ir["read_loop", n], extra, ok ? "ok" : "BAR MISSED"
    }
    printf "instruction bar (at most %d more a read): %s\n", allowed, missed ? "MISSED" : "held"
    exit missed
  }'
