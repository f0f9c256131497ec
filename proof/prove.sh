#!/usr/bin/env bash
# Proves the ACSL annotations of randombytes/noisetap.cpp with Frama-C's WP
# plugin, once with 64-bit and once with 32-bit size_t and long, and fails
# unless WP reports every goal proved. README.md here says what is proved
# and what is assumed.
# Usage: proof/prove.sh [--require] [work-dir]
#   work-dir   where the prover configuration and the logs go (build/proof)
#   --require  a missing tool fails the run instead of skipping it (77)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

require=0
if [[ ${1-} == --require ]]; then
  require=1
  shift
fi
work=$(realpath -m "${1:-$root/build/proof}")

for tool in frama-c why3 z3 cvc4 gcc; do
  if ! command -v "$tool" >/dev/null; then
    why="$tool not found (Debian packages: frama-c-base why3 z3 cvc4 gcc)"
    if ((require)); then
      echo "proof: $why" >&2
      exit 1
    fi
    echo "proof skipped: $why"
    exit 77
  fi
done

# Frama-C finds the provers through Why3's configuration, written here
# rather than in the home directory, so a fresh machine needs no set-up.
mkdir -p "$work"
why3 -C "$work/why3.conf" config detect >"$work/why3-detect.log" 2>&1
export WHY3CONFIG=$work/why3.conf

# The source is read as C, with the contracts in proof/include standing in
# for the C library's headers; a call of anything without a contract fails.
# Either prover proves every goal alone; goals take well under a second, so
# the timeout only guards slow machines.
cd "$root"
failed=0
for machdep in x86_64 x86_32; do
  log=$work/$machdep.log
  if ! frama-c -machdep "$machdep" \
      -no-frama-c-stdlib -cpp-frama-c-compliant \
      -cpp-command "gcc -E -C -nostdinc -x c -I proof/include -I randombytes" \
      randombytes/noisetap.cpp \
      -kernel-warn-key typing:implicit-function-declaration=error \
      -kernel-warn-key annot:missing-spec=error -wp-warn-key pedantic-assigns=error \
      -warn-signed-downcast -warn-unsigned-overflow -warn-unsigned-downcast \
      -wp -wp-rte -wp-model Typed+cast -wp-prover z3,cvc4 \
      -wp-par 2 -wp-timeout 20 >"$log" 2>&1; then
    cat "$log" >&2
    echo "proof ($machdep): frama-c failed, log in $log" >&2
    failed=1
    continue
  fi
  # WP exits 0 even when goals stay unproved: its summary line decides.
  summary=$(sed -nE 's/^\[wp\] Proved goals: +([0-9]+) \/ ([0-9]+)$/\1 \2/p' "$log")
  read -r proved total <<<"${summary:-0 0}"
  echo "proof ($machdep): $proved / $total goals proved"
  if ((total == 0 || proved != total)); then
    grep -A2 '\[Failed\]' "$log" >&2 || true
    echo "proof ($machdep): not every goal proved, log in $log" >&2
    failed=1
  fi
done
exit "$failed"
