#!/usr/bin/env bash
# tools/debian_packages.sh [BUILD_DIR]
# Builds the Debian packages of this tree as Debian builds its own: shared libraries, with the
# compiler and linker flags of dpkg-buildflags (hardening included) and debug symbols, in
# BUILD_DIR (default build/debian), then packs them with cpack: libvornstore2, libvornstore-dev,
# vornstore, python3-vornstore and a -dbgsym package of debug symbols beside each that holds
# binaries. Prints the packages made.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/debian}

flags() { dpkg-buildflags --get "$1"; }
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_SHARED_LIBS=ON \
      -DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX=/usr \
      -DCMAKE_CXX_FLAGS="$(flags CPPFLAGS) $(flags CXXFLAGS)" \
      -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" -DCMAKE_SHARED_LINKER_FLAGS="$(flags LDFLAGS)" \
      >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
rm -f "$build"/*.deb "$build"/*.ddeb
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || { cat "$build/cpack.log" >&2; exit 1; }

# Two things cpack does otherwise than Debian: the library package calls ldconfig from its
# scripts where dpkg's trigger (which it also has) does the work, and the -dbgsym packages list
# absolute paths in md5sums and have no documentation directory (Debian's point theirs at the
# package they belong to).
repack() { # package file, a command run in its unpacked tree
  local tree
  tree=$(mktemp -d)
  dpkg-deb -R "$1" "$tree/root"
  (cd "$tree/root" && eval "$2")
  dpkg-deb --root-owner-group -Zxz -b "$tree/root" "$1" >/dev/null
  rm -rf "$tree"
}
for deb in "$build"/libvornstore[0-9]*_*.deb; do
  repack "$deb" 'rm -f DEBIAN/postinst DEBIAN/postrm'
done
for ddeb in "$build"/*.ddeb; do
  of=$(dpkg-deb -f "$ddeb" Package)
  of=${of%-dbgsym}
  repack "$ddeb" "mkdir -p usr/share/doc && ln -s $of usr/share/doc/$of-dbgsym &&
    find usr -type f -exec md5sum {} + | sort -k 2 >DEBIAN/md5sums"
done
ls "$build"/*.deb "$build"/*.ddeb
