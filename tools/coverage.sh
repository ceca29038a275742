#!/usr/bin/env bash
# Line and branch coverage of the product by the test command's suite, per module:
#   tools/coverage.sh            builds build/coverage (Debug, --coverage), runs every test
#                                there, prints a table per module and writes
#                                build/coverage/coverage.html (per file, with the lines missed)
# Branches are counted without the edges that only exceptions take. A program ended by a
# signal writes no counts, so what it ran is missing from the figures.
set -euo pipefail
cd "$(dirname "$0")/.."

. tools/deps.sh
vorn_install_missing cmake ninja-build g++ gcovr libgtest-dev libncurses-dev tmux locales \
  libcli11-dev nlohmann-json3-dev libsqlite3-dev sqlite3 scdoc man-db pkgconf dpkg-dev file \
  bash-completion python3

build=build/coverage
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVORN_COVERAGE=ON -DVORN_FAULT_SWITCH=ON >/dev/null
cmake --build "$build" -j "$(nproc)"
find "$build" -name '*.gcda' -delete
ctest --test-dir "$build" -j "$(nproc)" --output-on-failure || true

filters=(--root . --exclude 'tests/' --exclude 'bench/' --exclude 'fuzz/' --exclude "$build/"
         --exclude-throw-branches --exclude-unreachable-branches)
gcovr "${filters[@]}" --json-summary "$build/coverage.json" --html-details "$build/coverage.html" \
  "$build" >/dev/null
python3 - "$build/coverage.json" <<'PY'
import collections, json, sys
per = collections.defaultdict(lambda: [0, 0, 0, 0])
for f in json.load(open(sys.argv[1]))["files"]:
    m = per[f["filename"].split("/")[0]]
    m[0] += f["line_covered"]; m[1] += f["line_total"]
    m[2] += f["branch_covered"]; m[3] += f["branch_total"]
total = [sum(v[i] for v in per.values()) for i in range(4)]
pct = lambda a, b: f"{100.0 * a / b:5.1f} %" if b else "    -  "
print(f"{'module':<12} {'lines':>8} {'of':>7} {'branches':>9} {'of':>7}")
for name, v in sorted(per.items()) + [("all", total)]:
    print(f"{name:<12} {pct(v[0], v[1]):>8} {v[1]:>7} {pct(v[2], v[3]):>9} {v[3]:>7}")
PY
echo "per file, with the lines missed: $build/coverage.html"
