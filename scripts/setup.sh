#!/usr/bin/env bash
# Installs what a script needs on Debian 12, when run as root; otherwise prints
# the install line and fails:
#   scripts/setup.sh build   the compiler, CMake and Octave: the modules and the examples
#   scripts/setup.sh test    (the default) also GoogleTest, Google Benchmark,
#                            clang's libFuzzer, valgrind and the Python package's
#                            build and test packages: every test stage
set -euo pipefail

required_packages=(
  g++ cmake make
  octave liboctave-dev
  liblapack-dev libopenblas0-pthread
)
if [ "${1:-test}" = test ]; then
  required_packages+=(
    libgtest-dev libbenchmark-dev
    clang libclang-rt-14-dev
    valgrind
    python3-venv python3-pip python3-numpy python3-pybind11 pybind11-dev python3-mesonpy meson ninja-build
    python3-pytest python3-hypothesis python3-sklearn python3-dask python3-distributed python3-matplotlib
  )
fi

missing=()
for package in "${required_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done

if [ ${#missing[@]} -gt 0 ]; then
  # Another apt-get or unattended upgrade may hold the dpkg lock: wait for it
  # (up to ten minutes) rather than fail at once.
  wait_for_lock="-o DPkg::Lock::Timeout=600"
  install_line="apt-get $wait_for_lock install -y --no-install-recommends ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages: ${missing[*]}" >&2
    echo "Install them as root with:" >&2
    echo "  apt-get update && $install_line" >&2
    exit 1
  fi
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get $wait_for_lock update -q
  $install_line
fi
