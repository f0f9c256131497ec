#!/bin/sh
# What runs this build's test programs:
#   sh target_runner.sh [EMULATOR...] -- PROGRAM [ARG...]
# EMULATOR runs the target's programs on the build machine: qemu-user, the
# target's own loader, valgrind, or nothing for a native build. Where
# NOISETAP_GUEST_LAUNCH names a command (.ci/real-kernel sets it to its
# launcher), PROGRAM goes to that instead, without EMULATOR: a guest of the
# target runs it on the target's own kernel. So one build serves both, and
# the choice is made when the program runs, not when it is built. Behind an
# EMULATOR, NOISETAP_EMULATED names it to the program, whose watchdogs then
# allow for the slower run (tests/child.h).
k=0
for a; do
  [ "$a" = -- ] && break
  k=$((k + 1))
done
if [ "$k" -eq $# ]; then
  echo "target_runner.sh: no -- before the program" >&2
  exit 125
fi
if [ -n "${NOISETAP_GUEST_LAUNCH:-}" ]; then
  shift $((k + 1))
  # shellcheck disable=SC2086 # a command of several words
  exec $NOISETAP_GUEST_LAUNCH "$@"
fi
if [ "$k" -gt 0 ]; then
  export NOISETAP_EMULATED="$1"
fi
# The emulator's words and the program's, without the --.
i=0 n=$#
while [ "$i" -lt "$n" ]; do
  a=$1
  shift
  [ "$i" -eq "$k" ] || set -- "$@" "$a"
  i=$((i + 1))
done
exec "$@"
