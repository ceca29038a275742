#!/usr/bin/env bash
# debian_package.sh BUILD_DIR VERSION
# Makes the Debian package of BUILD_DIR with cpack in a scratch directory and checks it with
# dpkg-deb: its name, version and dependencies, the programs, man pages, libraries, headers,
# package files and licence it holds, and that the utility it carries runs.
set -euo pipefail
build=$1 version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cpack -G DEB -B "$work" --config "$build/CPackConfig.cmake" >/dev/null
deb=$work/vornstore_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { echo "no package $deb:"; ls "$work"; exit 1; }

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = vornstore ] || { echo "Package: $(field Package)"; exit 1; }
[ "$(field Version)" = "$version" ] || { echo "Version: $(field Version)"; exit 1; }
for dep in libc6 libstdc++6 libncursesw6; do
  field Depends | tr ',' '\n' | grep -q "^ *$dep " || { echo "Depends lacks $dep: $(field Depends)"; exit 1; }
done

contents=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./||')
expect() {
  grep -Eqx "$1" <<<"$contents" || { echo "the package holds no $1"; exit 1; }
}
for program in vornadm vorndemo tagdemo vorn; do expect "usr/bin/$program"; done
for page in vornadm vorndemo tagdemo vorn; do expect "usr/share/man/man1/$page\.1"; done
for lib in fault dosio console vorn-format vorn-adm vorn-demo windows ssort; do
  expect "usr/lib/(.*/)?libvornstore-$lib\.(a|so)"
  expect "usr/lib/(.*/)?pkgconfig/vornstore-$lib\.pc"
done
for header in vorn/vorn.h vorn/file.h vorn/format.h dosio/dosio.h console/console.h \
              windows/windows.h ssort/sort.h; do
  expect "usr/include/vornstore/$header"
done
expect "usr/lib/(.*/)?cmake/Vornstore/VornstoreConfig\.cmake"
expect "usr/share/doc/vornstore/copyright"
expect "usr/share/bash-completion/completions/vorn"

dpkg-deb -x "$deb" "$work/root"
grep -q '^MIT License' "$work/root/usr/share/doc/vornstore/copyright"
"$work/root/usr/bin/vornadm" --version | grep -q '^vornadm V'
