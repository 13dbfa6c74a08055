#!/bin/sh
# Builds the Debian package in the given build folder, checks what it
# installs (the program, its manual page, the copyright file, the
# changelog and the wiring's examples, and nothing else) and what it depends on (the C library and
# libarchive),
# and has lintian check the rest: no error and no warning may remain.
set -eu
cd "$1"
if ! command -v lintian >/dev/null; then
  echo "lintian (Debian's lintian package) is needed to check the package"
  exit 1
fi
rm -rf package-check && mkdir package-check
cpack -G DEB -B package-check >/dev/null
deb=$(ls package-check/*.deb)
contents=$(dpkg-deb -c "$deb" | awk '{ print $6 }' | grep -v '/$' | sort)
expected="./usr/bin/splicer
./usr/share/doc/splicer/changelog.gz
./usr/share/doc/splicer/copyright
./usr/share/doc/splicer/examples/binkd.exec
./usr/share/doc/splicer/examples/nodelist-hook
./usr/share/doc/splicer/examples/splicer.cron
./usr/share/doc/splicer/examples/splicer.logrotate
./usr/share/doc/splicer/examples/splicer.service
./usr/share/doc/splicer/examples/splicer.timer
./usr/share/man/man1/splicer.1.gz"
if [ "$contents" != "$expected" ]; then
  echo "unexpected contents of $deb:"
  echo "$contents"
  exit 1
fi
dpkg-deb -f "$deb" Package Version Maintainer Depends
# The program needs the C library, and libarchive for packed files; the C++
# runtime would come with an unwinder and a megabyte and a half more memory.
# (A sanitized build brings the sanitizers' runtimes, and theirs.)
depends=$(dpkg-deb -f "$deb" Depends)
case "${2:-plain}:$depends" in
  plain:*libstdc++*) echo "the program depends on the C++ runtime: $depends"; exit 1 ;;
esac
case "$depends" in
  *libarchive13*) ;;
  *) echo "the package does not name libarchive: $depends"; exit 1 ;;
esac
# Root is how CI runs; lintian only advises against it.
lintian --allow-root --fail-on error,warning --display-info "$deb"
