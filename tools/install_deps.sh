#!/usr/bin/env bash
# Installs the Debian packages that building and testing Kestov needs, when
# they are missing. Usage: tools/install_deps.sh [extra package ...]
set -euo pipefail

# pkgconf and dpkg-dev (dpkg-shlibdeps): the packaging tests and the .deb.
# jackd2 and libjack-jackd2-dev: kestov-monitor and the tests against a real
# audio server; libpipewire-0.3-dev its native PipeWire client (the tests'
# headless server comes with run_tests.sh's list: pipewire, pipewire-bin, ...).
packages=(cmake make g++ clang libgtest-dev libgmock-dev libbenchmark-dev pkgconf dpkg-dev nlohmann-json3-dev jackd2
          libjack-jackd2-dev libpipewire-0.3-dev "$@")
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
