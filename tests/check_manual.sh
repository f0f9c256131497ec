#!/usr/bin/env bash
# Checks of the manual pages, one per call (exit 77: a tool is missing):
#   check_manual.sh lint PAGE...            mandoc and man report nothing
#   check_manual.sh synopsis PAGE HEADER    each SYNOPSIS prototype is the header's
#   check_manual.sh version PAGE HEADER     .Os names noisetap and the header's
#                                           NOISETAP_VERSION_STRING
#   check_manual.sh pages OBJECT MANDIR     each function the object exports has
#                                           a page under MANDIR that man shows
#   check_manual.sh example PAGE WORKDIR    the EXAMPLES code compiles and runs
#   check_manual.sh manpath README PREFIX WORKDIR
#                                           the README's "export MANPATH=" line,
#                                           with PREFIX as $HOME/.local, lets man
#                                           find the page, which it does not without
# Environment: READELF, CC, CFLAGS (e.g. -I for noisetap.h), OBJECT, EMULATOR.
# The tools whose output is read run in the C locale (LC_ALL=C, which
# overrides LANGUAGE as well).
set -euo pipefail

need() {
  command -v "$1" >/dev/null || { echo "$1 is not installed"; exit 77; }
}

case $1 in
lint)
  need mandoc
  need man
  shift
  for page; do
    out=$(mandoc -Tlint -W warning "$page" 2>&1) || true
    out+=${out:+$'\n'}$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || true
    if [[ -n $out ]]; then
      printf '%s:\n%s\n' "$page" "$out" >&2
      exit 1
    fi
  done
  ;;
