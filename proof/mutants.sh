#!/usr/bin/env bash
# Checks that the proof notices faults: proves mutants of
# randombytes/noisetap.cpp and proof/include, each in a copy of the tree of
# its own, and fails unless each mutant fails the proof the way it must.
#
# The faults come with the failure that must be among the mutant's: the
# goal that states the claim the fault breaks, not proved (a renamed or
# added goal, or a change to the list, does not count), a smoke test that
# finds the contradiction, the change to the pinned statement, a property
# taken as true without a goal (assumed), or a model that is not the C
# library's (model). Then the
# source with one annotation clause deleted, each in turn: such a mutant
# must fail a goal or a smoke test, change the statement, or be refused by
# Frama-C; one that only changes the list of goals is reported as caught
# by the list alone, and fails the check.
#
# Prints, per mutant, every reason it failed, in which runs ("all" for the
# six), the expected one marked with "*". Mutants never reuse a stamp.
# Usage: proof/mutants.sh [--require] [work-dir] [jobs]
#   work-dir   where the copies and logs go (build/mutants)
#   jobs       mutants proved at once (2)
set -euo pipefail
export LC_ALL=C
root=$(cd "$(dirname "$0")/.." && pwd)

require=
if [[ ${1-} == --require ]]; then
  require=--require
  shift
fi
work=$(realpath -m "${1:-$root/build/mutants}")
jobs=${2:-2}
rm -rf "$work"
mkdir -p "$work"
export NOISETAP_PROOF_STAMPS=

# The unchanged tree must prove; prove.sh also checks the tools (77).
rc=0
"$root/proof/prove.sh" $require --force "$work/original" >"$work/original.log" 2>&1 || rc=$?
if ((rc != 0)); then
  cat "$work/original.log"
  ((rc == 77)) && exit 77
  echo "mutants: the unchanged tree does not prove" >&2
  exit 1
fi

