#!/bin/sh
# Builds the Debian package in the given build folder and checks what it
# installs: the program and its manual page, and nothing else.
set -eu
cd "$1"
rm -rf package-check && mkdir package-check
cpack -G DEB -B package-check >/dev/null
deb=$(ls package-check/*.deb)
contents=$(dpkg-deb -c "$deb" | awk '{ print $6 }' | grep -v '/$' | sort)
expected="./usr/bin/splicer
./usr/share/man/man1/splicer.1.gz"
if [ "$contents" != "$expected" ]; then
  echo "unexpected contents of $deb:"
  echo "$contents"
  exit 1
fi
dpkg-deb -f "$deb" Package Version Depends