synopsis)
  page=$2 header=$3
  # .Ft TYPE then .Fn NAME "ARG" ... becomes "TYPE NAME(ARG, ...);".
  mapfile -t protos < <(awk '
    /^\.Sh / { in_synopsis = ($2 == "SYNOPSIS") }
    in_synopsis && /^\.Ft / { type = substr($0, 5) }
    in_synopsis && /^\.Fn / {
      line = substr($0, 5); name = line; sub(/ .*/, "", name)
      args = substr(line, length(name) + 2)
      gsub(/^"|"$/, "", args); gsub(/" "/, ", ", args)
      print type " " name "(" args ");"
    }' "$page")
  ((${#protos[@]})) || { echo "$page: no prototypes in SYNOPSIS" >&2; exit 1; }
  declarations=$(tr -s ' \n\t' ' ' <"$header")
  for p in "${protos[@]}"; do
    if [[ $declarations != *"$p"* ]]; then
      echo "$page: \"$p\" is not declared so in $header" >&2
      exit 1
    fi
    echo "matches the header: $p"
  done
  ;;
version)
  page=$2 header=$3
  version=$(sed -n 's/^#define NOISETAP_VERSION_STRING "\(.*\)"$/\1/p' "$header")
  [[ -n $version ]] || { echo "$header defines no NOISETAP_VERSION_STRING" >&2; exit 1; }
  os=$(grep '^\.Os' "$page") || true
  if [[ $os != ".Os noisetap $version" ]]; then
    echo "$page: \"$os\", not \".Os noisetap $version\" as in $header" >&2
    exit 1
  fi
  echo "the footer names noisetap $version"
  ;;
pages)
  need man
  object=$2 mandir=$3
  # Global symbols it defines with default visibility (Num: Value Size Type
  # Bind Vis Ndx Name, with "[<localentry>: N]" before Ndx on PowerPC64).
  mapfile -t exported < <(LC_ALL=C "${READELF:-readelf}" -W -s "$object" |
    awk 'NF >= 8 && ($5 == "GLOBAL" || $5 == "WEAK") && $6 == "DEFAULT" && $(NF - 1) != "UND" { print $NF }')
  ((${#exported[@]})) || { echo "$object exports nothing" >&2; exit 1; }
  for f in "${exported[@]}"; do
    page=$mandir/man3/$f.3
    if [[ ! -e $page ]]; then
      echo "$f has no page: $page" >&2
      exit 1
    fi
    # The page found by name must be the one that documents f.
    text=$(LC_ALL=C MANWIDTH=80 man -M "$mandir" 3 "$f" 2>&1) || { echo "$text" >&2; exit 1; }
    if ! grep -q "^ *$f()" <<<"$text"; then
      echo "man -M $mandir 3 $f does not show $f():" >&2
      echo "$text" >&2
      exit 1
    fi
    echo "$f: $page"
  done
  ;;
example)
  page=$2 work=$3
  mkdir -p "$work"
  awk '
    /^\.Sh / { in_examples = ($2 == "EXAMPLES") }
    in_examples && /^\.Bd -literal/ { code = 1; next }
    in_examples && /^\.Ed/ { code = 0 }
    code { gsub(/\\e/, "\\"); gsub(/\\-/, "-"); print }' "$page" >"$work/example.c"
  [[ -s $work/example.c ]] || { echo "$page has no example code" >&2; exit 1; }
  read -ra cflags <<<"${CFLAGS:-}"
  read -ra emulator <<<"${EMULATOR:-}"
  "${CC:-cc}" -std=c99 -Wall -Wextra -Werror "${cflags[@]}" "$work/example.c" "$OBJECT" \
    -o "$work/example"
  out=$("${emulator[@]}" "$work/example")
  if [[ ! $out =~ ^[0-9a-f]{64}$ ]]; then
    echo "the example printed \"$out\", not a 32-byte key in hexadecimal" >&2
    exit 1
  fi
  echo "the example ran: $out"
  ;;
manpath)
  need man
  readme=$2 prefix=$3 work=$4
  mapfile -t lines < <(grep -E '^export MANPATH=' "$readme")
  ((${#lines[@]} == 1)) || { echo "$readme has ${#lines[@]} \"export MANPATH=\" lines, not one" >&2; exit 1; }
  rm -rf "$work"
  mkdir -p "$work/home"
  ln -s "$(realpath "$prefix")" "$work/home/.local"
  page=$work/home/.local/share/man/man3/randombytes.3
  [[ -e $page ]] || { echo "no page under $prefix" >&2; exit 1; }
  # The page man finds for randombytes(3), if any, as a real path.
  found() { f=$(man -w 3 randombytes 2>/dev/null) && realpath "$f"; }
  # What the README says of the install alone: man does not find the page.
  if [[ $(unset MANPATH; HOME=$work/home found) == "$(realpath "$page")" ]]; then
    echo "man finds the page without MANPATH: the README's line is not needed" >&2
    exit 1
  fi
  export HOME=$work/home
  unset MANPATH
  # The README's other way: the file named.
  text=$(MANWIDTH=80 man -l "$HOME/.local/share/man/man3/randombytes.3" 2>&1)
  grep -q '^ *randombytes()' <<<"$text" || { echo "man -l does not show randombytes():" >&2; echo "$text" >&2; exit 1; }
  echo "${lines[0]}"
  eval "${lines[0]}"
  if [[ $(found) != "$(realpath "$page")" ]]; then
    echo "with MANPATH=$MANPATH, man finds \"$(man -w 3 randombytes 2>&1)\", not $page" >&2
    exit 1
  fi
  text=$(MANWIDTH=80 man 3 randombytes 2>&1)
  grep -q '^ *randombytes()' <<<"$text" || { echo "man does not show randombytes():" >&2; echo "$text" >&2; exit 1; }
  # The trailing colon keeps the system's directories in the search.
  if [[ :$(manpath 2>/dev/null): != *:/usr/share/man:* ]]; then
    echo "with MANPATH=$MANPATH, man searches $(manpath 2>/dev/null): not the system's pages" >&2
    exit 1
  fi
  echo "man 3 randombytes shows $page"
  ;;
*)
  echo "unknown check: $1" >&2
  exit 2
  ;;
esac
