#!/usr/bin/env bash
# readme_example.sh BUILD_DIR README CXX [FLAGS]
# Installs BUILD_DIR into a scratch prefix, takes the two example files out of README (the code
# blocks after "<!-- example: NAME -->") and builds them against the prefix twice, with
# find_package (the engine component alone, ncurses made unfindable) and with pkg-config; makes
# PHONES.vrn with the installed utility and checks what both builds print. Last, the README's
# uninstall (tools/uninstall.sh) must remove every file and directory the install made, and
# nothing that was there before.
set -euo pipefail
build=$1 readme=$2 cxx=$3 flags=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

mkdir -p "$prefix/share/doc/other"
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/vornadm bin/vorndemo bin/tagdemo include/vornstore/vorn/vorn.h include/vornstore/vorn/file.h \
         include/vornstore/ssort/sort.h include/vornstore/windows/windows.h; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done

mkdir -p "$work/app" "$work/data"
for name in CMakeLists.txt main.cpp; do
  awk -v marker="<!-- example: $name -->" '
    $0 == marker { found = 1; next }
    found && /^```/ { if (inside) exit; inside = 1; next }
    inside { print }' "$readme" >"$work/app/$name"
  [ -s "$work/app/$name" ] || { echo "README has no example $name"; exit 1; }
done

# The engine alone must not look for the console's ncurses.
cmake -S "$work/app" -B "$work/app/build" -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_DISABLE_FIND_PACKAGE_Curses=ON \
      -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$work/app/build" >/dev/null

pc_path=$(dirname "$(find "$prefix" -name vornstore-vorn-demo.pc)")
pc() { PKG_CONFIG_PATH=$pc_path pkg-config "$@" vornstore-vorn-demo; }
# shellcheck disable=SC2046 # the flags are words
"$cxx" -std=c++20 $flags -o "$work/app/phones-pc" "$work/app/main.cpp" $(pc --cflags --libs) \
       -Wl,-rpath,"$(pc --variable=libdir)"

cd "$work/data"
printf '1PHONES\rPhone list\r12\r40\r50\ry\033\033' | "$prefix/bin/vornadm" >/dev/null
for program in "$work/app/build/phones" "$work/app/phones-pc"; do
  if ldd "$program" | grep -q ncurses; then
    echo "$program needs ncurses:"; ldd "$program"; exit 1
  fi
  out=$("$program")
  case "$out" in
    "SMITH: 555-0142 (record "*) echo "$(basename "$program"): $out" ;;
    *) echo "$(basename "$program"): unexpected output: $out"; exit 1 ;;
  esac
done

"$(dirname "$readme")/tools/uninstall.sh" "$build"
left=$(cd "$prefix" && find . -mindepth 1)
[ "$left" = "$(printf './share\n./share/doc\n./share/doc/other')" ] || {
  echo "after the uninstall:"; echo "$left"; exit 1; }
