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

# Whether another apt-get or dpkg holds one of the package locks: apt and
# dpkg lock with fcntl, which /proc/locks lists by device and inode.
lock_held() {
  local lock id
  for lock in /var/lib/dpkg/lock-frontend /var/lib/dpkg/lock /var/lib/apt/lists/lock /var/cache/apt/archives/lock; do
    [ -e "$lock" ] || continue
    id=$(stat -c '%i' "$lock")
    grep -qE "[0-9a-f]+:[0-9a-f]+:$id " /proc/locks 2>/dev/null && return 0
  done
  return 1
}

# Waits (up to `lock_wait` seconds) while another package tool runs, saying
# so once, then runs the apt-get command; dpkg's own lock is waited for by
# apt-get itself as well (DPkg::Lock::Timeout), for a lock taken in between.
lock_wait=900
apt() {
  local waited=0
  if lock_held; then
    echo "Waiting for the package lock: another apt-get or dpkg is running (up to ${lock_wait} s)"
    while lock_held && [ $waited -lt $lock_wait ]; do
      sleep 2
      waited=$((waited + 2))
    done
  fi
  local attempt
  for attempt in 1 2 3; do
    "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=$lock_wait "$@" && return 0
    # apt-get update has no lock timeout of its own: wait and try again
    # when it failed because the lists were locked meanwhile.
    lock_held || return 1
    echo "Waiting for the package lock again"
    while lock_held && [ $waited -lt $lock_wait ]; do
      sleep 2
      waited=$((waited + 2))
    done
  done
  return 1
}

apt update -qq
apt install -y -qq --no-install-recommends "${missing[@]}"
