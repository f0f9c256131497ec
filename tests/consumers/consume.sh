#!/usr/bin/env bash
# Builds and runs a host program against an installed noisetap tree, one way
# a user would: consume.sh WAY PREFIX WORKDIR
#   pkg-config    a C host compiled with pkg-config's flags
#   object        a C host that names the object on the link line
#   shared        a shared library linking the object, used by a program
#   find-package  a C++ CMake host using find_package(noisetap)
#   subdirectory  a C++ CMake host using add_subdirectory on the sources
#                 (PREFIX is then the source tree)
# Environment: CC, CXX, CMAKE, CMAKE_GENERATOR, NOISETAP_LIBDIR.
set -euo pipefail
way=$1 prefix=$2 work=$3
here=$(cd "$(dirname "$0")" && pwd)
cc=${CC:-cc} cmake=${CMAKE:-cmake} libdir=${NOISETAP_LIBDIR:-lib}

rm -rf "$work"
mkdir -p "$work"
cd "$work"
export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
cflags=(-std=c99 -Wall -Wextra -Werror -I"$here")

case $way in
pkg-config)
  # shellcheck disable=SC2046
  "$cc" "${cflags[@]}" $(pkg-config --cflags noisetap) "$here/host.c" \
    $(pkg-config --libs noisetap) -o host
  ./host
  ;;
object)
  "$cc" "${cflags[@]}" -I"$prefix/include" "$here/host.c" "$prefix/$libdir/noisetap.o" -o host
  ./host
  ;;
shared)
  # shellcheck disable=SC2046
  "$cc" "${cflags[@]}" -fPIC -shared $(pkg-config --cflags noisetap) "$here/fill_lib.c" \
    $(pkg-config --libs noisetap) -Wl,--no-undefined -o libfill.so
  "$cc" "${cflags[@]}" -pie -fPIE "$here/fill_lib_main.c" -L. -lfill -Wl,-rpath,"$PWD" -o host
  ./host
  ;;
find-package)
  "$cmake" -S "$here" -B build -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_CXX_COMPILER="${CXX:-c++}"
  "$cmake" --build build
  build/host
  ;;
subdirectory)
  "$cmake" -S "$here" -B build -DNOISETAP_SOURCE_DIR="$prefix" -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_CXX_COMPILER="${CXX:-c++}"
  "$cmake" --build build
  build/host
  # A subproject installs nothing of its own by default.
  "$cmake" --install build --prefix "$work/installed"
  extra=$(cd "$work/installed" && find . -type f ! -path ./bin/host)
  if [[ -n $extra ]]; then
    echo "the subproject installed: $extra" >&2
    exit 1
  fi
  ;;
*)
  echo "unknown way: $way" >&2
  exit 2
  ;;
esac
