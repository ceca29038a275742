#!/usr/bin/env bash
# shared_libraries.sh SOURCE_DIR README CXX
# Builds SOURCE_DIR with BUILD_SHARED_LIBS=ON (Release, no tests) in a scratch directory and
# checks the libraries: versioned file names and sonames, nothing exported outside each
# library's namespace, the package's components; the Python module on the installed libraries,
# with its tests; then the README example against the install.
set -euo pipefail
src=$1 readme=$2 cxx=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON \
      -DBUILD_TESTING=OFF -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
cmake --build "$work/build" -j "$(nproc)" >/dev/null
cmake --install "$work/build" --prefix "$work/prefix" >/dev/null
lib=$(dirname "$(find "$work/prefix" -name libvornstore-dosio.so)")

# library file -> the namespace it exports
declare -A namespace=([fault]=fault [dosio]=dosio [cp437]=console [console]=console [vorn-format]=vorn
                      [vorn-adm]=vorn [vorn-demo]=vorn [windows]=windows [ssort]=ssort)
for name in "${!namespace[@]}"; do
  so=$lib/libvornstore-$name.so
  [ "$(readlink "$so")" = "libvornstore-$name.so.2" ] || { echo "$so: no versioned link"; exit 1; }
  soname=$(readelf -d "$so" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
  [ "$soname" = "libvornstore-$name.so.2" ] || { echo "$so: soname '$soname'"; exit 1; }
  stray=$(nm -DC --defined-only "$so" | awk '$2 != "A"' | cut -d' ' -f3- |
          grep -Ev "^((typeinfo|typeinfo name|vtable) for )?${namespace[$name]}::" || true)
  [ -z "$stray" ] || { echo "$so exports outside ${namespace[$name]}::"; echo "$stray"; exit 1; }
done

# Components: the window library brings the console and the allocation fault switch, not the
# file layer; an unknown component is not found.
mkdir -p "$work/components"
cat >"$work/components/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(components CXX)
find_package(Vornstore REQUIRED COMPONENTS windows)
foreach(t Vornstore::windows Vornstore::console Vornstore::fault)
  if(NOT TARGET ${t})
    message(FATAL_ERROR "missing ${t}")
  endif()
endforeach()
foreach(t Vornstore::vorn_demo Vornstore::dosio)
  if(TARGET ${t})
    message(FATAL_ERROR "${t} came with the window library")
  endif()
endforeach()
find_package(Vornstore QUIET COMPONENTS nosuch)
if(Vornstore_FOUND)
  message(FATAL_ERROR "an unknown component was found")
endif()
CMAKE
cmake -S "$work/components" -B "$work/components/build" -DCMAKE_PREFIX_PATH="$work/prefix" \
      -DCMAKE_CXX_COMPILER="$cxx" >/dev/null

# The module links the installed libraries, found from where it lies, and passes its tests there
# (the install test and the README's are the static build's).
python=$(sed -n 's/^Python3_EXECUTABLE:[A-Z]*=//p' "$work/build/CMakeCache.txt")
module=$(find "$work/prefix" -name 'vornstore.cpython-*.so')
[ -n "$module" ] || { echo "the Python module was not installed"; exit 1; }
readelf -d "$module" | grep -q 'Shared library: \[libvornstore-vorn-demo\.so\.2\]' || {
  echo "$module does not link the engine's shared library"; exit 1; }
(cd "$work" && env -u LD_LIBRARY_PATH PYTHONPATH="$(dirname "$module")" VORN="$work/prefix/bin/vorn" \
   VORNSTORE_INTERPRETER="$python" PYTHONDONTWRITEBYTECODE=1 \
   "$python" -m pytest -q -p no:cacheprovider "$src"/python/tests/test_{mapping,errors,layouts,processes}.py \
   >pytest.log 2>&1) || { cat "$work/pytest.log"; exit 1; }

"$here/readme_example.sh" "$work/build" "$readme" "$cxx"
