#!/usr/bin/env bash
# Proves the ACSL annotations of randombytes/noisetap.cpp with Frama-C's WP
# plugin, with 64-bit and 32-bit size_t and long, under each assumption on
# the device that proof/include/device.h offers, from the process's start
# (proof/process.c). A run passes only when the models of proof/include
# agree with the C library (proof/models.sh), every goal WP generates is
# proved, nothing is taken as true without a goal but the contracts of the
# C library's functions, every smoke test passes (or finds unreachable only
# what its list says the assumption makes so), the goals and smoke tests
# are those listed in proof/goals/<list>.<machine>, Frama-C warns of
# nothing but what proof/goals/warnings lists, and what the proof assumes
# and claims is what proof/goals/contracts says. README.md here says what
# is proved and what is assumed.
#
# A passing run leaves a stamp named by a hash of everything it reads (the
# source and its header, proof/process.c, proof/include, proof/goals, the
# scripts of proof/, the tool versions); a later run with the same hash
# reuses that verdict instead of proving again. The models are held to the
# C library first, on every run, since the library's headers are not in
# the hash.
#
# Usage: proof/prove.sh [--require] [--force] [work-dir]
#   work-dir   where the prover configuration and the logs go (build/proof)
#   --require  a missing tool fails the run instead of skipping it (77)
#   --force    prove even when a stamp says these inputs passed before
# Environment:
#   NOISETAP_PROOF_STAMPS  the stamps' directory (default
#                          ${XDG_CACHE_HOME:-$HOME/.cache}/noisetap/proof);
#                          set and empty: no stamp is used or left
#   NOISETAP_PROOF_FORCE=1 as --force
set -euo pipefail
export LC_ALL=C
root=$(cd "$(dirname "$0")/.." && pwd)

require=0
force=0
[[ ${NOISETAP_PROOF_FORCE-} == 1 ]] && force=1
while [[ ${1-} == --* ]]; do
  case $1 in
    --require) require=1 ;;
    --force) force=1 ;;
    *) echo "usage: proof/prove.sh [--require] [--force] [work-dir]" >&2; exit 2 ;;
  esac
  shift
done
work=$(realpath -m "${1:-$root/build/proof}")

# The tools come first: a stamp is keyed by their versions, so a stamp
# never stands in for a missing tool.
for tool in frama-c why3 cvc4 gcc sha256sum; do
  if ! command -v "$tool" >/dev/null; then
    why="$tool not found (Debian packages: frama-c-base why3 cvc4 gcc)"
    if ((require)); then
      echo "proof: $why" >&2
      exit 1
    fi
    echo "proof skipped: $why"
    exit 77
  fi
done

cd "$root"
# The models against the host's C library, as the test proof.models holds
# them to each target's. Its faults are reasons to fail like the runs'.
mkdir -p "$work"
if ! proof/models.sh gcc >"$work/models.failures"; then
  sed 's/^/proof: /' "$work/models.failures"
  echo "proof: the models of proof/include are not the C library's"
  exit 1
fi

