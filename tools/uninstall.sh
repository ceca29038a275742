#!/usr/bin/env bash
# tools/uninstall.sh [BUILD_DIR]
# Undoes `cmake --install BUILD_DIR` (default build/release): removes every file the install
# wrote (install_manifest.txt) and then every directory it made that is left empty. A directory
# that was there before the install stays, as does anything below the prefix not written by it.
set -euo pipefail
build=${1:-build/release}
manifest=$build/install_manifest.txt before=$build/install_dirs_before.txt
[ -f "$manifest" ] || { echo "tools/uninstall.sh: no $manifest: nothing was installed from $build" >&2; exit 2; }

xargs -d '\n' rm -f <"$manifest"
prefix="" existing=""
if [ -f "$before" ]; then
  prefix=$(head -n 1 "$before")
  existing=$(tail -n +2 "$before")
fi
[ -n "$prefix" ] || exit 0
# Deepest first, each directory and its parents up to the prefix, while they are empty.
sed 's|/[^/]*$||' "$manifest" | sort -ru | while IFS= read -r dir; do
  while [[ $dir == "$prefix"/* ]] && ! grep -qxF -- "$dir" <<<"$existing" && [ -d "$dir" ] &&
        rmdir -- "$dir" 2>/dev/null; do
    dir=${dir%/*}
  done
done
