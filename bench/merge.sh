#!/usr/bin/env bash
# Times `splicer -K` on generated pairs of about 1, 30 and 100 MB beside the
# floor of copying the previous nodelist with dd, through 128 KB buffers
# (splicer's own size) and through 4096-byte ones, each plain and with
# conv=fsync (splicer forces the new nodelist to disk before it reports
# success). The five run in turn, RUNS rounds, all on one
# processor, so that a change in the machine's load meets all of them
# alike, and each output is removed right after its run, so that every run
# starts with the same files; each ratio is the median of the rounds'
# ratios, each time the median of its runs. Before the rounds it checks
# that the portable paths (SPLICER_PORTABLE=1) write the same bytes as the
# fast ones. It also reports splicer's peak memory
# (median of seven runs), and the CRC's speed over 4096-byte blocks along
# each path.
#
# Then the 100 MB merge as a person runs it, at a terminal (standard input
# and output on a pseudo-terminal whose output is read as it comes, by
# bench/pty_run), beside the same merge redirected through the same runner,
# in paired rounds: with the runner on a processor of its own, as a
# terminal's reader is, and with runner and merge on one; and how long
# after an Esc typed halfway through the merge the program says it stopped
# (runner and merge on one processor).
#
#   bench/merge.sh [RUNS] [SCRATCH]
#
# SCRATCH is where the pairs are made and merged (default build/bench); on a
# tmpfs such as /dev/shm fsync costs nothing and the table shows the work
# alone.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10}

need=()
[ -x /usr/bin/time ] || need+=(time)
command -v zip >/dev/null || need+=(zip)
command -v unzip >/dev/null || need+=(unzip)
. tools/packages.sh
install_packages merge.sh "${need[@]}"
cmake --preset release >/dev/null
cmake --build --preset release -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target splicer make_pair line_bench pty_run >/dev/null
bin=$PWD/build/release
work=${2:-$PWD/build/bench}
mkdir -p "$work"

# Every timed command runs on the same processor, the last one this shell
# may use, so that no run gains or loses by where the scheduler puts it.
cpu=$(taskset -cp $$ | sed 's/.*: //; s/.*[,-]//')
# The terminal's reader goes on the one before it, where there is one.
reader_cpu=$(taskset -cp $$ | sed 's/.*: //' | tr ',' '\n' |
  awk -F- '{ for (i = $1; i <= (NF == 2 ? $2 : $1); i++) print i }' | tail -n 2 | head -n 1)

# Milliseconds one run of the command takes, to 0.01 ms.
run_ms() {
  local start=$EPOCHREALTIME
  taskset -c "$cpu" "$@" >/dev/null 2>&1 </dev/null || { echo "merge.sh: '$*' failed" >&2; exit 1; }
  local end=$EPOCHREALTIME
  awk -v s="$start" -v e="$end" 'BEGIN { printf "%.2f", (e - s) * 1000 }'
}

median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.2f", m }'
}

ratio() {
  awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f", a / b }'
}

features=$(grep -m1 -o -w -E 'pclmulqdq|vpclmulqdq|avx2|avx512bw' /proc/cpuinfo 2>/dev/null | sort -u | tr '\n' ' ' | sed 's/ $//' || true)
echo "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ //'), $(nproc --all) cores, timed on processor $cpu;" \
  "fast paths for: ${features:-none}; $(df -T "$work" | awk 'NR == 2 { print $2 }') at $work; $(date -u +%F)"
echo

