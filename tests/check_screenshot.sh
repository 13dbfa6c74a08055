#!/bin/sh
# The README's picture shows the program as it runs today: the screen of the
# bundled example's merge must match doc/run.screen.txt, which
# tools/make-screenshot made along with doc/run.png.
set -eu
shot=$1 splicer=$2 source=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$source"/examples/NODE* "$work"
"$shot" 80 14 "$work" unused.ttf "$work/screen.txt" "$work/run.mvg" '$ splicer' "$splicer"
if ! cmp -s "$work/screen.txt" "$source/doc/run.screen.txt"; then
  diff "$source/doc/run.screen.txt" "$work/screen.txt" || true
  echo "the program's screen changed: run tools/make-screenshot"
  exit 1
fi
