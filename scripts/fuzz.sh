#!/usr/bin/env bash
# Builds the PE image fuzzer with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) in build/fuzz and runs it on a temporary copy
# of the seed corpus in fuzz/corpus/pe_image, so the committed seeds stay as
# they are. Exits non-zero on any finding; the input that caused it is kept
# in build/fuzz/findings.
#   scripts/fuzz.sh [SECONDS]     (default 60)
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build="$repo/build/fuzz"
seconds=${1:-60}

cmake -S "$repo/fuzz" -B "$build" -G Ninja --log-level=WARNING \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target pe_image_fuzzer

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$repo/fuzz/corpus/pe_image" "$work/corpus"
mkdir -p "$build/findings"

echo "== Fuzzing PeImage for $seconds s"
"$build/pe_image_fuzzer" "$work/corpus" \
  -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
  -artifact_prefix="$build/findings/" -print_final_stats=1 2>"$work/log" || {
  tail -n 60 "$work/log" >&2
  echo "fuzz.sh: the PE image fuzzer found a fault; input kept in $build/findings" >&2
  exit 1
}
grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$work/log" || true
