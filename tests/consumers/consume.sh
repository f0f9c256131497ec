#!/usr/bin/env bash
# Builds and runs a host program that takes noisetap in one of the ways a
# user would: consume.sh WAY LANG PREFIX WORKDIR [GENERATOR], LANG being c
# or c++. GENERATOR is the build tool of a CMake host: make (Unix Makefiles),
# ninja, or multi (Ninja Multi-Config, building and running Debug and
# Release); without it, or with "-", CMake's default.
# PREFIX is an installed tree, or "system" for the copy installed where the
# tools look by default; any other copy is kept out of sight.
#   pkg-config    compiled with pkg-config's flags
#   object        names the installed object on the link line
#   archive       links the installed libnoisetap.a with -L and -lnoisetap
#   shared        a shared library linking the object, used by a program
#   cet           (x86) built with -fcf-protection=full and linked with
#                 -z cet-report=error: the host keeps IBT and SHSTK
#   static-glibc  linked statically with the C library
#   static-musl   linked statically with musl (musl-gcc)
#   make-pkg-config, make-static, make-archive
#                 a plain Makefile host (host.mk) with pkg-config's flags,
#                 pkg-config --static's, or -L and -lnoisetap
#   autotools     a configure.ac host using PKG_CHECK_MODULES, with a
#                 libtool shared library that links the module
#   meson-pkg-config, meson-cmake, meson-subproject, meson-copy
#                 a Meson host using dependency('noisetap') through
#                 pkg-config, the installed CMake package, or a copy of the
#                 sources under subprojects/ (PREFIX: the sources); or one
#                 that compiles a copy of the module's two files
#   copy          a CMake host that compiles the module's two files itself
#                 (PREFIX: the sources)
#   find-package  a CMake host using find_package(noisetap)
#   subdirectory  a CMake host using add_subdirectory (PREFIX: the sources)
#   fetch-git     a CMake host using FetchContent from a git repository made
#                 of the sources as they are now (PREFIX: the sources)
#   fetch-local   a CMake host using FetchContent fully disconnected, with
#                 FETCHCONTENT_SOURCE_DIR_NOISETAP (PREFIX: the sources)
#   fetch-source-dir  a CMake host using FetchContent_Declare(... SOURCE_DIR),
#                 as on a local clone (PREFIX: the sources)
# readelf, whose output is read, runs in the C locale (LC_ALL=C, which
# overrides LANGUAGE too); everything else in the user's.
# Environment: CC, CXX, CMAKE, READELF, NOISETAP_LIBDIR,
# and for another target CMAKE_TOOLCHAIN_FILE and EMULATOR (the command
# that runs the target's programs, e.g. "qemu-aarch64 -L /usr/aarch64-linux-gnu").
set -euo pipefail
way=$1 lang=$2 prefix=$3 work=$4 generator=${5:--}
here=$(cd "$(dirname "$0")" && pwd)
cmake=${CMAKE:-cmake} libdir=${NOISETAP_LIBDIR:-lib}
read -ra emulator <<<"${EMULATOR:-}"

case $lang in
c) compiler=${CC:-cc} host_src=$here/host.c flags=(-std=c99) cmake_lang=C ;;
c++) compiler=${CXX:-c++} host_src=$here/host.cpp flags=(-std=c++17) cmake_lang=CXX ;;
*) echo "unknown language: $lang" >&2; exit 2 ;;
esac
flags+=(-Wall -Wextra -Werror -I"$here")

rm -rf "$work"
mkdir -p "$work"
cd "$work"
find_args=()
if [[ $prefix != system ]]; then
  export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
  export PKG_CONFIG_LIBDIR="$PKG_CONFIG_PATH"
  find_args=(-DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF)
  # A cross toolchain looks for packages only in the target's root; the tree
  # is outside it.
  [[ -n ${CMAKE_TOOLCHAIN_FILE:-} ]] && find_args+=(-DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=BOTH)
fi

run_host() {
  "${emulator[@]}" "$1"
  if [[ $way == *static* ]] && LC_ALL=C "${READELF:-readelf}" -l "$1" | grep -q INTERP; then
    echo "$1 is not statically linked" >&2
    exit 1
  fi
  # The object needs no C++ runtime: a C host must link without one.
  if [[ $lang == c ]] && LC_ALL=C "${READELF:-readelf}" -d "$1" | grep -q 'NEEDED.*libstdc++'; then
    echo "$1 needs libstdc++" >&2
    exit 1
  fi
}

