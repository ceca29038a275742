#!/usr/bin/env bash
# Runs every benchmark side by side with its peer and prints one table of medians and ratios:
#   bench/run.sh [--reps N] [catalogue] [create] [resize] [sort] [export] [tool]
# Installs what it needs when missing, builds Release with the benchmarks in build/bench and
# works in a scratch directory under it, which it removes at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/deps.sh
vorn_install_missing cmake ninja-build g++ libncurses-dev libgdbm-dev gdbmtool libtkrzw-dev \
  liblmdb-dev libkyotocabinet-dev libcli11-dev nlohmann-json3-dev libsqlite3-dev scdoc coreutils \
  sqlite3 strace

build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORN_BENCH=ON -DBUILD_TESTING=OFF \
  >/dev/null
cmake --build "$build" --target vorn_bench -j 2 >/dev/null
exec "$build/bench/vorn_bench" --work "$build/bench-work" "$@"
