#!/bin/sh
# check_build_paths.sh OBJECT DIR...: fails when OBJECT, built with debug
# information, names any DIR. The debug information keeps the paths of the
# compilation unless the build maps them away.
set -eu
object=$1
shift
# In the C locale: readelf's output is read (LC_ALL=C overrides LANGUAGE too).
if ! LC_ALL=C "${READELF:-readelf}" -S "$object" | grep -q '\.debug_info'; then
  echo "$object has no debug information: no paths to check"
  exit 77
fi
for dir; do
  if grep -qF "$dir" "$object"; then
    echo "$object names $dir" >&2
    exit 1
  fi
done
echo "$object has debug information and names none of: $*"
