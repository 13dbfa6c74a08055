#!/usr/bin/env bash
# Times `splicer -M` making the nodediff of a pair beside `splicer -K`
# merging that pair's own nodediff, on generated pairs of 1,000,000 lines
# (79 MB) and of the merge benchmark's 100 MB (1,250,000 lines), with each
# one's peak memory; and -M alone on a weekly-size pair (40,000 lines, about
# 1,000 changes). Runs alternate, RUNS rounds, on one processor; a ratio is
# the median of the rounds' ratios, a time the median of its runs.
#
#   bench/make_diff.sh [RUNS] [SCRATCH]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10}

need=()
[ -x /usr/bin/time ] || need+=(time)
. tools/packages.sh
install_packages make_diff.sh "${need[@]}"
cmake --preset release >/dev/null
cmake --build --preset release -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target splicer make_pair >/dev/null
bin=$PWD/build/release
work=${2:-$PWD/build/bench}/make_diff
mkdir -p "$work"
cpu=$(taskset -cp $$ | sed 's/.*: //; s/.*[,-]//')

run_ms() {
  local start=$EPOCHREALTIME
  taskset -c "$cpu" "$@" >/dev/null 2>&1 </dev/null || { echo "make_diff.sh: '$*' failed" >&2; exit 1; }
  local end=$EPOCHREALTIME
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.2f", (e - s) * 1000 }'
}

median() {
  sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

peak_kb() {
  /usr/bin/time -f %M "$@" 2>&1 >/dev/null </dev/null | tail -n 1
}

echo "splicer -M beside the merge; $(df -T "$work" | awk 'NR == 2 { print $2 }') at $work; $(date -u +%F)"
echo
printf '| pair | lines | -M | merge | ratio | -M peak RSS | merge peak RSS | nodediff made | nodediff given |\n'
printf '|---|---|---|---|---|---|---|---|---|\n'
for pair in 1M:1000000 100MB:1250000; do
  name=${pair%%:*} nodes=${pair##*:}
  dir=$work/$name
  if [ ! -f "$dir/NODELIST.086.new" ]; then
    rm -rf "$dir" && mkdir -p "$dir"
    "$bin/make_pair" "$dir" --nodes "$nodes" --expect "$dir/NODELIST.086.new"
  fi
  cd "$dir"
  # The lists -M reads, apart from the merge's files.
  mkdir -p m
  cp -f NODELIST.079 m/NODELIST.079
  cp -f NODELIST.086.new m/NODELIST.086
  make=() merge=() ratio=()
  for _ in $(seq "$runs"); do
    rm -f m/NODEDIFF.086
    a=$(cd m && run_ms "$bin/splicer" -QM NODELIST.079 NODELIST.086)
    rm -f NODELIST.086
    b=$(run_ms "$bin/splicer" -QK)
    make+=("$a") merge+=("$b")
    ratio+=("$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", a / b }')")
  done
  cmp -s "$dir/NODELIST.086" "$dir/NODELIST.086.new" || { echo "make_diff.sh: the merge went wrong" >&2; exit 1; }
  rm -f m/NODEDIFF.086
  m_rss=$(cd m && peak_kb "$bin/splicer" -QM NODELIST.079 NODELIST.086)
  rm -f NODELIST.086
  g_rss=$(peak_kb "$bin/splicer" -QK)
  lines=$(wc -l < NODELIST.079)
  printf '| %s | %s | %s ms | %s ms | %s | %s MB | %s MB | %s bytes | %s bytes |\n' "$name" "$lines" \
    "$(printf '%s\n' "${make[@]}" | median)" "$(printf '%s\n' "${merge[@]}" | median)" \
    "$(printf '%s\n' "${ratio[@]}" | median)" "$(awk -v k="$m_rss" 'BEGIN { printf "%.1f", k / 1024 }')" \
    "$(awk -v k="$g_rss" 'BEGIN { printf "%.1f", k / 1024 }')" "$(stat -c %s m/NODEDIFF.086)" \
    "$(stat -c %s NODEDIFF.086)"
  cd - >/dev/null
done

echo
dir=$work/weekly
if [ ! -f "$dir/NODELIST.086.new" ]; then
  rm -rf "$dir" && mkdir -p "$dir"
  "$bin/make_pair" "$dir" --nodes 40000 --changes 15 --expect "$dir/NODELIST.086.new"
fi
cd "$dir"
cp -f NODELIST.086.new NODELIST.086
times=()
for _ in $(seq "$runs"); do
  rm -f NODEDIFF.086.made
  mkdir -p m && rm -f m/NODEDIFF.086 && cp -f NODELIST.079 NODELIST.086 m/
  times+=("$(cd m && run_ms "$bin/splicer" -QM NODELIST.079 NODELIST.086)")
done
changes=$(grep -c '^[AD]' NODEDIFF.086)
printf 'weekly-size pair: %s lines, %s drops and adds in its nodediff: -M takes %s ms (median of %s)\n' \
  "$(wc -l < NODELIST.079)" "$changes" "$(printf '%s\n' "${times[@]}" | median)" "$runs"
