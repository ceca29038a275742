#!/usr/bin/env bash
# readme_example.sh BUILD_DIR README CXX FLAGS
# Installs BUILD_DIR into a scratch prefix, takes the two example files out of README (the code
# blocks after "<!-- example: NAME -->"), builds them with find_package against the prefix, makes
# PHONES.vrn with the installed utility and checks what the example prints.
set -euo pipefail
build=$1 readme=$2 cxx=$3 flags=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
for f in "$work/prefix/bin/vornadm" "$work/prefix/bin/vorndemo" "$work/prefix/bin/tagdemo" \
         "$work/prefix/include/vornstore/vorn/vorn.h" "$work/prefix/include/vornstore/ssort/sort.h" \
         "$work/prefix/include/vornstore/windows/windows.h"; do
  [ -e "$f" ] || { echo "not installed: $f"; exit 1; }
done

mkdir -p "$work/app" "$work/data"
for name in CMakeLists.txt main.cpp; do
  awk -v marker="<!-- example: $name -->" '
    $0 == marker { found = 1; next }
    found && /^```/ { if (inside) exit; inside = 1; next }
    inside { print }' "$readme" >"$work/app/$name"
  [ -s "$work/app/$name" ] || { echo "README has no example $name"; exit 1; }
done

cmake -S "$work/app" -B "$work/app/build" -DCMAKE_PREFIX_PATH="$work/prefix" \
      -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$work/app/build" >/dev/null

cd "$work/data"
printf '1PHONES\rPhone list\r12\r40\r50\ry\033\033' | "$work/prefix/bin/vornadm" >/dev/null
out=$("$work/app/build/phones")
expected="SMITH: 555-0142 (record "
case "$out" in
  "$expected"*) echo "$out" ;;
  *) echo "unexpected output: $out"; exit 1 ;;
esac
