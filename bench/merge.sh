#!/usr/bin/env bash
# Times `splicer -K` on generated pairs of about 1, 30 and 100 MB against the
# floor of copying the previous nodelist through 4096-byte buffers with dd,
# and reports splicer's peak memory. Splicer forces the new nodelist to disk
# before it reports success, so dd is timed both plain and with conv=fsync.
#
#   bench/merge.sh [RUNS] [SCRATCH]
#
# SCRATCH is where the pairs are made and merged (default build/bench); on a
# tmpfs such as /dev/shm the disk drops out and the table shows the work
# alone. Peak RSS varies by some tens of KB from run to run with where the
# C library lands in memory; the median of seven runs is shown.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10}

if ! command -v hyperfine >/dev/null || [ ! -x /usr/bin/time ]; then
  [ "$(id -u)" -eq 0 ] || { echo "merge.sh: needs hyperfine and /usr/bin/time" >&2; exit 1; }
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq hyperfine time >/dev/null
fi
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target splicer make_pair >/dev/null
bin=$PWD/build/release
work=${2:-$PWD/build/bench}
mkdir -p "$work"

mean_ms() {  # mean of a hyperfine CSV export, in milliseconds
  awk -F, 'NR == 2 { printf "%.0f", $2 * 1000 }' "$1"
}

printf '| pair | nodelist | splicer | dd | ratio | dd fsync | ratio | splicer peak RSS |\n'
printf '|---|---|---|---|---|---|---|---|\n'
for pair in 1MB:12500 30MB:375000 100MB:1250000; do
  name=${pair%%:*} nodes=${pair##*:}
  dir=$work/$name
  if [ ! -f "$dir/NODELIST.079" ]; then
    rm -rf "$dir" && mkdir -p "$dir"
    "$bin/make_pair" "$dir" --nodes "$nodes"
  fi
  cd "$dir"
  size=$(stat -c %s NODELIST.079)
  hyperfine -N -w 1 -r "$runs" --prepare 'rm -f NODELIST.086' --export-csv s.csv "$bin/splicer -K" >/dev/null 2>&1
  hyperfine -N -w 1 -r "$runs" --prepare 'rm -f copy' --export-csv d.csv 'dd if=NODELIST.079 of=copy bs=4096' >/dev/null 2>&1
  hyperfine -N -w 1 -r "$runs" --prepare 'rm -f copy' --export-csv f.csv \
    'dd if=NODELIST.079 of=copy bs=4096 conv=fsync' >/dev/null 2>&1
  rss=$(for i in 1 2 3 4 5 6 7; do
    rm -f NODELIST.086
    /usr/bin/time -f %M "$bin/splicer" -K 2>&1 >/dev/null | tail -n 1
  done | sort -n | sed -n 4p)
  rm -f NODELIST.086 copy
  s=$(mean_ms s.csv) d=$(mean_ms d.csv) f=$(mean_ms f.csv)
  printf '| %s | %s bytes | %s ms | %s ms | %s | %s ms | %s | %s KB |\n' "$name" "$size" "$s" "$d" \
    "$(awk -v a="$s" -v b="$d" 'BEGIN { printf "%.2f", a / b }')" "$f" \
    "$(awk -v a="$s" -v b="$f" 'BEGIN { printf "%.2f", a / b }')" "$rss"
  rm -f s.csv d.csv f.csv
  cd - >/dev/null
done
