#!/bin/sh
# The sources stay as the README describes them: its source layout names
# every file of src/ (a header by its .cc, where it has one); no file of
# src/ includes, through any chain, a file that includes it back; and each
# file of the driver includes only its own header and files of the floors
# below its own: main, run, the steps, then the run's types, the family's
# files and the messages.
set -eu
root=$1
status=0
cd "$root/src"

tour=$(sed -n '/^## Source layout/,/^## [^S]/p' ../README.md)
for f in $(find . -name '*.cc' -o -name '*.h' | sed 's|^\./||' | sort); do
  name=$(basename "$f")
  stem=${name%.*}
  case $name in
    *.h) [ -f "$(dirname "$f")/$stem.cc" ] && name=$stem.cc ;;
  esac
  if ! printf '%s\n' "$tour" | grep -q "\`$name\`"; then
    echo "the README's source layout does not name src/$f"
    status=1
  fi
done

# Every include of a file of src/, as "file included" pairs.
edges=$(for f in $(find . -name '*.cc' -o -name '*.h' | sed 's|^\./||'); do
  sed -n 's/^#include "\(.*\)".*/\1/p' "$f" | while read -r inc; do
    [ -f "$inc" ] && echo "$f $inc"
  done
done)
if ! printf '%s\n' "$edges" | tsort >/dev/null 2>&1; then
  echo "the includes of src/ go round in a circle:"
  printf '%s\n' "$edges" | tsort 2>&1 >/dev/null | sed 's/^/  /'
  status=1
fi

floor() {
  case $(basename "$1" | sed 's/\.[^.]*$//') in
    main) echo 5 ;;
    run) echo 4 ;;
    discover | open | apply | unpack | publish | make_diff) echo 3 ;;
    run_types) echo 2 ;;
    family | wait) echo 1 ;;
    report) echo 0 ;;
    *) echo unknown ;;
  esac
}
printf '%s\n' "$edges" | grep '^driver/.* driver/' | while read -r from to; do
  a=$(floor "$from")
  b=$(floor "$to")
  if [ "$a" = unknown ] || [ "$b" = unknown ]; then
    echo "src/$from or src/$to has no floor here"
    exit 1
  fi
  own=$(echo "$from" | sed 's/\.cc$/.h/')
  if [ "$to" != "$own" ] && [ "$b" -ge "$a" ]; then
    echo "src/$from includes $to, which is not on a floor below its own"
    exit 1
  fi
done || status=1
exit $status
