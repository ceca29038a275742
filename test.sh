#!/usr/bin/env bash
# Builds the Debug build with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
. tools/deps.sh
vorn_install_missing cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev \
  libncurses-dev tmux locales nlohmann-json3-dev libsqlite3-dev sqlite3

build=build/test
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVORN_ASAN=ON -DVORN_UBSAN=ON >/dev/null
cmake --build "$build" -j 2
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" -j 2 --output-on-failure

# The libFuzzer targets, built with clang++ in build/fuzz: a short fixed number of runs each
# over the committed corpus; any finding fails the test. A long run: fuzz/run.sh TARGET SECONDS.
fuzz/run.sh --test
