# Installs the Debian packages that building, testing and benchmarking need, only those missing,
# saying first what it installs and why. Sourced by test.sh, run.sh and bench/run.sh:
#   vorn_install_missing PACKAGE...
# Every package named must have its reason below.
declare -A vorn_package_reason=(
  [cmake]="the build system"
  [ninja-build]="the build tool CMake drives"
  [g++]="the C++20 compiler"
  [clang]="the second compiler: the fuzz targets and the clang builds"
  [libclang-rt-14-dev]="libFuzzer and the sanitizer run-times for clang"
  [libgtest-dev]="GoogleTest, the unit test framework"
  [libncurses-dev]="ncursesw, for the terminal back end of the console"
  [tmux]="the tests that run the programs in a real terminal"
  [locales]="the UTF-8 locale the terminal tests run under"
  [scdoc]="builds the man pages"
  [man-db]="the man-page test renders each page with man -l"
  [pkgconf]="the install test builds a program with pkg-config"
  [dpkg-dev]="cpack computes the Debian package's library dependencies with dpkg-shlibdeps"
  [file]="cpack finds the binaries of the Debian package with it"
  [lintian]="the package test checks the Debian packages against Debian's policy with it"
  [libcli11-dev]="CLI11, the argument parser of the vorn tool"
  [nlohmann-json3-dev]="nlohmann-json, JSON for the vorn tool"
  [libsqlite3-dev]="SQLite, the vorn tool's export to a database"
  [sqlite3]="the SQLite shell, to check exported databases"
  [bash-completion]="the vorn tool's completion script is checked with it"
  [python3]="its XML parser checks the vorn tool's SVG map"
  [python3-dev]="the Python headers the vornstore module is built against"
  [pybind11-dev]="pybind11, the C++ binding of the vornstore module"
  [python3-pytest]="pytest, which runs the vornstore module's tests"
  [python3-hypothesis]="hypothesis, the random operations of the vornstore module's tests"
  [python3-gdbm]="dbm.gnu, the peer of the vornstore module in its benchmark"
  [libgdbm-dev]="gdbm, a peer in the benchmarks"
  [gdbmtool]="gdbm_dump and gdbm_load, the peers of vorn dump and load in the benchmarks"
  [libtkrzw-dev]="tkrzw, a peer in the benchmarks"
  [liblmdb-dev]="LMDB, a peer in the benchmarks"
  [libkyotocabinet-dev]="Kyoto Cabinet, a peer in the benchmarks"
  [strace]="counts the system calls of each side of a benchmark, by kind"
  [gcovr]="line and branch coverage of the test suite (tools/coverage.sh)"
  [coreutils]="nproc, mktemp and the other basic tools of the scripts"
)

vorn_install_missing() {
  local need=() pkg
  for pkg in "$@"; do
    if [ -z "${vorn_package_reason[$pkg]:-}" ]; then
      echo "tools/deps.sh: no reason recorded for package $pkg; add it to vorn_package_reason" >&2
      return 1
    fi
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || need+=("$pkg")
  done
  [ ${#need[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "Installing Debian packages with ${sudo:+sudo }apt-get:"
  for pkg in "${need[@]}"; do
    printf '  %-22s %s\n' "$pkg" "${vorn_package_reason[$pkg]}"
  done
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq >/dev/null
  $sudo apt-get install -y -qq "${need[@]}" >/dev/null
}
