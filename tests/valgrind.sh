#!/usr/bin/env bash
# Runs a program under memcheck, for use as the test emulator. The run fails
# on any memory error or leak, and on any descriptor still open at exit that
# the program opened itself (descriptors it inherited do not count).
set -u
log=$(mktemp)
trap 'rm -f "$log"' EXIT
valgrind --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect \
  --track-fds=yes --log-file="$log" "$@"
rc=$?
leaked=$(awk '/Open file descriptor/ { fd = $0; getline; if ($0 !~ /inherited from parent/) print fd }' "$log")
if ((rc != 0)) || [[ -n $leaked ]]; then
  cat "$log" >&2
  [[ -n $leaked ]] && printf 'descriptors left open:\n%s\n' "$leaked" >&2
  exit $((rc != 0 ? rc : 98))
fi