# name@@expected failure@@file@@text@@replacement[@@file@@text@@replacement...]
# The expected failure is an extended regular expression for a line "RUN
# KIND NAME" of the mutant's failures (prove.sh's *.failures, the prefix
# typed_cast_ dropped; RUN is "all" for the statement and the models). In the texts, \n
# is a newline. Each text must be found.
src=randombytes/noisetap.cpp
faults=(
  # What the proof failed to catch before it recorded every call.
  "a byte written past the buffer after the fill@@unproved randombytes_assert_rte_mem_access@@$src@@  // Every byte asked for was delivered.@@  *x = 0;\n  // Every byte asked for was delivered."
  "an assertion that does not hold@@unproved randombytes_assert_wrong@@$src@@    //@ assert ask:@@    //@ assert wrong: i == 1048576;\n    //@ assert ask:"
  "fd = -1 before the open loop, the old descriptor leaked@@unproved randombytes_(call_open_requires_none_held|loop_invariant_held_established)@@$src@@  // Opened without O_CLOEXEC@@  fd = -1;\n  // Opened without O_CLOEXEC"
  "read from descriptor 0@@unproved randombytes_call_read_requires_held@@$src@@read(fd, x,@@read(0, x,"
  "close after every fill, the assigns widened to what close writes@@unproved randombytes_ensures_no_close@@$src@@  //@ assert delivered: x == \\at(x, Pre) + \\at(xlen, Pre);@@  //@ assert delivered: x == \\at(x, Pre) + \\at(xlen, Pre);\n  (void)close(fd);@@$src@@    assigns fd, x[0 .. xlen - 1], errno,@@    assigns fd, x[0 .. xlen - 1], errno, closes, closed_fd, close_result,"
  "randombytes_close closes descriptor 0@@unproved randombytes_close_call_close_requires_held@@$src@@if (close(fd) == 0)@@if (close(0) == 0)"
  "randombytes_close closes fd twice@@unproved randombytes_close_call_close(_[0-9]+)?_requires_held@@$src@@      rc = 0;\n@@      rc = 0;\n    (void)close(fd);\n"
  "an extra read a pass@@unproved randombytes_(ensures_chunks|loop_invariant_full_preserved)@@$src@@    i = (int)read(fd, x, (size_t)i);@@    if (read(fd, x, (size_t)i) < 1) {\n      sleep(1);\n      continue;\n    }\n    i = (int)read(fd, x, (size_t)i);"
  "sleep(1) after every good read@@unproved randombytes_call_sleep(_[0-9]+)?_requires_due@@$src@@    xlen -= (unsigned long long)i;\n@@    xlen -= (unsigned long long)i;\n    sleep(1);\n"
  "randombytes narrowed to one chunk@@statement \\+randombytes: requires xlen <= 1048576@@$src@@    requires held: fd == held;\n    terminates device_delivers;@@    requires held: fd == held;\n    requires xlen <= 1048576;\n    terminates device_delivers;"
  # Contradictions: a smoke test must prove false where the contract is
  # assumed, in every run or in those of the assumption.
  "ensures \\false in open@@^any[^ ]* dead @@proof/include/fcntl.h@@    ensures counted: since(\\old(opens), opens) == 1;@@    ensures counted: since(\\old(opens), opens) == 1;\n    ensures \\false;"
  "ensures \\false in read@@^any[^ ]* dead @@proof/include/unistd.h@@    ensures counted: since(\\old(reads), reads) == 1;@@    ensures counted: since(\\old(reads), reads) == 1;\n    ensures \\false;"
  "ensures \\false in close@@^any[^ ]* dead @@proof/include/unistd.h@@    ensures counted: since(\\old(closes), closes) == 1;@@    ensures counted: since(\\old(closes), closes) == 1;\n    ensures \\false;"
  "ensures \\false in sleep@@^any[^ ]* dead @@proof/include/unistd.h@@    ensures settled: sleep_due == 0;@@    ensures settled: sleep_due == 0;\n    ensures \\false;"
  "open contradicts itself when the device delivers@@^delivers[^ ]* dead @@proof/include/fcntl.h@@ensures delivers: device_delivers ==> \\result >= 0;@@ensures delivers: device_delivers ==> \\result < -1;"
  "read contradicts itself when the device delivers all@@^delivers_all[^ ]* dead @@proof/include/unistd.h@@ensures delivers_all: device_delivers_all ==> \\result == count;@@ensures delivers_all: device_delivers_all ==> \\result == count + 1;"
  "a false axiom under DEVICE_DELIVERS@@^delivers\\.[^ ]* dead @@proof/include/device.h@@#elif defined DEVICE_DELIVERS\n@@#elif defined DEVICE_DELIVERS\n/*@ axiomatic Broken { axiom broken: \\false; } */\n"
  "randombytes' requires contradict each other@@^any[^ ]* dead randombytes_wp_smoke_default_requires@@$src@@    requires settled: sleep_due == 0;@@    requires settled: sleep_due == 0 && sleep_due == 1;"
  # Faults in the code.
  "a chunk read into the start of the buffer@@unproved randombytes_loop_invariant_prefix_preserved@@$src@@  int i;@@  int i;\n  unsigned char *x0 = x;@@$src@@read(fd, x,@@read(fd, x0,"
  "i <= 1 for i < 1@@unproved randombytes_call_sleep(_[0-9]+)?_requires_due@@$src@@if (i < 1) {@@if (i <= 1) {"
  "an endless loop after the fill@@^delivers[^ ]* unproved randombytes_terminates@@$src@@  // Every byte asked for was delivered.@@  for (;;)\n    ;\n  // Every byte asked for was delivered."
  "no sleep(1) after a failed read@@unproved randombytes_(call_read_requires_slept|loop_invariant_slept_2_preserved)@@$src@@      sleep(1);\n      //@ ghost anchor = 2;@@      //@ ghost anchor = 2;"
  "sleep(2) after a failed read@@unproved randombytes_call_sleep(_[0-9]+)?_requires_one_second@@$src@@      sleep(1);\n      //@ ghost anchor = 2;@@      sleep(2);\n      //@ ghost anchor = 2;"
  "no sleep(1) after a failed open@@unproved randombytes_(call_open_requires_slept|loop_invariant_slept_preserved)@@$src@@    if (fd == -1)\n      sleep(1);\n@@"
  "randombytes_close ignores close's result@@unproved randombytes_close_open_ensures_close_result@@$src@@    if (close(fd) == 0)\n      rc = 0;@@    close(fd);\n    rc = 0;"
  "randombytes_close never calls close@@unproved randombytes_close_open_ensures_close_once@@$src@@    if (close(fd) == 0)\n      rc = 0;@@    rc = 0;"
  "randombytes_close calls close without a descriptor@@unproved randombytes_close_call_close_requires_held@@$src@@  if (fd != -1) {@@  {"
  "randombytes_close keeps fd when close fails@@unproved randombytes_close_ensures_closed@@$src@@      rc = 0;\n@@      rc = 0;\n    else\n      return rc;\n"
  "open with flags 2@@unproved randombytes_call_open_requires_read_only@@$src@@open(\"/dev/urandom\", O_RDONLY)@@open(\"/dev/urandom\", 2)"
  "path /dev/random@@unproved randombytes_call_open_requires_path@@$src@@\"/dev/urandom\"@@\"/dev/random\""
  "x += 1@@unproved randombytes_loop_invariant_moved_preserved@@$src@@    x += i;@@    x += 1;"
  "a 32-bit length compare@@unproved randombytes_assert_(ask|rte_(un)?signed_downcast(_[0-9]+)?)@@$src@@if (xlen < 1048576)@@if ((unsigned)xlen < 1048576)"
  "a read into x - 1@@unproved randombytes_(assigns_[a-z0-9_]+|call_read_requires_buffer|assert_rte_pointer_value)@@$src@@read(fd, x,@@read(fd, x - 1,"
  "a cap of 1048577@@unproved randombytes_assert_ask@@$src@@      i = 1048576;@@      i = 1048577;"
  "a statement contract, which WP does not check at the statement@@statement \\+randombytes body: requires@@$src@@    x += i;@@    /*@ requires 1 <= i; */\n    x += i;"
  "a cap of 1048575@@unproved randombytes_(ensures_chunks|loop_invariant_full_preserved)@@$src@@      i = 1048576;@@      i = 1048575;"
  "read asks for 1048577 bytes whatever i is@@unproved randombytes_call_read_requires_count@@$src@@read(fd, x, (size_t)i)@@read(fd, x, 1048577)"
  "read asks for one byte more than i@@unproved randombytes_call_read_requires_(count|buffer)@@$src@@read(fd, x, (size_t)i)@@read(fd, x, (size_t)i + 1)"
  # The starting state: the process starts with fd at its initial value.
  "fd starts at 0 (static int fd;)@@unproved main_(assert_start|call_randombytes(_close)?_requires_held)@@$src@@static int fd = -1;@@static int fd;"
  "fd starts at 0 (static int fd = 0;)@@unproved main_(assert_start|call_randombytes(_close)?_requires_held)@@$src@@static int fd = -1;@@static int fd = 0;"
  "fd and the ghost descriptor both start at 3@@unproved main_assert_start@@$src@@static int fd = -1;@@static int fd = 3;@@proof/include/device.h@@/*@ ghost int held = -1; */@@/*@ ghost int held = 3; */"
  # Assumptions without a goal, which Frama-C takes as true.
  "an invariant made \\true, its formula admitted in the same block@@assumed randombytes/noisetap\\.cpp:[0-9]+ randombytes: loop invariant: @@$src@@      loop invariant full: \\at(short_read, Pre)@@      loop invariant full: \\true;\n      admit loop invariant full_admitted: \\at(short_read, Pre)"
  "a cap of 1048575 hidden by admitting the invariant ensures_chunks rests on@@assumed randombytes/noisetap\\.cpp:[0-9]+ randombytes: loop invariant: @@$src@@      i = 1048576;@@      i = 1048575;@@$src@@      loop invariant full: \\at(short_read, Pre)@@      loop invariant full: \\true;\n      admit loop invariant full_admitted: \\at(short_read, Pre)"
  "an assertion admitted@@assumed randombytes/noisetap\\.cpp:[0-9]+ randombytes: user hypothesis: @@$src@@    //@ assert got:@@    //@ admit got:"
  "a postcondition admitted@@assumed randombytes/noisetap\\.cpp:[0-9]+ randombytes: postcondition: chunks: @@$src@@    ensures chunks:@@    admit ensures chunks:"
  "a duty of read admitted@@assumed proof/include/unistd\\.h:[0-9]+ read: precondition: count: @@proof/include/unistd.h@@    requires count:@@    admit requires count:"
  "an axiom in the module@@assumed global: axiomatic @@$src@@static int fd = -1;@@static int fd = -1;\n/*@ axiomatic Cheat { axiom cheat: \\forall integer k; k == k; } */"
  "a lemma admitted@@assumed global: axiom @@$src@@static int fd = -1;@@static int fd = -1;\n/*@ admit lemma cheat: \\forall integer k; k == k; */"
  "a function the module declares with a contract@@assumed randombytes/noisetap\\.cpp:[0-9]+ lie: postcondition: @@$src@@static int fd = -1;@@static int fd = -1;\n/*@ assigns errno; ensures \\result == 1; */\nint lie(void);"
  # The models against the C library (proof/models.sh).
  "O_RDWR, defined as 0 in the model@@model O_RDWR: @@$src@@O_RDONLY)@@O_RDWR)@@proof/include/fcntl.h@@#define O_RDONLY 0@@#define O_RDONLY 0\n#define O_RDWR 0"
  "O_RDONLY | O_CLOEXEC, O_CLOEXEC defined as 0 in the model@@model O_CLOEXEC: @@$src@@O_RDONLY)@@O_RDONLY | O_CLOEXEC)@@proof/include/fcntl.h@@#define O_RDONLY 0@@#define O_RDONLY 0\n#define O_CLOEXEC 0"
  "O_RDONLY defined as 1 in the model@@model O_RDONLY: @@proof/include/fcntl.h@@#define O_RDONLY 0@@#define O_RDONLY 1"
  "read's count an unsigned int in the model@@model declarations: @@proof/include/unistd.h@@ssize_t read(int fd, void *buf, size_t count);@@ssize_t read(int fd, void *buf, unsigned int count);"
  "sleep returning int in the model@@model declarations: @@proof/include/unistd.h@@unsigned int sleep(unsigned int seconds);@@int sleep(unsigned int seconds);"
)

