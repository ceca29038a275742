#!/usr/bin/env bash
# The test command. See ./test.sh --help.
set -euo pipefail
cd "$(dirname "$0")"

usage() {
  cat <<'USAGE'
usage: ./test.sh [CTEST-ARGUMENT...]

With no arguments: installs the Debian packages that are missing, then builds and runs every
test in three builds, warnings as errors in each:
  build/test          Debug with AddressSanitizer and UndefinedBehaviorSanitizer
  build/test-release  Release (g++ at -O3), for the warnings and faults only optimisation shows
  build/tsan          the threads tests only, clang++ with ThreadSanitizer
  build/fuzz          the libFuzzer targets with clang++, a short fixed run over the corpus

With arguments: builds build/test only and passes the arguments to ctest there, e.g.
  ./test.sh -R Engine              the tests whose names match "Engine" (adm.Engine.*, ...)
  ./test.sh -R 'Resize\.' -V       one group, with its output
  ./test.sh --rerun-failed         what failed last time
  ./test.sh -N                     list the tests without running them

Builds and tests use every core (nproc).
USAGE
}
case "${1:-}" in
  -h|--help) usage; exit 0 ;;
esac

. tools/deps.sh
vorn_install_missing cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev \
  libncurses-dev tmux locales libcli11-dev nlohmann-json3-dev libsqlite3-dev sqlite3 scdoc \
  man-db pkgconf dpkg-dev file lintian bash-completion python3 python3-dev pybind11-dev \
  python3-pytest python3-hypothesis

jobs=$(nproc)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# build_and_test DIR CMAKE-ARGUMENTS... -- CTEST-ARGUMENTS...
build_and_test() {
  local dir=$1 configure=()
  shift
  while [ "$1" != "--" ]; do configure+=("$1"); shift; done
  shift
  cmake -S . -B "$dir" -G Ninja -DVORN_WERROR=ON "${configure[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure "$@"
}

# Every build for tests obeys DOSIO_FAULTS, which the program tests use to make calls fail.
debug=(-DCMAKE_BUILD_TYPE=Debug -DVORN_ASAN=ON -DVORN_UBSAN=ON -DVORN_FAULT_SWITCH=ON)
if [ $# -gt 0 ]; then
  build_and_test build/test "${debug[@]}" -- "$@"
  exit
fi

build_and_test build/test "${debug[@]}" --
build_and_test build/test-release -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++ \
  -DVORN_FAULT_SWITCH=ON --

# The threads tests under ThreadSanitizer: a small clang++ build of just those tests, run with
# the file mapping and without it.
cmake -S . -B build/tsan -G Ninja -DVORN_WERROR=ON -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_COMPILER=clang++ -DVORN_TSAN=ON -DVORN_FAULT_SWITCH=ON >/dev/null
cmake --build build/tsan -j "$jobs" --target vorn_threads_tests
for nomap in 0 1; do
  DOSIO_NOMAP=$nomap TSAN_OPTIONS=halt_on_error=1 build/tsan/tests/vorn/vorn_threads_tests
done

# The libFuzzer targets, built with clang++ in build/fuzz: a short fixed number of runs each
# over the committed corpus; any finding fails the test. A long run: fuzz/run.sh TARGET SECONDS.
fuzz/run.sh --test
