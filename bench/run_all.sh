#!/usr/bin/env bash
# Runs every benchmark and prints one table of the ratios they report.
#
#   bench/run_all.sh            install what is missing, build, run, print
#
# 1. Installs (apt-get) the packages the build needs (the list in .ci/run)
#    and those only the benchmarks need (Google Benchmark, RE2, Hyperscan,
#    PCRE2, GMime, the command-line text extractors, clamav, clamd, rspamd,
#    SpamAssassin, Python for the table).
# 2. Configures a Release build with -DPS_BENCH=ON in its own folder
#    (BENCH_BUILD_DIR, default build-bench) and builds the benchmark programs
#    (target bench_all; JOBS in parallel, default all cores).
# 3. Runs every program of <build>/bench/manifest.txt - every executable any
#    bench/<folder>/CMakeLists.txt adds, found by CMake - with
#    BENCH_REPETITIONS repetitions (default 3) of at least BENCH_MIN_TIME
#    seconds each (default 0.2), JSON results under <build>/bench/results/.
# 4. Prints the ratio table: for each folder, the lines of its ratios.txt
#    computed on the medians of the repetitions.
#
# A benchmark folder added later needs nothing here: its programs are found
# through the manifest, and its ratios.txt declares what to compare. Each
# line of ratios.txt (# starts a comment):
#
#   label | benchmark A | benchmark B | metric | goal
#
# gives A's metric divided by B's: metric is real_time or cpu_time (then the
# ratio says how many times B's cost A takes) or items_per_second or
# bytes_per_second (how many times B's speed A reaches); with B "-" A's own
# metric (a counter such as p99_ms) is checked. goal is "<=x",
# ">=x" or "-". A {name} part in benchmark A matches one path element of
# the benchmark names (no "/"); every match gives one row, with {name}
# replaced in the label and in benchmark B. BENCH_FILTER (a regular
# expression) limits the benchmarks run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build="${BENCH_BUILD_DIR:-build-bench}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac
repetitions="${BENCH_REPETITIONS:-3}"
min_time="${BENCH_MIN_TIME:-0.2}"
jobs="${JOBS:-$(nproc)}"

# ---- packages -----------------------------------------------------------------
mapfile -t packages < <(sed -n '/^packages=(/,/^)/p' .ci/run | sed '1d;$d' | tr -s ' \t' '\n' | sed '/^$/d')
packages+=(libbenchmark-dev libre2-dev libhyperscan-dev libpcre2-dev libgmime-3.0-dev libarchive-tools python3 zip curl
           poppler-utils docx2txt catdoc antiword clamav clamav-daemon rspamd spamassassin)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# ---- build (the benchmark programs only) -------------------------------------------
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPS_BENCH=ON >/dev/null
echo "building the benchmarks in $build (log: $build/bench/build.log)" >&2
if ! cmake --build "$build" -j"$jobs" --target bench_all >"$build/bench/build.log" 2>&1; then
  tail -n 30 "$build/bench/build.log" >&2
  exit 1
fi

# ---- run --------------------------------------------------------------------------
results="$build/bench/results"
rm -rf "$results"
mkdir -p "$results"
failed=()
while read -r folder program; do
  [ -n "$folder" ] || continue
  name=$(basename "$program")
  echo "== $folder/$name" >&2
  args=(--benchmark_repetitions="$repetitions" --benchmark_min_time="$min_time"
        --benchmark_out="$results/$folder--$name.json" --benchmark_out_format=json)
  [ -n "${BENCH_FILTER:-}" ] && args+=(--benchmark_filter="$BENCH_FILTER")
  if ! (cd "$results" && "$program" "${args[@]}" >"$results/$folder--$name.txt" 2>&1); then
    failed+=("$folder/$name")
  fi
done <"$build/bench/manifest.txt"

python3 "$root/bench/ratio_table.py" "$root/bench" "$results" "$build/bench/manifest.txt" "${failed[@]}"