# Each mutant: $work/mN.name, .expect (empty for a deletion) and .files, a
# list of "path copy" pairs that replace files of the tree.
list=$work/list
: >"$list"
n=0
for spec in "${faults[@]}"; do
  n=$((n + 1))
  mkdir -p "$work/m$n.src"
  SPEC=$spec DIR=$work/m$n.src ROOT=$root perl -e '
    my @f = map { s/\\n/\n/gr } split /\@\@/, $ENV{SPEC}, -1;
    my (%text, @order);
    for (my $k = 2; $k < @f; $k += 3) {
      my ($file, $from, $to) = @f[$k .. $k + 2];
      if (!exists $text{$file}) {
        open my $in, "<", "$ENV{ROOT}/$file" or die "$file: $!\n";
        local $/; $text{$file} = <$in>; push @order, $file;
      }
      $text{$file} =~ s/\Q$from\E/$to/ or die "mutant $f[0]: no \"$from\" in $file\n";
    }
    open my $list, ">", "$ENV{DIR}.files" or die;
    for my $file (@order) {
      (my $flat = $file) =~ s{/}{_}g;
      open my $out, ">", "$ENV{DIR}/$flat" or die; print $out $text{$file};
      print $list "$file $ENV{DIR}/$flat\n";
    }'
  printf '%s\n' "${spec%%@@*}" >"$work/m$n.name"
  rest=${spec#*@@}
  printf '%s\n' "${rest%%@@*}" >"$work/m$n.expect"
  echo "m$n" >>"$list"
done

# The deletions: each clause of each annotation of the module and of the
# process's start (proof/process.c), up to the next clause or the end of
# the comment, which is kept.
python3 - "$root" "$work" "$n" "$src" proof/process.c <<'PY'
import os, re, sys
root, work, n, files = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4:]
for rel in files:
  lines = open(os.path.join(root, rel)).read().split('\n')
  clause = re.compile(r'^\s*(/\*@|//@)?\s*(requires|assigns|ensures|assumes|behavior|terminates|'
                      r'complete behaviors|disjoint behaviors|loop invariant|loop assigns|'
                      r'loop variant|assert|ghost)\b')
  starts = [k for k, l in enumerate(lines) if clause.match(l)]
  with open(work + '/list', 'a') as out:
      for k in starts:
          end, kept = k + 1, []
          if '//@' not in lines[k]:
              while (end < len(lines) and end not in starts and '*/' not in lines[end - 1]
                     and lines[end].strip() != '*/'):
                  end += 1
              if '/*@' in lines[k]:
                  kept.append(lines[k][:lines[k].index('/*@') + 3])
              if '*/' in lines[end - 1]:
                  kept.append('*/')
          n += 1
          d = '%s/m%d.src' % (work, n)
          os.makedirs(d)
          with open(d + '/mutant', 'w') as f:
              f.write('\n'.join(lines[:k] + kept + lines[end:]))
          with open(d + '.files', 'w') as f:
              f.write('%s %s/mutant\n' % (rel, d))
          with open('%s/m%d.name' % (work, n), 'w') as f:
              f.write('delete %s:%d: %s\n' % (rel, k + 1, lines[k].strip()[:60]))
          open('%s/m%d.expect' % (work, n), 'w').close()
          out.write('m%d\n' % n)
