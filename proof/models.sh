#!/usr/bin/env bash
# Holds the models of proof/include to the C library that a compiler
# builds the module with: each macro they define must be the library's,
# with the same value, and each declaration must agree with the library's
# (the compiler sees both in one translation unit, where a function or a
# typedef declared twice with different types is an error). A model
# header that declares anything stands for the library's header of the
# same name; one that declares nothing (device.h, the ghost record) stands
# for none. Two things are not compared, each for its reason:
#   - the guards NOISETAP_PROOF_*_H, which no library defines;
#   - errno, which the models name as the plain variable libc_errno so that
#     the contracts can say who writes it; the module never reads or
#     writes it (its C names only open, read, close and sleep, which the
#     symbols tests check), so only that the library defines errno is.
# open is declared without the library's "..." for Frama-C; the check
# defines NOISETAP_MODELS_CHECK, under which fcntl.h gives it back.
#
# Prints one line for each fault, "model NAME: WHY", and exits 1 if any.
# Usage: proof/models.sh CC [OPTION...]
#   CC      the C compiler, as the build uses it
#   OPTION  its options that choose the library's declarations (the
#           module's -U options, as the build passes them)
set -euo pipefail
export LC_ALL=C
root=$(cd "$(dirname "$0")/.." && pwd)
if (($# < 1)); then
  echo "usage: proof/models.sh CC [OPTION...]" >&2
  exit 2
fi
cc=$1
shift
models=$root/proof/include
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The library's headers that the models stand for, each from the model of
# its name that declares something when read alone.
reals=()
for model in "$models"/*.h; do
  if [[ -n $("$cc" -E -P -nostdinc -DNOISETAP_MODELS_CHECK -I "$models" -x c "$model" |
    tr -d '[:space:]') ]]; then
    reals+=("$(basename "$model")")
  fi
done
includes=$(printf '#include <%s>\n' "${reals[@]}")
models_included=$(printf '#include "%s"\n' "$models"/*.h)

faults=0
fault() {
  echo "model $1"
  faults=1
}

# The macros of the models, less what the preprocessor defines by itself.
"$cc" -E -dM -undef -nostdinc -x c /dev/null | sort >"$work/builtin"
"$cc" -E -dM -undef -nostdinc -I "$models" -x c - <<<"$models_included" | sort |
  comm -23 - "$work/builtin" >"$work/macros"
while read -r define name value; do
  [[ $define == '#define' ]] || { fault "$name: not a #define line"; continue; }
  if [[ $name == *'('* ]]; then
    fault "$name: a macro with arguments, which this check cannot compare"
    continue
  fi
  if [[ $name =~ ^NOISETAP_PROOF_[A-Z]+_H$ && -z $value ]]; then
    continue
  fi
  if [[ $name == errno ]]; then
    check="#ifndef errno
#error the C library defines no errno
#endif"
    why="the C library's headers define no errno"
  else
    why="${value:-(empty)} in proof/include, which the C library's headers do not define so"
    check="#ifndef $name
#error the C library defines no $name
#endif
_Static_assert(($value) == ($name), \"$name\");"
  fi
  if ! printf '%s\n%s\n' "$includes" "$check" |
      "$cc" "$@" -std=c11 -fsyntax-only -x c - >"$work/macro.log" 2>&1; then
    sed 's/^/  /' "$work/macro.log" >&2
    fault "$name: $why"
  fi
done <"$work/macros"

# The declarations of the models after the library's own.
"$cc" -E -P -nostdinc -DNOISETAP_MODELS_CHECK -I "$models" -x c - <<<"$models_included" \
  >"$work/declarations"
if ! { printf '%s\n' "$includes"; cat "$work/declarations"; } |
    "$cc" "$@" -std=c11 -fsyntax-only -x c - >"$work/declarations.log" 2>&1; then
  sed 's/^/  /' "$work/declarations.log" >&2
  fault "declarations: proof/include declares what the C library's headers declare otherwise"
fi
exit "$faults"
