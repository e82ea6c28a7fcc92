#!/usr/bin/env bash
# Makes the Debian packages of a Linux build: libkestov0 (the shared
# libraries), libkestov-dev (header, pkg-config file, CMake package, the
# library's man page) and kestov-tools (the programs, their man pages and
# completion, the tracing set-up, and whatever else is installed under
# lib/systemd), from `cmake --install` of the build into /usr.
#   packaging/debian/make_packages.sh <build folder> <output folder> [maintainer]
# Needs dpkg-deb, dpkg-shlibdeps (dpkg-dev), strip and gzip.
set -euo pipefail
build=$(cd "$1" && pwd)
out=$2
maintainer=${3:-"Kestov maintainers <maintainers@kestov.invalid>"}
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d "$out/.packages.XXXXXX")
trap 'rm -rf "$work"' EXIT

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || { echo "make_packages: no project version in $build" >&2; exit 2; }
arch=$(dpkg --print-architecture)
tree=$work/tree
DESTDIR=$tree cmake --install "$build" --prefix /usr >/dev/null

# Each package's files, moved out of the one installed tree by path.
move() {  # move <package> <path under tree> ...
  local package=$1 path
  shift
  for path in "$@"; do
    [ -e "$tree/$path" ] || [ -L "$tree/$path" ] || continue
    mkdir -p "$work/$package/$(dirname "$path")"
    mv "$tree/$path" "$work/$package/$path"
  done
}
cd "$tree"
move libkestov0 $(find usr/lib -maxdepth 2 -name 'libkestov*.so.*' | sort)
move libkestov-dev usr/include $(find usr/lib -maxdepth 2 -name 'libkestov*.so' | sort) \
  $(find usr/lib -maxdepth 2 \( -name pkgconfig -o -name cmake \) -type d | sort) usr/share/man/man3
move kestov-tools $(find . -mindepth 1 ! -type d | sed 's#^\./##' | sort)
cd "$work"
leftover=$(find "$tree" ! -type d | sed "s#^$tree/##")
[ -z "$leftover" ] || { echo "make_packages: files of no package: $leftover" >&2; exit 1; }

strip_binaries() {  # ELF files stripped of debugging symbols, as Debian ships them
  local file
  while IFS= read -r -d '' file; do
    if [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = "177ELF" ]; then
      case $file in
        *.so.*) strip --strip-unneeded --remove-section=.comment --remove-section=.note "$file" ;;
        *) strip --remove-section=.comment --remove-section=.note "$file" ;;
      esac
    fi
  done < <(find "$1" -type f -print0)
}

summary_libkestov0="latency diagnostics for real-time audio hosts (library)"
description_libkestov0=" The shared library that an audio host loads to record what the kernel does
 on the processors (context switches, interrupts, softirqs, timers), with the
 host's own buffer-edge markers, and to report every engine period: how long it
 was, which drivers took the processors and which threads ran."
summary_libkestov_dev="latency diagnostics for real-time audio hosts (development files)"
description_libkestov_dev=" The header kestov.h, the pkg-config file and the CMake package with which a
 host builds against libkestov, and the kestov(3) man page."
summary_kestov_tools="latency diagnostics for real-time audio hosts (tools)"
description_kestov_tools=" kestov-inspect tells which engine periods of a report were late and why;
 kestov-monitor watches a JACK or PipeWire server and explains each dropout;
 kestov-demo-host is an audio-engine-like host to try it with. The package
 also holds kestov-setup-tracing, which lets the members of the group tracing
 capture the kernel without root."

for package in libkestov0 libkestov-dev kestov-tools; do
  root=$work/$package
  mkdir -p "$root/DEBIAN" "$root/usr/share/doc/$package"
  strip_binaries "$root"
  install -m 0644 "$here/copyright" "$root/usr/share/doc/$package/copyright"
  sed "s/@VERSION@/$version/" "$here/changelog" | gzip -9n >"$root/usr/share/doc/$package/changelog.gz"
  chmod 0644 "$root/usr/share/doc/$package/changelog.gz"
  find "$root" -type d -exec chmod 0755 {} +

  depends=""
  case $package in
    libkestov0)
      # Programs built against it depend on this package, at this version or later.
      echo "libkestov 0 libkestov0 (>= $version)" >"$root/DEBIAN/shlibs"
      echo "libkestov_platform 0 libkestov0 (>= $version)" >>"$root/DEBIAN/shlibs"
      echo "activate-noawait ldconfig" >"$root/DEBIAN/triggers"
      chmod 0644 "$root/DEBIAN/shlibs" "$root/DEBIAN/triggers"
      ;;
    libkestov-dev) depends="libkestov0 (= $version)" ;;
    kestov-tools) depends="libkestov0 (= $version)" ;;
  esac
  # The C and C++ runtime (and JACK for the monitor) from the ELF files,
  # the package's own libraries left out.
  elves=$(find "$root/usr" -type f \( -perm -u+x -o -name '*.so.*' \) -exec sh -c \
    'head -c 4 "$1" | grep -q ELF && echo "$1"' _ {} \;)
  if [ -n "$elves" ]; then
    mkdir -p "$work/shlibs/debian"
    cp "$here/shlibs-control" "$work/shlibs/debian/control"
    if ! found=$(cd "$work/shlibs" && dpkg-shlibdeps -O -S"$work/libkestov0" $elves 2>"$work/shlibdeps.log"); then
      cat "$work/shlibdeps.log" >&2
      exit 1
    fi
    found=$(sed -n 's/^shlibs:Depends=//p' <<<"$found" | sed -E 's/(^|, )libkestov0 \([^)]*\)//g; s/^, //')
    depends=$(echo "$found${depends:+, $depends}" | sed 's/^, //')
  fi
  size=$(du -sk --exclude=DEBIAN "$root" | cut -f1)
  section=utils
  [ $package = libkestov0 ] && section=libs
  [ $package = libkestov-dev ] && section=libdevel
  key=${package//-/_}
  summary_var=summary_$key
  description_var=description_$key
  {
    echo "Package: $package"
    echo "Source: kestov"
    echo "Version: $version"
    echo "Architecture: $arch"
    echo "Maintainer: $maintainer"
    echo "Installed-Size: $size"
    [ -n "$depends" ] && echo "Depends: $depends"
    [ $package = kestov-tools ] && echo "Recommends: jackd2 | pipewire-jack"
    echo "Section: $section"
    echo "Priority: optional"
    echo "Homepage: https://kestov.invalid/"
    echo "Description: ${!summary_var}"
    echo "${!description_var}"
  } >"$root/DEBIAN/control"
  (cd "$root" && find usr -type f -exec md5sum {} + | sort -k2 >DEBIAN/md5sums)
  chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"
  dpkg-deb --root-owner-group --build "$root" "$out/${package}_${version}_${arch}.deb" >/dev/null
  echo "$out/${package}_${version}_${arch}.deb"
done