PY

# One mutant: a copy of the tree with its files replaced, proved. Prints
# one line with the verdict, then the reasons it failed.
mutant() {
  local id=$1 dir=$work/$1 name expect kinds verdict
  name=$(cat "$work/$id.name")
  expect=$(cat "$work/$id.expect")
  mkdir -p "$dir/randombytes"
  cp -r "$root/proof" "$dir/"
  cp "$root/randombytes/noisetap.h" "$root/randombytes/noisetap.cpp" "$dir/randombytes/"
  while read -r file copy; do
    cp "$copy" "$dir/$file"
  done <"$work/$id.src.files"
  if "$dir/proof/prove.sh" --force "$dir/build" >"$dir/prove.log" 2>&1; then
    echo "$id SURVIVED: $name"
    return
  fi
  for failures in "$dir"/build/*.failures; do
    local run
    run=$(basename "$failures" .failures)
    [[ $run == contracts || $run == models ]] && run=all
    sed -e "s/^/$run /" -e 's/ typed_cast_/ /g' "$failures"
  done >"$dir/reasons"
  if [[ ! -s $dir/reasons ]]; then
    verdict="FAILED WITH NO REASON RECORDED (see $dir/prove.log)"
  elif [[ -n $expect ]]; then
    if grep -Eq -- "$expect" "$dir/reasons"; then
      verdict=killed
    else
      verdict="NOT KILLED AS EXPECTED ($expect)"
    fi
  else
    kinds=$(cut -d' ' -f2 "$dir/reasons" | sort -u | tr '\n' ' ')
    if grep -Eq '^[^ ]+ (unproved|assumed|dead|statement|ghost|unknown|model|frama-c|warning|prover|scheduled|machines) ' \
        "$dir/reasons"; then
      verdict=killed
    else
      verdict="CAUGHT BY THE LIST ALONE (${kinds% })"
    fi
  fi
  echo "$id $verdict: $name"
  # Each reason once, with the runs it came from; the differences from the
  # lists (goals and smoke tests renamed, added or gone) only counted.
  awk -v expect="$expect" '
    function runs_of(r,   parts) { return split(r, parts, " ") == 6 ? "all" : r }
    { run = $1; kind = $2; $1 = ""; sub(/^ /, ""); key = $0
      if (kind == "listed" || kind == "unlisted") {
        listing[run]++
        next
      }
      if (!(key in runs)) order[++n] = key
      runs[key] = runs[key] (runs[key] == "" ? "" : " ") run
      if (expect != "" && (run " " key) ~ expect) mark[key] = "*" }
    END {
      for (k = 1; k <= n; k++) {
        key = order[k]
        printf "    %s %s [%s]\n", (key in mark ? "*" : " "), key, runs_of(runs[key])
      }
      lr = ""; total = 0
      for (r in listing) { lr = lr (lr == "" ? "" : " ") r; total += listing[r] }
      if (total) printf "      and %d differences from the lists [%s]\n", total, runs_of(lr)
    }' "$dir/reasons"
}
export -f mutant
export work root

start=$SECONDS
xargs -P "$jobs" -I{} bash -c 'mutant {} >"$work/{}.result" 2>&1 || true' <"$list"
while read -r id; do
  cat "$work/$id.result"
done <"$list" >"$work/results"
cat "$work/results"
total=$(wc -l <"$list")
killed=$(grep -c '^m[0-9]* killed:' "$work/results" || true)
echo "mutants: $killed of $total killed as they must be ($((SECONDS - start)) s with $jobs at once)"
((killed == total))