printf '| pair | nodelist | splicer | dd 128k | ratio | dd 128k fsync | ratio | dd 4k | ratio | dd 4k fsync | ratio | peak RSS |\n'
printf '|---|---|---|---|---|---|---|---|---|---|---|---|\n'
for pair in 1MB:12500 30MB:375000 100MB:1250000; do
  name=${pair%%:*} nodes=${pair##*:}
  dir=$work/$name
  if [ ! -f "$dir/NODELIST.079" ]; then
    rm -rf "$dir" && mkdir -p "$dir"
    "$bin/make_pair" "$dir" --nodes "$nodes"
  fi
  cd "$dir"
  rm -f NODELIST.086 copy portable.086
  SPLICER_PORTABLE=1 "$bin/splicer" -K >/dev/null </dev/null || { echo "merge.sh: portable run failed" >&2; exit 1; }
  mv NODELIST.086 portable.086
  "$bin/splicer" -K >/dev/null </dev/null || { echo "merge.sh: $name: the merge failed" >&2; exit 1; }
  cmp -s NODELIST.086 portable.086 || { echo "merge.sh: $name: the fast and portable paths differ" >&2; exit 1; }
  rm -f NODELIST.086 portable.086
  s=() d=() f=() rd=() rf=() d4=() f4=() rd4=() rf4=()
  # Freeing a file's pages just before a run changes the run's time.
  for ((i = 0; i <= runs; i++)); do
    ts=$(run_ms "$bin/splicer" -K)
    rm -f NODELIST.086
    td=$(run_ms dd if=NODELIST.079 of=copy bs=128k)
    rm -f copy
    tf=$(run_ms dd if=NODELIST.079 of=copy bs=128k conv=fsync)
    rm -f copy
    td4=$(run_ms dd if=NODELIST.079 of=copy bs=4096)
    rm -f copy
    tf4=$(run_ms dd if=NODELIST.079 of=copy bs=4096 conv=fsync)
    rm -f copy
    [ "$i" -eq 0 ] && continue  # the first round warms the caches
    s+=("$ts") d+=("$td") f+=("$tf") rd+=("$(ratio "$ts" "$td")") rf+=("$(ratio "$ts" "$tf")")
    d4+=("$td4") f4+=("$tf4") rd4+=("$(ratio "$ts" "$td4")") rf4+=("$(ratio "$ts" "$tf4")")
  done
  rss=$(for i in 1 2 3 4 5 6 7; do
    rm -f NODELIST.086
    /usr/bin/time -f %M "$bin/splicer" -K 2>&1 >/dev/null </dev/null | tail -n 1
  done | sort -n | sed -n 4p)
  rm -f NODELIST.086
  printf '| %s | %s bytes | %.0f ms | %.0f ms | %.2f | %.0f ms | %.2f | %.0f ms | %.2f | %.0f ms | %.2f | %s KB |\n' \
    "$name" "$(stat -c %s NODELIST.079)" "$(median "${s[@]}")" \
    "$(median "${d[@]}")" "$(median "${rd[@]}")" "$(median "${f[@]}")" "$(median "${rf[@]}")" \
    "$(median "${d4[@]}")" "$(median "${rd4[@]}")" "$(median "${f4[@]}")" "$(median "${rf4[@]}")" "$rss"
  cd - >/dev/null
done

# A ZIP nodediff: the merge reads the member as it unpacks it, beside
# unpacking it to a file with unzip -p first and merging the plain pair.
# The two run in turn, RUNS rounds, and the ratio is the median of the
# rounds' ratios; peak RSS as above, for a plain merge and a packed one.
echo
printf '| pair | ZIP nodediff | splicer, packed | unzip -p, then splicer | ratio | peak RSS plain | peak RSS packed |\n'
printf '|---|---|---|---|---|---|---|\n'
peak_rss() {
  for i in 1 2 3 4 5 6 7; do
    rm -f NODELIST.086
    /usr/bin/time -f %M "$bin/splicer" -K 2>&1 >/dev/null </dev/null | tail -n 1
  done | sort -n | sed -n 4p
}
for name in 1MB 30MB 100MB; do
  dir=$work/$name
  packed=$work/$name-packed unzipped=$work/$name-unzipped
  rm -rf "$packed" "$unzipped" && mkdir -p "$packed" "$unzipped"
  cp "$dir/NODELIST.079" "$packed/" && cp "$dir/NODELIST.079" "$unzipped/"
  (cd "$dir" && zip -q -9 "$packed/NODEDIFF.Z86" NODEDIFF.086)
  p=() u=() r=()
  for ((i = 0; i <= runs; i++)); do
    cd "$packed" && rm -f NODELIST.086
    tp=$(run_ms "$bin/splicer" -K)
    cd "$unzipped" && rm -f NODELIST.086 NODEDIFF.086
    tu=$(run_ms sh -c "unzip -p ../$name-packed/NODEDIFF.Z86 NODEDIFF.086 > NODEDIFF.086 && '$bin/splicer' -K")
    cmp -s NODELIST.086 "$packed/NODELIST.086" || { echo "merge.sh: $name: the packed merge differs" >&2; exit 1; }
    [ "$i" -eq 0 ] && continue
    p+=("$tp") u+=("$tu") r+=("$(ratio "$tp" "$tu")")
  done
  plain_rss=$(cd "$unzipped" && peak_rss)
  packed_rss=$(cd "$packed" && peak_rss)
  printf '| %s | %s bytes | %.0f ms | %.0f ms | %.2f | %s KB | %s KB |\n' "$name" "$(stat -c %s "$packed/NODEDIFF.Z86")" \
    "$(median "${p[@]}")" "$(median "${u[@]}")" "$(median "${r[@]}")" "$plain_rss" "$packed_rss"
  cd "$work"
  rm -rf "$packed" "$unzipped"
done

echo
printf '| CRC over 4096 bytes | GB/s |\n|---|---|\n'
"$bin/line_bench" --benchmark_filter='BM_CrcPath/.*/4096$' --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true 2>/dev/null |
  awk '/_median/ { split($1, n, "/"); for (i = 1; i <= NF; i++) if ($i ~ /bytes_per_second=/) { v = $i; sub(/.*=/, "", v) }
                   sub(/\/s$/, "", v); x = v + 0; if (substr(v, length(v)) == "M") x /= 1000
                   printf "| %s | %.1f |\n", n[2], x }'

