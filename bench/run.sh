#!/usr/bin/env bash
# Runs every benchmark side by side with its peer and prints one table of medians and ratios:
#   bench/run.sh [--reps N] [catalogue] [create] [resize] [sort] [export] [tool] [python]
# Installs what it needs when missing, builds Release with the benchmarks in build/bench and
# works in a scratch directory under it, which it removes at the end. The Python module's rows
# ("python") come from bench/python_bench.sh, on a build of their own, in a table after the rest.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/deps.sh
vorn_install_missing cmake ninja-build g++ libncurses-dev libgdbm-dev gdbmtool libtkrzw-dev \
  liblmdb-dev libkyotocabinet-dev libcli11-dev nlohmann-json3-dev libsqlite3-dev scdoc coreutils \
  sqlite3 strace

reps=() named=() python=no
while [ $# -gt 0 ]; do
  case $1 in
    --reps) reps=("$1" "$2"); shift ;;
    python) python=yes ;;
    *) named+=("$1") ;;
  esac
  shift
done
[ ${#named[@]} -gt 0 ] || [ $python = yes ] || python=all

if [ ${#named[@]} -gt 0 ] || [ $python = all ]; then
  build=build/bench
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORN_BENCH=ON -DBUILD_TESTING=OFF \
    >/dev/null
  cmake --build "$build" --target vorn_bench -j 2 >/dev/null
  "$build/bench/vorn_bench" --work "$build/bench-work" "${reps[@]}" "${named[@]}"
fi
if [ $python != no ]; then
  bench/python_bench.sh "${reps[@]}"
fi
