#!/usr/bin/env bash
# check.sh CASE: runs .ci/skip-audit on the fixtures of CASE's row of
# cases.tsv, judged by the fixtures' own table of skips (skips.tsv here,
# which keeps rows the project no longer needs, so that every kind of row
# stays tried); fails unless it exits with the row's status and prints a line
# matching each of the row's patterns.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
row=$(awk -F '\t' -v name="$1" '$1 == name' "$here/cases.tsv")
[[ -n $row ]] || { echo "no case $1 in $here/cases.tsv"; exit 1; }
IFS=$'\t' read -r -a field <<<"$row"
paths=()
for dir in ${field[2]//,/ }; do paths+=("$here/$dir"); done
status=0
out=$("$here/../../.ci/skip-audit" --table "$here/skips.tsv" "${paths[@]}" 2>&1) || status=$?
echo "$out"
failed=0
((status == field[1])) || { echo "check: exit status $status, expected ${field[1]}"; failed=1; }
for pattern in "${field[@]:3}"; do
  grep -qE -e "$pattern" <<<"$out" || { echo "check: no line matches $pattern"; failed=1; }
done
exit "$failed"
