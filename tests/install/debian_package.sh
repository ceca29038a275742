#!/usr/bin/env bash
# debian_package.sh SOURCE_DIR VERSION
# Makes the Debian packages of SOURCE_DIR with tools/debian_packages.sh in a scratch directory
# and checks them: the four packages and their debug symbols, names, versions and
# dependencies, what each holds (stripped binaries, compressed man pages, copyright and
# changelog in every one), that the programs and the Python module they carry work on one
# file, and lintian's verdict.
set -euo pipefail
src=$1 version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
arch=$(dpkg --print-architecture)

"$src/tools/debian_packages.sh" "$work/build" >/dev/null
deb() { echo "$work/build/${1}_${version}_${arch}.deb"; }
packages="libvornstore2 libvornstore-dev vornstore python3-vornstore"
for pkg in $packages; do
  [ -f "$(deb $pkg)" ] || { echo "no package $pkg:"; ls "$work/build"; exit 1; }
done
for pkg in libvornstore2 vornstore python3-vornstore; do
  [ -f "$work/build/${pkg}-dbgsym_${version}_${arch}.ddeb" ] || {
    echo "no debug symbols of $pkg:"; ls "$work/build"; exit 1; }
done

field() { dpkg-deb -f "$(deb "$1")" "$2"; }
depends() { # package, dependency (a regular expression over one entry of Depends)
  field "$1" Depends | tr ',' '\n' | grep -Eq "^ *$2\$" || {
    echo "$1: Depends lacks $2: $(field "$1" Depends)"; exit 1; }
}
for pkg in $packages; do
  [ "$(field $pkg Version)" = "$version" ] || { echo "$pkg Version: $(field $pkg Version)"; exit 1; }
  field $pkg Maintainer | grep -Eq '^[^<]+ <[^@ ]+@[^> ]+>$' || {
    echo "$pkg Maintainer: $(field $pkg Maintainer)"; exit 1; }
done
for dep in 'libc6 .*' 'libstdc\+\+6 .*' 'libsqlite3-0 .*' "libvornstore2 \\(= $version\\)"; do
  depends vornstore "$dep"
done
for dep in 'libc6 .*' 'libstdc\+\+6 .*' 'libncursesw6 .*'; do depends libvornstore2 "$dep"; done
depends libvornstore-dev "libvornstore2 \\(= $version\\)"
depends libvornstore-dev libncurses-dev
[ "$(field libvornstore2 Section)" = libs ] && [ "$(field libvornstore-dev Section)" = libdevel ]
[ "$(field python3-vornstore Section)" = python ]
# The module loads into the one Python version it was built for.
python=$(sed -n 's/^Python3_EXECUTABLE:[A-Z]*=//p' "$work/build/CMakeCache.txt")
python_version=$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
python_next=${python_version%.*}.$((${python_version#*.} + 1))
for dep in "libvornstore2 \\(= $version\\)" "python3 \\(>= ${python_version//./\\.}~\\)" \
           "python3 \\(<< ${python_next//./\\.}\\)" 'libc6 .*' 'libstdc\+\+6 .*'; do
  depends python3-vornstore "$dep"
done

contents() { dpkg-deb -c "$(deb "$1")" | awk '{print $6}' | sed 's|^\./||'; }
expect() { # package, path (an extended regular expression)
  grep -Eqx "$2" <<<"$(contents "$1")" || { echo "$1 holds no $2"; exit 1; }
}
for program in vornadm vorndemo tagdemo vorn; do
  expect vornstore "usr/bin/$program"
  expect vornstore "usr/share/man/man1/$program\.1\.gz"
done
expect vornstore usr/share/bash-completion/completions/vorn
expect vornstore usr/share/doc/vornstore/examples/course.layout
for lib in fault dosio cp437 console vorn-format vorn-adm vorn-demo windows ssort; do
  expect libvornstore2 "usr/lib/[^/]+/libvornstore-$lib\.so\.2(\.[0-9]+)*"
  expect libvornstore-dev "usr/lib/[^/]+/libvornstore-$lib\.so"
  expect libvornstore-dev "usr/lib/[^/]+/pkgconfig/vornstore-$lib\.pc"
done
for header in vorn/vorn.h vorn/file.h vorn/format.h dosio/dosio.h console/console.h \
              windows/windows.h ssort/sort.h; do
  expect libvornstore-dev "usr/include/vornstore/$header"
done
expect libvornstore-dev "usr/lib/[^/]+/cmake/Vornstore/VornstoreConfig\.cmake"
expect libvornstore-dev usr/share/doc/libvornstore-dev/engine.md
expect python3-vornstore 'usr/lib/python3/dist-packages/vornstore\.cpython-[^/]+\.so'
expect python3-vornstore usr/lib/python3/dist-packages/vornstore\.pyi
for pkg in $packages; do
  expect $pkg "usr/share/doc/$pkg/copyright"
  expect $pkg "usr/share/doc/$pkg/changelog\.gz"
  if grep -Eq '^usr/share/man/.*[^z/]$' <<<"$(contents $pkg)"; then
    echo "$pkg: an uncompressed man page"; exit 1
  fi
done
for pkg in vornstore python3-vornstore; do
  if grep -q '^usr/lib/[^/]*/libvornstore.*\.so\.' <<<"$(contents $pkg)"; then
    echo "$pkg holds the libraries"; exit 1
  fi
done

for pkg in libvornstore2 vornstore python3-vornstore; do dpkg-deb -x "$(deb $pkg)" "$work/root"; done
grep -q '^MIT License' "$work/root/usr/share/doc/vornstore/copyright"
site=$work/root/usr/lib/python3/dist-packages
for binary in "$work"/root/usr/bin/* "$work"/root/usr/lib/*/libvornstore-*.so.*.* "$site"/*.so; do
  file -L "$binary" | grep -q ', stripped' || { echo "not stripped: $(file -L "$binary")"; exit 1; }
done
export LD_LIBRARY_PATH
LD_LIBRARY_PATH=$(dirname "$(find "$work/root" -name libvornstore-dosio.so.2)")
"$work/root/usr/bin/vornadm" --version | grep -q '^vornadm V'
# A file the packaged tool makes, read and written through the packaged module, and read back.
vorn=$work/root/usr/bin/vorn
(cd "$work" && "$vorn" create PHONES --key-length 6 --record-size 8 --records 20 &&
   "$vorn" put PHONES ANN 5550101 &&
   PYTHONPATH=$site "$python" -c '
import vornstore
with vornstore.open("PHONES", "w") as f:
    assert f["ANN"] == b"5550101\0", f["ANN"]
    f["BOB"] = b"5550199\0"
    assert vornstore.interpreter == "'"$python"'", vornstore.interpreter
print(vornstore.__file__)' >module.txt &&
   grep -qx "$site/vornstore\.cpython-[^/]*\.so" module.txt &&
   [ "$("$vorn" get PHONES BOB | tr -d '\0')" = 5550199 ]) || {
  echo "the packaged module does not work with the packaged tool"; exit 1; }

# lintian on every package, the debug symbols too: no error and no warning. (The one tag the
# packages override, for the shared library package holding all nine libraries, says why in
# cmake/debian/libvornstore.lintian-overrides.)
report=$(lintian --tag-display-limit 0 "$work"/build/*.deb "$work"/build/*.ddeb 2>&1 || true)
if grep -Eq '^[EW]: ' <<<"$report"; then
  echo "lintian:"; echo "$report"; exit 1
fi