# Everything a run reads, by path in the tree, so that another tree with
# the same content (an unpacked tarball, a second build directory) has the
# same key.
inputs=(randombytes/noisetap.cpp randombytes/noisetap.h proof/process.c proof/prove.sh
  proof/models.sh proof/statement.awk proof/smoke-names.awk proof/include/*.h proof/goals/*)
key=$({
  frama-c -version
  echo
  why3 --version
  # sed, not head, reads to the end: no SIGPIPE that pipefail would see.
  cvc4 --version | sed -n 1p
  gcc --version | sed -n 1p
  for file in "${inputs[@]}"; do
    printf '%s %s\n' "$file" "$(sha256sum <"$file" | cut -d' ' -f1)"
  done
} | sha256sum | cut -d' ' -f1)

if [[ -v NOISETAP_PROOF_STAMPS ]]; then
  stamps=$NOISETAP_PROOF_STAMPS
elif [[ -n ${XDG_CACHE_HOME-} || -n ${HOME-} ]]; then
  stamps=${XDG_CACHE_HOME:-$HOME/.cache}/noisetap/proof
else
  stamps=
fi
if [[ -n $stamps && -f $stamps/$key ]] && ((!force)); then
  echo "proof: nothing it reads has changed since a passing run; its verdict is reused:"
  sed 's/^/  /' "$stamps/$key"
  echo "  (stamp $stamps/$key; --force or NOISETAP_PROOF_FORCE=1 proves again)"
  exit 0
fi

# Frama-C finds the prover through Why3's configuration, written here
# rather than in the home directory, so a fresh machine needs no set-up.
why3 -C "$work/why3.conf" config detect >"$work/why3-detect.log" 2>&1
export WHY3CONFIG=$work/why3.conf

# The runs: name, list of goals, what device.h assumes, and which goals WP
# leaves out. "any" assumes only POSIX and proves every annotation but the
# loop variants, which cannot hold when open or read may fail for ever. The
# two others assume that the device opens and delivers (all it is asked
# for, in delivers_all) and prove every annotation, the variants included.
# They share a list: WP makes its goals from the annotations, which are the
# same, and finds the same code unreachable; the assumption decides only
# whether they are proved.
runs=(
  "any          any      -UDEVICE_DELIVERS     -wp-prop=-@variant"
  "delivers     delivers -DDEVICE_DELIVERS"
  "delivers_all delivers -DDEVICE_DELIVERS_ALL"
)

# Frama-C's messages, one a line: a message's indented continuation lines
# are joined to it.
joined() {
  awk '/^\[/ { if (m != "") print m; m = $0; next }
       { sub(/^ +/, " "); m = m $0 }
       END { if (m != "") print m }' "$1" | sed -E 's/  +/ /g; s/ +$//'
}

# The same without the line number of a message's location.
messages() {
  joined "$1" | sed -E 's/^(\[[^]]*\] [^ :]+):[0-9]+:/\1:/'
}

# One run; its report goes to $work/$name.$machdep.out, and every reason it
# fails, one a line, to $work/$name.$machdep.failures ("KIND NAME": frama-c,
# unproved, assumed, dead, listed, unlisted, scheduled, prover, warning,
# ghost, unknown, smoke). The source is read as C, from proof/process.c,
# with the contracts in proof/include standing in for the C library's
# headers; a call of anything without a contract fails.
# CVC4 proves every goal; goals take well under a second, so the timeout
# only guards slow machines. The smoke tests try to prove false at the
# start of each function and loop, before each call and at each statement:
# CVC4 either proves it there (a contradiction in what the prover may
# assume, or code that cannot run) or gives up, answering unknown, within a
# second. A smoke test passes only on that answer: a timeout or a failure
# of the prover fails the run, so no timeout can let a contradiction
# through.
prove() {
  local name=$1 list=$2 define=$3 props=$4 machdep=$5
  local run=$name.$machdep log=$work/$name.$machdep.log
  local expected=$root/proof/goals/$list.$machdep failures=$work/$name.$machdep.failures
  : >"$failures"
  if ! frama-c -machdep "$machdep" \
      -no-frama-c-stdlib -cpp-frama-c-compliant \
      -cpp-command "gcc -E -C -nostdinc -x c -I proof/include -I randombytes $define" \
      proof/process.c \
      -kernel-warn-key typing:implicit-function-declaration=error \
      -kernel-warn-key annot:missing-spec=error -wp-warn-key pedantic-assigns=error \
      -warn-signed-overflow -warn-signed-downcast -warn-unsigned-overflow \
      -warn-unsigned-downcast -warn-invalid-pointer -warn-pointer-downcast \
      -warn-invalid-bool -warn-left-shift-negative -warn-right-shift-negative \
      -wp -wp-rte -wp-literals -wp-model Typed+cast -wp-check-memory-model \
      -wp-prover cvc4 -wp-cache none \
      ${props:+"$props"} -wp-par 2 -wp-timeout 20 \
      -wp-smoke-tests -wp-smoke-timeout 20 -wp-msg-key prover \
      -no-unicode -kernel-msg-key printer:sid \
      -then -print -ocode "$work/$run.c" -report-csv "$work/$run.csv" >"$log" 2>&1; then
    grep -v -e '^\[wp:prover\]' -e '^  ' "$log" | tail -n 40
    echo "proof ($run): frama-c failed, log in $log"
    echo "frama-c failed" >>"$failures"
    return 1
  fi

  # Every goal and smoke test WP reports, with its verdict: "goal NAME
  # STATUS" (Failed for one WP does not prove), "smoke NAME Passed", or
  # "smoke NAME Failed" where false was proved.
  messages "$log" | sed -nE \
    -e 's/^\[wp\] \[[^]]+\] Goal ([A-Za-z0-9_]+) : ([A-Za-z]+).*/goal \1 \2/p' \
    -e 's/^\[wp\] \[Failed\] Goal ([A-Za-z0-9_]+).*/goal \1 Failed/p' \
    -e 's/^\[wp\] Goal ([A-Za-z0-9_]+) : (.*)/goal \1 \2/p' \
    -e 's/^\[wp\] \[(Passed|Failed)\] Smoke-test ([A-Za-z0-9_]+).*/smoke \2 \1/p' |
    sort -u >"$work/$run.verdicts"
  # What the run is compared with: the goals, the smoke tests that pass, and
  # as "dead" those that found their point unreachable. A smoke test at a
  # statement is named by the statement's function, text and occurrence
  # (proof/smoke-names.awk) in place of WP's number for it.
  awk -f "$root/proof/smoke-names.awk" "$work/$run.c" >"$work/$run.sids"
  awk -F'\t' -v failures="$failures" '
    FILENAME != ARGV[ARGC - 1] { at[$1] = $2; next }
    { name = $2 }
    $1 == "smoke" && match(name, /_s[0-9]+$/) {
      sid = substr(name, RSTART + 2)
      if (sid in at) name = substr(name, 1, RSTART - 1) " at " at[sid]
      else print "smoke " name ": no statement " sid " in the print" >>failures
    }
    $1 == "goal" { print "goal " name }
    $1 == "smoke" { print ($3 == "Passed" ? "smoke " : "dead ") name }' \
    "$work/$run.sids" FS=' ' "$work/$run.verdicts" | sort -u >"$work/$run"

  local goals unproved passed dead scheduled
  goals=$(grep -c '^goal ' "$work/$run" || true)
  passed=$(grep -c '^smoke ' "$work/$run" || true)
  dead=$(grep -c '^dead ' "$work/$run" || true)
  awk '$1 == "goal" && $3 != "Valid" { print "unproved " $2 " " $3 }' \
    "$work/$run.verdicts" >>"$failures"
  unproved=$(grep -c '^unproved ' "$failures" || true)
  scheduled=$(sed -nE 's/^\[wp\] ([0-9]+) goals? scheduled$/\1/p' "$log")
  local summary="$((goals - unproved)) / $goals goals proved"
  summary+=", $passed / $((passed + dead)) smoke tests passed"
  ((dead)) && summary+=" ($dead found unreachable code)"
  echo "proof ($run): $summary"
  if ((unproved)); then
    echo "proof ($run): goals not proved:"
    sed -n 's/^unproved /  /p' "$failures"
  fi
  # Each goal and smoke test WP scheduled has a verdict, so that none goes
  # unnoticed in a report whose form changed.
  if [[ $scheduled != "$((goals + passed + dead))" ]]; then
    echo "proof ($run): WP scheduled ${scheduled:-no} goals, the report gives $((goals + passed + dead))"
    echo "scheduled ${scheduled:-none}" >>"$failures"
  fi

  # Every answer of the prover is valid or unknown (it gave up). A passing
  # smoke test is backed by an unknown: in a run whose goals are all
  # proved, exactly one for each.
  local answers unknown
  answers=$(messages "$log" |
    sed -nE 's/^\[wp:prover\] Why3 result for [^:]+: ([A-Za-z]+( [a-z]+)?).*/\1/p')
  unknown=$(grep -cx 'Unknown' <<<"$answers" || true)
  if grep -vqx -e Valid -e Unknown <<<"$answers"; then
    echo "proof ($run): the prover answered other than valid or unknown:"
    grep -vx -e Valid -e Unknown <<<"$answers" | sort | uniq -c | sed 's/^ */  /'
    grep -vx -e Valid -e Unknown <<<"$answers" | sort -u | sed 's/^/prover /' >>"$failures"
  elif ((!unproved && unknown != passed)); then
    echo "proof ($run): $passed smoke tests passed, but the prover gave up $unknown times"
    echo "prover gave up $unknown times for $passed smoke tests" >>"$failures"
  fi

  # Nothing may be taken as true without a goal but what the C library's
  # functions ensure: Frama-C's report marks such a property "Considered
  # valid". Anywhere else (an admit clause, the contract of a function the
  # module declares, a duty of the library's functions admitted) it is an
  # assumption that no goal checks. Axioms, which the report does not list,
  # are failed by proof/statement.awk below.
  if [[ ! -s $work/$run.csv ]]; then
    echo "proof ($run): Frama-C wrote no property report"
    echo "assumed unknown: no property report" >>"$failures"
    : >"$work/$run.csv"
  fi
  awk -F'\t' 'NF >= 7 && $6 == "Considered valid" &&
      !($1 == "proof/include" && $5 ~ /^(postcondition|assigns clause|from clause|termination clause)$/) {
        print "assumed " $1 "/" $2 ":" $3 " " $4 ": " $5 ": " $7 }' "$work/$run.csv" |
    tee -a "$failures" | sed 's/^assumed /  /' >"$work/$run.assumed"
  if [[ -s $work/$run.assumed ]]; then
    echo "proof ($run): taken as true without a goal:"
    cat "$work/$run.assumed"
  fi

  # Without an assumption on the device no point may be unreachable. An
  # assumption may make some so (the retries, when the device always
  # delivers): the list says which; where they are is printed for review.
  if ((dead)); then
    if [[ $name == any ]]; then
      echo "proof ($run): smoke tests proved false (a contradiction, or code that cannot run):"
      sed -n 's/^dead /dead /p' "$work/$run" >>"$failures"
    else
      echo "proof ($run): unreachable under the assumption $name:"
    fi
    joined "$log" | awk '
      /^\[wp\] \[Failed\] Smoke-test/ { name = $4 }
      / Warning: Failed smoke-test$/ && name != "" {
        where = $2; sub(/:$/, "", where); print name, where; name = "" }' |
      while read -r smoke_name where; do
        printf '  %s (%s: %s)\n' \
          "$(awk -F'\t' -v raw="$smoke_name" '
            BEGIN { name = raw; if (match(raw, /_s[0-9]+$/)) { n = substr(raw, RSTART + 2); name = substr(raw, 1, RSTART - 1) } }
            $1 == n { name = name " at " $2 } END { print name }' "$work/$run.sids")" \
          "$where" "$(sed -n "${where##*:}s/^ *//p" "${where%:*}" 2>/dev/null)"
      done
  fi

  if [[ ! -f $expected ]]; then
    echo "proof ($run): no list at $expected"
    echo "listed none" >>"$failures"
  else
    {
      comm -23 "$expected" "$work/$run" | sed 's/^/  - /'
      comm -13 "$expected" "$work/$run" | sed 's/^/  + /'
    } >"$work/$run.diff"
    if [[ -s $work/$run.diff ]]; then
      cat "$work/$run.diff"
      echo "proof ($run): the goals and smoke tests are not those of proof/goals/$list.$machdep"
      echo "  (- listed only, + this run only; a deliberate change is pinned by copying"
      echo "  $work/$run over the list)"
      sed -nE 's/^  - (.*)/listed \1/p; s/^  \+ (.*)/unlisted \1/p' "$work/$run.diff" |
        sed -E 's/^unlisted dead /dead /' >>"$failures"
    fi
  fi

  local unexpected
  unexpected=$(messages "$log" | grep -E 'Warning:|warning:' |
    grep -v 'Warning: Failed smoke-test$' |
    grep -vxF -f "$root/proof/goals/warnings" || true)
  if [[ -n $unexpected ]]; then
    printf '%s\n' "$unexpected"
    echo "proof ($run): warnings not in proof/goals/warnings, log in $log"
    sed 's/^/warning /' <<<"$unexpected" >>"$failures"
  fi

  # What the run assumes and claims (proof/statement.awk), which fails on
  # an axiom or an admit clause, on ghost code that writes the record and on
  # what it cannot read.
  if ! awk -f "$root/proof/statement.awk" "$work/$run.c" >"$work/$run.statement" \
      2>"$work/$run.statement.err"; then
    echo "proof ($run): the statement is refused (assumed: no goal; ghost: the ghost code writes the record):"
    sed 's/^/  /' "$work/$run.statement.err"
    cat "$work/$run.statement.err" >>"$failures"
  fi
  sort -u -o "$failures" "$failures"
  [[ ! -s $failures ]]
}