# The configurations a CMake host builds: one, unnamed, for a single-config
# generator.
configs=("") generator_args=()
case $generator in
make) generator_args=(-G "Unix Makefiles") ;;
ninja) generator_args=(-G Ninja) ;;
multi) generator_args=(-G "Ninja Multi-Config") configs=(Debug Release) ;;
-) ;;
*) echo "unknown generator: $generator" >&2; exit 2 ;;
esac

cmake_host() {
  local toolchain=() config
  [[ -n ${CMAKE_TOOLCHAIN_FILE:-} ]] && toolchain=(-DCMAKE_TOOLCHAIN_FILE="$CMAKE_TOOLCHAIN_FILE")
  "$cmake" -S "$here" -B build "${generator_args[@]}" --no-warn-unused-cli "${toolchain[@]}" \
    -DHOST_LANGUAGE="$cmake_lang" -DCMAKE_C_COMPILER="${CC:-cc}" -DCMAKE_CXX_COMPILER="${CXX:-c++}" "$@"
  for config in "${configs[@]}"; do
    "$cmake" --build build ${config:+--config "$config"}
    run_host "build/${config:+$config/}host"
  done
}

# A host that takes the sources installs nothing of noisetap by default.
installs_only_host() {
  "$cmake" --install build --prefix "$work/installed" ${configs[0]:+--config "${configs[0]}"}
  local extra
  extra=$(cd "$work/installed" && find . -type f ! -path ./bin/host)
  if [[ -n $extra ]]; then
    echo "the subproject installed: $extra" >&2
    exit 1
  fi
}

# The working tree, not the last commit, less VCS data and build trees
# (build/ as a whole: the scripts of .ci/ keep large trees there that are no
# CMake build, such as a Debian release's chroot).
copy_sources() {
  tar -C "$prefix" --exclude-vcs --exclude=./build --exclude-tag-all=CMakeCache.txt -cf - . |
    tar -C "$1" -xf -
}

case $way in
pkg-config)
  # shellcheck disable=SC2046
  "$compiler" "${flags[@]}" -DEXPECTED_VERSION="\"$(pkg-config --modversion noisetap)\"" \
    $(pkg-config --cflags noisetap) "$host_src" $(pkg-config --libs noisetap) -o host
  run_host ./host
  ;;
object)
  "$compiler" "${flags[@]}" -I"$prefix/include" "$host_src" "$prefix/$libdir/noisetap.o" -o host
  run_host ./host
  ;;
archive)
  "$compiler" "${flags[@]}" -I"$prefix/include" "$host_src" -L"$prefix/$libdir" -lnoisetap -o host
  run_host ./host
  ;;
shared)
  # shellcheck disable=SC2046
  "$compiler" "${flags[@]}" -fPIC -shared $(pkg-config --cflags noisetap) "$here/fill_lib.c" \
    $(pkg-config --libs noisetap) -Wl,--no-undefined -o libfill.so
  "$compiler" "${flags[@]}" -pie -fPIE "$here/fill_lib_main.c" -L. -lfill -Wl,-rpath,"$PWD" -o host
  run_host ./host
  ;;
cet)
  # Every input must carry the IBT and SHSTK properties. The host and the
  # object are first linked into one relocatable object, which shows the
  # object's part whatever the C library's start files carry; then into a
  # program, where those start files have the properties too.
  "$compiler" "${flags[@]}" -fcf-protection=full -I"$prefix/include" -c "$host_src" -o host.o
  "$compiler" -r -nostdlib host.o "$prefix/$libdir/noisetap.o" -Wl,-z,cet-report=error -o merged.o
  LC_ALL=C "${READELF:-readelf}" -n merged.o | grep -q 'x86 feature: IBT, SHSTK' ||
    { echo "linking noisetap.o took IBT and SHSTK away" >&2; exit 1; }
  echo 'int main(void) { return 0; }' >probe.c
  if ! "$compiler" -fcf-protection=full probe.c -Wl,-z,cet-report=error -o probe 2>probe.log; then
    echo "the object keeps IBT and SHSTK; no whole program is linked, as this C library's"
    echo "start files lack the properties:"
    head -3 probe.log
    exit 0
  fi
  "$compiler" -fcf-protection=full host.o "$prefix/$libdir/noisetap.o" -Wl,-z,cet-report=error -o host
  run_host ./host
  ;;
