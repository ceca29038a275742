#!/usr/bin/env bash
# Builds the programs (Release), prepares the sample data directory and starts a program there:
#   ./run.sh            the maintenance utility vornadm
#   ./run.sh vorndemo   the course demonstration
#   ./run.sh tagdemo    the sort test
# The data lives in ./sample (not tracked); once made it is reused and never overwritten.
set -euo pipefail
cd "$(dirname "$0")"
top=$(pwd)
. tools/deps.sh

program=${1:-vornadm}
case "$program" in
  vornadm|vorndemo|tagdemo) ;;
  *) echo "usage: ./run.sh [vornadm|vorndemo|tagdemo]" >&2; exit 2 ;;
esac

vorn_install_missing cmake ninja-build g++ libncurses-dev nlohmann-json3-dev libsqlite3-dev
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORN_TESTS=OFF >/dev/null
cmake --build "$build" -j 2 >/dev/null

data=${VORN_SAMPLE_DIR:-$top/sample}
mkdir -p "$data"
tools/make_sample.sh "$build" "$data"

cd "$data"
exec "$top/$build/$program/$program"