pids=()
for machdep in x86_64 x86_32; do
  for spec in "${runs[@]}"; do
    read -r name list define props <<<"$spec"
    rm -f "$work/$name.$machdep.statement" "$work/$name.$machdep.failures"
    prove "$name" "$list" "$define" "${props-}" "$machdep" >"$work/$name.$machdep.out" 2>&1 &
    pids+=("$!:$name.$machdep")
  done
done

failed=0
for entry in "${pids[@]}"; do
  # A run passes when it ran to its end (status 0) with no reason to fail.
  if ! wait "${entry%%:*}" || [[ -s $work/${entry#*:}.failures ]]; then
    failed=1
  fi
  cat "$work/${entry#*:}.out"
done

# What the proof assumes and claims, compared with proof/goals/contracts:
# what every run reads, then what each assumption on the device adds. Both
# machines must read the same. The reasons it fails go to
# $work/contracts.failures ("statement -LINE", "statement +LINE", "machines").
statements=() names=()
for spec in "${runs[@]}"; do
  read -r name _ <<<"$spec"
  names+=("$name")
  statements+=("$work/$name.x86_64.statement" "$work/$name.x86_32.statement")
done
missing=0
for file in "${statements[@]}"; do
  [[ -s $file ]] || missing=1
done
: >"$work/contracts.failures"
if ((missing)); then
  echo "proof: not every run gave what it assumes and claims; not compared with proof/goals/contracts"
  echo "statement missing" >>"$work/contracts.failures"
  failed=1
else
  for name in "${names[@]}"; do
    if ! cmp -s "$work/$name.x86_64.statement" "$work/$name.x86_32.statement"; then
      diff -u "$work/$name.x86_64.statement" "$work/$name.x86_32.statement" || true
      echo "proof ($name): the two machines read different contracts"
      echo "machines $name" >>"$work/contracts.failures"
      failed=1
    fi
  done
  common=$work/statement.common
  cp "$work/any.x86_64.statement" "$common"
  for name in "${names[@]}"; do
    grep -Fx -f "$work/$name.x86_64.statement" "$common" >"$common.next" || true
    mv "$common.next" "$common"
  done
  {
    echo "== every run"
    cat "$common"
    for name in "${names[@]}"; do
      echo "== $name only"
      grep -vFx -f "$common" "$work/$name.x86_64.statement" || true
    done
  } >"$work/contracts"
  if ! diff -u --label proof/goals/contracts --label "this run" \
      "$root/proof/goals/contracts" "$work/contracts" >"$work/contracts.diff" 2>&1; then
    cat "$work/contracts.diff"
    echo "proof: what the proof assumes and claims is not what proof/goals/contracts says"
    echo "  (a deliberate change is pinned by copying $work/contracts over it)"
    sed -nE '/^(---|\+\+\+) /d; s/^([-+])/statement \1/p' "$work/contracts.diff" \
      >>"$work/contracts.failures"
    failed=1
  fi
fi

if ((failed)); then
  exit 1
fi
echo "proof: passed"
if [[ -n $stamps ]]; then
  if mkdir -p "$stamps" 2>/dev/null &&
    printf 'passed on %s in %s\n' "$(date -u '+%Y-%m-%d %H:%M UTC')" "$root" \
      >"$stamps/$key.$$" 2>/dev/null &&
    mv "$stamps/$key.$$" "$stamps/$key"; then
    echo "proof: verdict stamped as $stamps/$key"
  else
    echo "proof: no stamp left: $stamps is not writable"
  fi
fi
