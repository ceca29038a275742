#!/usr/bin/env bash
# Starts a program on the sample data. See ./run.sh --help.
set -euo pipefail
cd "$(dirname "$0")"
top=$(pwd)

usage() {
  cat <<'USAGE'
usage: ./run.sh [vornadm|vorndemo|tagdemo]

Installs the Debian packages that are missing, builds the programs (Release, in build/release),
makes the sample data directory ./sample the first time (VORN_SAMPLE_DIR names another) and
starts a program there:
  ./run.sh            the maintenance utility vornadm
  ./run.sh vorndemo   the course demonstration
  ./run.sh tagdemo    the sort test
Once made, the sample data is reused and never overwritten.
USAGE
}

program=${1:-vornadm}
case "$program" in
  -h|--help) usage; exit 0 ;;
  vornadm|vorndemo|tagdemo) [ $# -le 1 ] || { usage >&2; exit 2; } ;;
  *) usage >&2; exit 2 ;;
esac

. tools/deps.sh
vorn_install_missing cmake ninja-build g++ libncurses-dev libcli11-dev nlohmann-json3-dev libsqlite3-dev \
  scdoc
build=build/release
# A build directory keeps the generator it was made with (the README's plain CMake build may
# have made this one without Ninja).
generator=Ninja
if [ -f "$build/CMakeCache.txt" ]; then
  generator=$(sed -n 's/^CMAKE_GENERATOR:INTERNAL=//p' "$build/CMakeCache.txt")
fi
cmake -S . -B "$build" -G "$generator" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

data=${VORN_SAMPLE_DIR:-$top/sample}
mkdir -p "$data"
tools/make_sample.sh "$build" "$data"

cd "$data"
exec "$top/$build/$program/$program"
