#!/usr/bin/env bash
# Checks that the proof notices faults: proves mutants of
# randombytes/noisetap.cpp, each in a copy of proof/ and the source of its
# own, and fails if prove.sh passes any of them. The mutants are faults in
# the code, then the source with one annotation clause deleted. Prints one
# line per mutant with what killed it: goals listed but not proved (-),
# goals new to the list (+), unexpected warnings, Frama-C refusing input.
# Usage: proof/mutants.sh [--require] [work-dir] [jobs]
#   work-dir   where the copies and logs go (build/mutants)
#   jobs       mutants proved at once (2)
set -euo pipefail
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

# The unchanged source must prove; prove.sh also checks the tools (77).
rc=0
"$root/proof/prove.sh" $require "$work/original" >"$work/original.log" 2>&1 || rc=$?
if ((rc != 0)); then
  cat "$work/original.log"
  ((rc == 77)) && exit 77
  echo "mutants: the unchanged source does not prove" >&2
  exit 1
fi

# name|text in noisetap.cpp|its replacement[|text|replacement]; \n is a
# newline. Each text must be found.
faults=(
  'chunk read into the start (x0 kept)|  int i;|  int i;\n  unsigned char *x0 = x;|read(fd, x,|read(fd, x0,'
  'i <= 1 for i < 1|if (i < 1) {|if (i <= 1) {'
  'endless loop after the fill|  // Every byte asked for|  for (;;)\n    ;\n  // Every byte asked for'
  'no sleep(1) after a failed read|      sleep(1);\n      continue;|      continue;'
  'sleep(2) after a failed read|      sleep(1);\n      continue;|      sleep(2);\n      continue;'
  'no sleep(1) after a failed open|    if (fd == -1)\n      sleep(1);\n|'
  'randombytes_close ignores close result|    if (close(fd) == 0)\n      rc = 0;|    close(fd);\n    rc = 0;'
  'randombytes_close never calls close|    if (close(fd) == 0)\n      rc = 0;|    rc = 0;'
  'randombytes_close calls close without a descriptor|  if (fd != -1) {|  {'
  'randombytes_close keeps fd on failure|      rc = 0;\n|      rc = 0;\n    else\n      return rc;\n'
  'open with flags 2|open("/dev/urandom", O_RDONLY)|open("/dev/urandom", 2)'
  'path /dev/random|"/dev/urandom"|"/dev/random"'
  'x += 1|    x += i;|    x += 1;'
  '32-bit length compare|if (xlen < 1048576)|if ((unsigned)xlen < 1048576)'
  'read into x - 1|read(fd, x,|read(fd, x - 1,'
  'cap of 1048577|      i = 1048576;|      i = 1048577;'
  'a statement contract, which WP skips|    x += i;|    /*@ requires 1 <= i; */\n    x += i;'
)

list=$work/list
n=0
for spec in "${faults[@]}"; do
  n=$((n + 1))
  SPEC=$spec perl -0e '
    my @f = map { s/\\n/\n/gr } split /\|/, $ENV{SPEC}, -1;
    local $/; my $s = <STDIN>;
    for (my $k = 1; $k < @f; $k += 2) {
      $s =~ s/\Q$f[$k]\E/$f[$k + 1]/ or die "mutant $f[0]: no \"$f[$k]\"\n";
    }
    print $s;' <"$root/randombytes/noisetap.cpp" >"$work/m$n.cpp"
  echo "${spec%%|*}" >"$work/m$n.name"
  echo "m$n" >>"$list"
done

# The deletions: each clause of each annotation, up to the next clause or
# the end of the comment, which is kept.
python3 - "$root/randombytes/noisetap.cpp" "$work" "$n" <<'PY'
import re, sys
src, work, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
lines = open(src).read().split('\n')
clause = re.compile(r'^\s*(/\*@|//@)?\s*(requires|assigns|ensures|assumes|behavior|'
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
        with open('%s/m%d.name' % (work, n), 'w') as f:
            f.write('delete line %d: %s\n' % (k + 1, lines[k].strip()[:48]))
        with open('%s/m%d.cpp' % (work, n), 'w') as f:
            f.write('\n'.join(lines[:k] + kept + lines[end:]))
        out.write('m%d\n' % n)
PY

# One mutant: a copy of the tree with the change, proved.
mutant() {
  local id=$1 dir=$work/$1 name why
  name=$(cat "$work/$id.name")
  mkdir -p "$dir/randombytes"
  cp -r "$root/proof" "$dir/"
  cp "$root/randombytes/noisetap.h" "$dir/randombytes/"
  cp "$work/$id.cpp" "$dir/randombytes/noisetap.cpp"
  if cmp -s "$root/randombytes/noisetap.cpp" "$dir/randombytes/noisetap.cpp"; then
    echo "$id unchanged: $name"
  elif "$dir/proof/prove.sh" "$dir/build" >"$dir/prove.log" 2>&1; then
    echo "$id SURVIVED: $name"
  else
    why=$(grep -hE '^[-+]typed_|^proof \([a-z_.0-9]+\): (frama-c failed|warnings)' "$dir"/build/*.out |
      sed -E 's/^([-+])typed_cast_/\1/; s/^proof \(([a-z_.0-9]+)\): /\1 /; s/,.*//' |
      sort -u | tr '\n' ' ')
    echo "$id killed: $name: $why"
  fi
}
export -f mutant
export work root

xargs -P "$jobs" -I{} bash -c 'mutant {}' <"$list" | sort -V >"$work/results"
cat "$work/results"
total=$(wc -l <"$list")
killed=$(grep -c '^m[0-9]* killed' "$work/results" || true)
echo "mutants: $killed of $total killed"
((killed == total))
