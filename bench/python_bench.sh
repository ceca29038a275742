#!/usr/bin/env bash
# The vornstore module's benchmark (bench/python_bench.py) on a Release build of its own:
#   bench/python_bench.sh [--reps N]
# Installs what it needs when missing, builds build/bench-python and works in a scratch
# directory under it, which it removes at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/deps.sh
vorn_install_missing cmake ninja-build g++ libncurses-dev libcli11-dev nlohmann-json3-dev \
  libsqlite3-dev scdoc python3 python3-dev pybind11-dev python3-gdbm

build=build/bench-python
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target vornstore vorn -j 2 >/dev/null
python=$(sed -n 's/^Python3_EXECUTABLE:[A-Z]*=//p' "$build/CMakeCache.txt")
work=$build/bench-work
trap 'rm -rf "$work"' EXIT
PYTHONPATH=$build/python "$python" bench/python_bench.py "$PWD/$build/vorntool/vorn" "$work" "$@"
