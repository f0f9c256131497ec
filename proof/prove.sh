#!/usr/bin/env bash
# Proves the ACSL annotations of randombytes/noisetap.cpp with Frama-C's WP
# plugin, with 64-bit and 32-bit size_t and long, under each assumption on
# the device that proof/include/device.h offers. A run passes only when WP
# proves exactly the goals listed for it in proof/goals/ (a goal missing,
# unproved or new fails it) and Frama-C warns of nothing but what
# proof/goals/warnings lists. README.md here says what is proved and what
# is assumed.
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

# The runs: name, what device.h assumes, which goals WP proves. "any"
# assumes only POSIX and proves every annotation but the loop variants,
# which cannot hold when open or read may fail for ever. The two others
# assume the device opens and delivers, and prove the variants (the loops
# end) and that every read is full when the device delivers all; what the
# "any" run proves holds under their stronger assumptions too.
runs=(
  "any          -UDEVICE_DELIVERS     -wp-prop=-@variant"
  "delivers     -DDEVICE_DELIVERS     -wp-prop=@variant,full_device"
  "delivers_all -DDEVICE_DELIVERS_ALL -wp-prop=@variant,full_device"
)

# Frama-C's messages, one a line: a message's indented continuation lines
# are joined to it and the line number of its location is dropped.
messages() {
  awk '/^\[/ { if (m != "") print m; m = $0; next }
       { sub(/^ +/, " "); m = m $0 }
       END { if (m != "") print m }' "$1" |
    sed -E 's/^(\[[^]]*\] [^ :]+):[0-9]+:/\1:/; s/  +/ /g; s/ +$//'
}

# One run; its report goes to $work/$name.$machdep.out.
# The source is read as C, with the contracts in proof/include standing in
# for the C library's headers; a call of anything without a contract fails.
# Either prover proves every goal alone; goals take well under a second, so
# the timeout only guards slow machines.
prove() {
  local name=$1 define=$2 props=$3 machdep=$4
  local run=$name.$machdep log=$work/$name.$machdep.log
  # Proved goals say nothing if the assumptions contradict each other: in
  # one run WP's smoke tests also try to prove false before each call and
  # statement, and every such try must fail. A short timeout can only let
  # a contradiction through, never fail a sound run.
  local expected=$root/proof/goals/$run smoking=()
  if [[ $run == any.x86_64 ]]; then
    smoking=(-wp-smoke-tests -wp-smoke-timeout 1)
  fi
  if ! frama-c -machdep "$machdep" \
      -no-frama-c-stdlib -cpp-frama-c-compliant \
      -cpp-command "gcc -E -C -nostdinc -x c -I proof/include -I randombytes $define" \
      randombytes/noisetap.cpp \
      -kernel-warn-key typing:implicit-function-declaration=error \
      -kernel-warn-key annot:missing-spec=error -wp-warn-key pedantic-assigns=error \
      -warn-signed-overflow -warn-signed-downcast -warn-unsigned-overflow \
      -warn-unsigned-downcast -warn-invalid-pointer -warn-pointer-downcast \
      -warn-invalid-bool -warn-left-shift-negative -warn-right-shift-negative \
      -wp -wp-rte -wp-literals -wp-model Typed+cast -wp-prover z3,cvc4 \
      "$props" ${smoking[@]+"${smoking[@]}"} -wp-par 2 -wp-timeout 20 >"$log" 2>&1; then
    cat "$log"
    echo "proof ($run): frama-c failed, log in $log"
    return 1
  fi

  local failed=0
  # WP exits 0 even when goals stay unproved: the goals it reports decide.
  sed -nE 's/.* Goal ([A-Za-z0-9_]+) : Valid( .*)?$/\1/p' "$log" | sort >"$work/$run.proved"
  sed -nE 's/.* Goal ([A-Za-z0-9_]+)( .*)?$/\1/p' "$log" | sort -u >"$work/$run.goals"
  echo "proof ($run): $(wc -l <"$work/$run.proved") / $(wc -l <"$work/$run.goals") goals proved"
  if [[ ! -f $expected ]]; then
    echo "proof ($run): no list of goals at $expected"
    failed=1
  elif ! diff -U0 --label "proof/goals/$run" --label proved "$expected" "$work/$run.proved"; then
    grep -A2 '\[Failed\]' "$log" || true
    echo "proof ($run): the goals proved are not those of proof/goals/$run"
    echo "  (- listed but not proved, + proved but not listed; log in $log)"
    failed=1
  fi

  if ((${#smoking[@]})); then
    local tried passed
    tried=$(grep -c 'Smoke-test' "$log" || true)
    passed=$(grep -c '\[Passed\] Smoke-test' "$log" || true)
    echo "proof ($run): $passed / $tried smoke tests passed"
    if ((tried == 0 || passed != tried)); then
      grep 'Smoke-test' "$log" | grep -v '\[Passed\]' || true
      failed=1
    fi
  fi

  local unexpected
  unexpected=$(messages "$log" | grep -E 'Warning:|warning:' |
    grep -vxF -f "$root/proof/goals/warnings" || true)
  if [[ -n $unexpected ]]; then
    printf '%s\n' "$unexpected"
    echo "proof ($run): warnings not in proof/goals/warnings, log in $log"
    failed=1
  fi
  return "$failed"
}

cd "$root"
pids=()
for machdep in x86_64 x86_32; do
  for spec in "${runs[@]}"; do
    read -r name define props <<<"$spec"
    prove "$name" "$define" "$props" "$machdep" >"$work/$name.$machdep.out" 2>&1 &
    pids+=("$!:$name.$machdep")
  done
done

failed=0
for entry in "${pids[@]}"; do
  if ! wait "${entry%%:*}"; then
    failed=1
  fi
  cat "$work/${entry#*:}.out"
done
exit "$failed"
