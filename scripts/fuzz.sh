#!/usr/bin/env bash
# Builds the libFuzzer targets under AddressSanitizer and UndefinedBehaviorSanitizer and
# runs each for the given number of seconds (default 20) over a work copy of its seed corpus.
# Usage: scripts/fuzz.sh [seconds-per-target] [target...]
# FUZZ_RUNS=N stops each target after N inputs, if its time is not up first (libFuzzer's -runs);
# FUZZ_RUNS=0 only replays the seed corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib.sh

seconds=${1:-20}
shift $(($# > 0 ? 1 : 0))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(parse_uuid parse_krn build to_pascal_case mint_uuid7 column_import)
runs=()
[ -z "${FUZZ_RUNS:-}" ] || runs=(-runs="$FUZZ_RUNS")

# The longest input each target is given.
max_len_of() {
  case $1 in
    # Several chunks of a few hundred rows each, with their offsets or views, text bytes and
    # dictionaries; the text past the input's end is a filler, so more bytes add little.
    column_import) echo 4096 ;;
    # 1100 bytes reach past the 512-byte KRN limit and the 500 bytes of builder fields.
    *) echo 1100 ;;
  esac
}

# Debian 12's default clang (14) cannot compile libstdc++'s <expected>, so there clang 16 builds
# against its own libc++; from Debian 13 on the default clang and libstdc++ do. Testing and
# unstable give no VERSION_ID: they are past 12.
ID="" VERSION_ID=""
source /etc/os-release
if [ "$ID" = debian ] && [ -n "$VERSION_ID" ] && [ "${VERSION_ID%%.*}" -le 12 ]; then
  ensure_debian_packages clang-16 libc++-16-dev libc++abi-16-dev libclang-rt-16-dev cmake ninja-build
  cxx=clang++-16
  cxx_flags="-stdlib=libc++"
else
  ensure_debian_packages clang cmake ninja-build
  major=$(clang++ -dumpversion | cut -d. -f1)
  ensure_debian_packages "libclang-rt-$major-dev"
  cxx=clang++
  cxx_flags=""
fi

work=build/fuzz
# Debian's own cmake, not whatever a Python environment on PATH provides.
configure /usr/bin/cmake "$work/cmake" \
  -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$cxx_flags" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g" \
  -DCORVALEN_BUILD_MODULE=OFF -DCORVALEN_BUILD_TESTS=OFF -DCORVALEN_BUILD_FUZZERS=ON \
  -DCORVALEN_SANITIZE=address,undefined -DCORVALEN_WARNINGS_AS_ERRORS=ON
/usr/bin/cmake --build "$work/cmake"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
failed=()
for target in "${targets[@]}"; do
  corpus=$work/corpus/$target
  findings=$work/findings/$target
  rm -rf "$corpus" "$findings"
  mkdir -p "$corpus" "$findings"
  cp fuzz/corpus/"$target"/* "$corpus"/
  log=$work/$target.log
  echo "== fuzzing $target for ${seconds}s"
  if "$work/cmake/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len="$(max_len_of "$target")" \
       "${runs[@]}" -timeout=10 -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" \
       >"$log" 2>&1; then
    executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "$target: ${executed:-?} inputs run, no finding"
  else
    tail -n 60 "$log"
    echo "$target: FINDING (full log $log, input saved under $findings/)"
    failed+=("$target")
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found faults in: ${failed[*]}"
  exit 1
fi
