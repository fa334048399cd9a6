#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12, when run as root;
# otherwise prints the install line and fails. Sourced by the other scripts.
set -euo pipefail

required_packages=(
  g++ cmake make
  octave liboctave-dev
  libgtest-dev libbenchmark-dev
  clang libclang-rt-14-dev
  valgrind
  liblapack-dev libopenblas0-pthread
)

missing=()
for package in "${required_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done

if [ ${#missing[@]} -gt 0 ]; then
  install_line="apt-get install -y --no-install-recommends ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages: ${missing[*]}" >&2
    echo "Install them as root with:" >&2
    echo "  apt-get update && $install_line" >&2
    exit 1
  fi
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  $install_line
fi