echo
printf '| at a terminal | redirected | terminal | ratio | ratio, one processor | Esc to stop, median | slowest |\n'
printf '|---|---|---|---|---|---|---|\n'
cd "$work/100MB"
# The runner's own measure of the merge, in ms: from its start to its end;
# the runner on the processor given first, the merge on the second.
pty_ms() {
  local on=$1 got
  shift
  got=$(taskset -c "$on" "$bin/pty_run" --cpu "$cpu" "$@" "$bin/splicer" -K) || { echo "merge.sh: pty_run $* failed" >&2; exit 1; }
  echo "${got%% *}"
}
r=() t=() rt=() rt1=()
for ((i = 0; i <= runs; i++)); do
  rm -f NODELIST.086
  tr=$(pty_ms "$reader_cpu" --redirected)
  rm -f NODELIST.086
  tt=$(pty_ms "$reader_cpu")
  rm -f NODELIST.086
  tr1=$(pty_ms "$cpu" --redirected)
  rm -f NODELIST.086
  tt1=$(pty_ms "$cpu")
  [ "$i" -eq 0 ] && continue
  r+=("$tr") t+=("$tt") rt+=("$(ratio "$tt" "$tr")") rt1+=("$(ratio "$tt1" "$tr1")")
done
half=$(awk -v t="$(median "${t[@]}")" 'BEGIN { printf "%.0f", t / 2 }')
e=()
for ((i = 0; i < runs; i++)); do
  rm -f NODELIST.086
  got=$(taskset -c "$cpu" "$bin/pty_run" --esc-after "$half" "$bin/splicer" -K) || { echo "merge.sh: Esc was not taken" >&2; exit 1; }
  e+=("${got##* }")
done
rm -f NODELIST.086
printf '| 100MB | %.0f ms | %.0f ms | %.2f | %.2f | %.1f ms | %.1f ms |\n' "$(median "${r[@]}")" "$(median "${t[@]}")" \
  "$(median "${rt[@]}")" "$(median "${rt1[@]}")" "$(median "${e[@]}")" "$(printf '%s\n' "${e[@]}" | sort -g | tail -n 1)"
