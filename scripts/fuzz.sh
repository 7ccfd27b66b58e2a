#!/usr/bin/env bash
# The fuzz targets (fuzz/): built with clang, libFuzzer and the address and
# undefined-behaviour sanitizers in build/fuzz.
#
#   scripts/fuzz.sh [MINUTES]  a campaign of MINUTES (default 30) per target on
#                              every core (FUZZ_JOBS: fewer); new inputs that reach new code are
#                              added to fuzz/corpus/<target> (nothing taken out),
#                              crashes land in build/fuzz/crashes/<target>
#   scripts/fuzz.sh --ci       what the test command runs: every target replays
#                              its corpus, then fuzzes for a short bounded time
#                              (FUZZ_CI_SECONDS, default 25) without touching
#                              the corpus
#   scripts/fuzz.sh --seeds    writes the seed inputs (seed-*) of the corpora
#                              again with the library itself
#
# Every campaign appends one line per target to build/fuzz/campaigns.log:
# the executions, the seconds, the rate and what it found. An input that once
# broke something is kept in the corpus as regress-<what> and replayed by
# every run (and by the suite, see fuzz/CMakeLists.txt).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
build=${FUZZ_BUILD:-build/fuzz}   # another folder lets a campaign run beside the test command
targets=(fuzz_image fuzz_calls)
jobs=${FUZZ_JOBS:-$(nproc 2>/dev/null || echo 2)}   # cores a campaign uses

build_targets() {
  CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBRELLIN_FUZZ=ON -DBRELLIN_TESTS=OFF >/dev/null
  cmake --build "$build" -j "$jobs" --target "${targets[@]}" fuzz_seeds
}

# The runs and seconds of a libFuzzer log: its last status line and its
# final statistics.
runs_of() { grep -aoE '^#[0-9]+' "$1" | tail -1 | tr -d '#'; }

record() {  # target runs seconds findings
  local runs=${2:-0} rate=0
  [ -n "$runs" ] || runs=0
  [ "$3" -gt 0 ] && rate=$(( runs / $3 ))
  local line
  line="$(date -u +%Y-%m-%dT%H:%M:%SZ) $1 runs=$runs seconds=$3 rate=${rate}/s findings=$4"
  echo "$line" | tee -a "$build/campaigns.log"
}

ci() {
  local seconds=${FUZZ_CI_SECONDS:-25}
  local status=0
  for t in "${targets[@]}"; do
    local corpus=fuzz/corpus/$t work=$build/ci/$t
    rm -rf "$work" && mkdir -p "$work/new" "$work/crashes"
    echo "== $t: replaying $(ls "$corpus" | wc -l) inputs of $corpus"
    if ! "$build/bin/$t" -runs=0 "$corpus" >"$work/replay.log" 2>&1; then
      tail -40 "$work/replay.log"
      status=1
      continue
    fi
    # A short campaign from the corpus; what it finds stays in build/.
    ( "$build/bin/$t" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 \
        -artifact_prefix="$work/crashes/" "$work/new" "$corpus" >"$work/fuzz.log" 2>&1; echo $? >"$work/rc" ) &
  done
  wait
  for t in "${targets[@]}"; do
    local work=$build/ci/$t
    [ -f "$work/rc" ] || continue
    local rc findings
    rc=$(cat "$work/rc")
    findings=$(ls "$work/crashes" | wc -l)
    record "$t" "$(runs_of "$work/fuzz.log")" "$seconds" "$findings"
    if [ "$rc" != 0 ] || [ "$findings" != 0 ]; then
      grep -a -A30 'ERROR\|broken promise\|runtime error' "$work/fuzz.log" | head -60
      echo "$t: the campaign found something; the input is in $work/crashes" >&2
      status=1
    fi
  done
  return $status
}

seeds() {
  for t in "${targets[@]}"; do rm -f fuzz/corpus/$t/seed-*; mkdir -p fuzz/corpus/$t; done
  MXSIM_PERSIST=0 "$build/bin/fuzz_seeds" fuzz/corpus/fuzz_image fuzz/corpus/fuzz_calls
}

campaign() {
  local minutes=$1
  local seconds=$(( minutes * 60 ))
  for t in "${targets[@]}"; do
    local corpus=fuzz/corpus/$t work=$build/campaign/$t
    mkdir -p "$work/new" "$build/crashes/$t"
    echo "== $t: $minutes minutes on $jobs cores"
    local before
    before=$(ls "$build/crashes/$t" | wc -l)
    "$build/bin/$t" -fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 -timeout=30 \
      -rss_limit_mb=4096 -max_total_time="$seconds" -artifact_prefix="$build/crashes/$t/" \
      "$work/new" "$corpus" >"$work/fuzz.log" 2>&1 || true
    local found=$(( $(ls "$build/crashes/$t" | wc -l) - before ))
    record "$t" "$(runs_of "$work/fuzz.log")" "$seconds" "$found"
    # Add what reaches code the corpus does not; nothing is taken out of
    # the corpus (a minimised corpus is minimal for the fuzz build's own
    # coverage, and may lose inputs that reach branches the plain builds
    # tell apart).
    "$build/bin/$t" -merge=1 -artifact_prefix="$build/crashes/$t/" "$corpus" "$work/new" \
      >"$work/merge.log" 2>&1
    echo "$t: corpus now $(ls "$corpus" | wc -l) inputs"
    [ "$found" = 0 ] || echo "$t: $found new crashes in $build/crashes/$t" >&2
  done
}

case "${1:-}" in
  --ci) build_targets >/dev/null; ci ;;
  --seeds) build_targets >/dev/null; seeds ;;
  ''|[0-9]*) build_targets; campaign "${1:-30}" ;;
  *) echo "usage: scripts/fuzz.sh [MINUTES] | --ci | --seeds" >&2; exit 2 ;;
esac