static-glibc)
  "$compiler" "${flags[@]}" -static -I"$prefix/include" "$host_src" "$prefix/$libdir/noisetap.o" -o host
  run_host ./host
  ;;
static-musl)
  command -v musl-gcc >/dev/null || { echo "musl-gcc is not installed"; exit 77; }
  musl-gcc "${flags[@]}" -static -I"$prefix/include" "$host_src" "$prefix/$libdir/noisetap.o" -o host
  run_host ./host
  ;;
make-*)
  make -f "$here/host.mk" SRCDIR="$here" LINK="${way#make-}" PREFIX="$prefix" LIBDIR="$libdir" \
    CC="$compiler" CXX="$compiler" "host-$lang"
  run_host "./host-$lang"
  ;;
autotools)
  for tool in autoreconf automake libtoolize; do
    command -v $tool >/dev/null || { echo "$tool is not installed (autoconf, automake, libtool)"; exit 77; }
  done
  cp "$here"/autotools/* "$here"/host.c "$here"/host.cpp "$here"/host_check.h \
    "$here"/fill_lib.c "$here"/fill_lib_main.c .
  autoreconf -i >autoreconf.log 2>&1 || { cat autoreconf.log; exit 1; }
  ./configure -q --host="$("${CC:-cc}" -dumpmachine)" --prefix="$work/installed" \
    HOST_LANGUAGE="$lang" CC="${CC:-cc}" CXX="${CXX:-c++}"
  make -s install
  run_host "$work/installed/bin/host_${lang//+/x}"
  lang=c run_host "$work/installed/bin/fill_lib_main"
  ;;
meson-*)
  command -v meson >/dev/null || { echo "meson is not installed"; exit 77; }
  if [[ -n ${CMAKE_TOOLCHAIN_FILE:-} ]]; then
    echo "a Meson host for another target needs a Meson cross file: not tried"
    exit 77
  fi
  mkdir src
  cp "$here"/meson/* "$here"/host.c "$here"/host.cpp "$here"/host_check.h src
  if [[ $way == meson-subproject ]]; then
    mkdir -p src/subprojects/noisetap
    copy_sources src/subprojects/noisetap
  elif [[ $way == meson-copy ]]; then
    cp -r "$prefix/randombytes" src/noisetap
  fi
  CC="${CC:-cc}" CXX="${CXX:-c++}" CMAKE_PREFIX_PATH="$prefix" meson setup build src \
    -Dhost_language="${lang/c++/cpp}" -Dnoisetap_way="${way#meson-}"
  meson compile -C build
  run_host build/host
  ;;
find-package)
  cmake_host -DNOISETAP_WAY=find-package "${find_args[@]}"
  ;;
subdirectory)
  cmake_host -DNOISETAP_WAY=subdirectory -DNOISETAP_SOURCE_DIR="$prefix"
  installs_only_host
  ;;
fetch-git)
  if ! command -v git >/dev/null; then
    echo "git is not installed: nothing to fetch with"
    exit 77
  fi
  mkdir repo
  copy_sources repo
  git -C repo init -q -b main
  git -C repo add -A
  git -C repo -c user.name=noisetap -c user.email=noisetap@localhost commit -qm snapshot
  cmake_host -DNOISETAP_WAY=fetch -DNOISETAP_GIT_REPOSITORY="file://$work/repo"
  installs_only_host
  ;;
copy)
  cmake_host -DNOISETAP_WAY=copy -DNOISETAP_SOURCE_DIR="$prefix"
  ;;
fetch-local)
  # The repository named does not exist: a fully disconnected build must
  # not try it, and takes the given source directory instead.
  cmake_host -DNOISETAP_WAY=fetch -DNOISETAP_GIT_REPOSITORY="file://$work/no-such-repository" \
    -DFETCHCONTENT_FULLY_DISCONNECTED=ON -DFETCHCONTENT_SOURCE_DIR_NOISETAP="$prefix"
  installs_only_host
  ;;
fetch-source-dir)
  cmake_host -DNOISETAP_WAY=fetch-source-dir -DNOISETAP_SOURCE_DIR="$prefix"
  installs_only_host
  ;;
*)
  echo "unknown way: $way" >&2
  exit 2
  ;;
esac
