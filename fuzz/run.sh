#!/usr/bin/env bash
# Builds the libFuzzer targets with clang++ in build/fuzz and runs them.
#   fuzz/run.sh TARGET SECONDS   one long run of TARGET (engine-adm, engine-demo, enter, sort,
#                                dump, layout, csv, jsonl, tool);
#                                what it learns is kept in build/fuzz/corpus/TARGET for the next
#   fuzz/run.sh --test           every target for a short fixed number of runs over the
#                                committed corpus (part of test.sh); fails on any finding
# A finding (crash, sanitizer report, failed check, timeout, leak) is written to
# build/fuzz/findings/; minimise it with `TARGET_BINARY -minimize_crash=1 -runs=10000
# -exact_artifact_path=build/fuzz/findings/min FILE` and keep it as
# fuzz/corpus/<corpus>/regress-<what>.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
build=$top/build/fuzz

usage() {
  echo "usage: fuzz/run.sh engine-adm|engine-demo|enter|sort|dump|layout|csv|jsonl|tool SECONDS" \
    "| fuzz/run.sh --test" >&2
  exit 2
}

# target name -> binary, committed corpus, longest input, runs in the test command
binary() { echo "$build/fuzz/${1/-/_}_fuzz"; }
corpus() { case $1 in engine-*) echo engine ;; *) echo "$1" ;; esac; }
max_len() { case $1 in engine-* | tool) echo 8192 ;; *) echo 4096 ;; esac; }
test_runs() { case $1 in sort) echo 2000 ;; tool) echo 500 ;; *) echo 5000 ;; esac; }
targets=(engine-adm engine-demo enter sort dump layout csv jsonl tool)

build_targets() {
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
    -DVORN_ASAN=ON -DVORN_UBSAN=ON -DVORN_WERROR=ON -DBUILD_TESTING=OFF -DVORN_FUZZ=ON >/dev/null
  cmake --build "$build" -j "$(nproc)" --target engine_adm_fuzz engine_demo_fuzz enter_fuzz sort_fuzz \
    dump_fuzz layout_fuzz csv_fuzz jsonl_fuzz tool_fuzz
}

# run TARGET WORK_CORPUS LIBFUZZER_OPTIONS...; new inputs go to WORK_CORPUS, never into the
# committed corpus.
run_target() {
  local t=$1 work=$2
  shift 2
  mkdir -p "$work" "$build/findings"
  "$(binary "$t")" -max_len="$(max_len "$t")" -timeout=30 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/findings/$t-" "$@" \
    "$work" "$top/fuzz/corpus/$(corpus "$t")"
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

if [ "${1:-}" = "--test" ]; then
  [ $# -eq 1 ] || usage
  build_targets
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  for t in "${targets[@]}"; do
    log=$scratch/$t.log
    if ! run_target "$t" "$scratch/$t" -runs="$(test_runs "$t")" -seed=1 >"$log" 2>&1; then
      cat "$log" >&2
      echo "fuzz: $t found a fault; the input is in $build/findings/" >&2
      exit 1
    fi
    echo "fuzz: $t: $(grep -o 'Done [0-9]* runs in [0-9]* second(s)' "$log")"
  done
  exit 0
fi

[ $# -eq 2 ] || usage
case " ${targets[*]} " in *" $1 "*) ;; *) usage ;; esac
[[ $2 =~ ^[0-9]+$ ]] || usage
build_targets
run_target "$1" "$build/corpus/$1" -max_total_time="$2"
