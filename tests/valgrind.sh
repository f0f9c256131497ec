#!/usr/bin/env bash
# Runs a program under memcheck, for use as the test emulator. The run fails
# on any memory error or leak, and on any descriptor still open at exit that
# the program opened itself (descriptors it inherited do not count).
set -u
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# The program starts with only standard input, output and error open: the
# runner's other descriptors (ctest keeps its open log as descriptor 3) are
# closed first, since valgrind 3.24 and later count an inherited descriptor
# still open at exit as an error.
(
  for fd in /proc/self/fd/*; do
    fd=${fd##*/}
    ((fd > 2)) && eval "exec $fd>&-"
  done
  exec valgrind --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect \
    --track-fds=yes --log-file="$log" "$@"
)
rc=$?
leaked=$(awk '/Open file descriptor/ { fd = $0; getline; if ($0 !~ /inherited from parent/) print fd }' "$log")
if ((rc != 0)) || [[ -n $leaked ]]; then
  cat "$log" >&2
  [[ -n $leaked ]] && printf 'descriptors left open:\n%s\n' "$leaked" >&2
  exit $((rc != 0 ? rc : 98))
fi
