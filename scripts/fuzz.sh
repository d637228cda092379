#!/usr/bin/env bash
# Builds the fuzzers with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) in build/fuzz and runs each for the time given.
# Each target starts from its committed seeds in fuzz/corpus/TARGET (read
# only) and from what earlier runs found in build/fuzz/corpus/TARGET. Exits
# non-zero on the first finding; the input that caused it is kept in
# build/fuzz/findings/TARGET.
#   scripts/fuzz.sh [SECONDS [TARGET...]]
# SECONDS per target (default 16, so that the whole set takes about two
# minutes); the targets are all of them unless named:
#   pe_image byte_text address_text signature_pattern signature_scanner engine
#   signature_maker collection_format address_list
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build="$repo/build/fuzz"
seconds=${1:-16}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(pe_image byte_text address_text signature_pattern signature_scanner engine signature_maker
           collection_format address_list)
fi

# The longest input each target is worth: a PE file needs its headers and a
# few sections; the engine builds each input several times; the maker's code
# section holds 0x200 bytes after nine bytes of choices.
max_len() {
  case "$1" in
    pe_image) echo 8192 ;;
    engine) echo 256 ;;
    signature_maker) echo 600 ;;
    *) echo 1024 ;;
  esac
}

cmake -S "$repo/fuzz" -B "$build" -G Ninja --log-level=WARNING \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target "${targets[@]/%/_fuzzer}"

mkdir -p "$build/logs"
for target in "${targets[@]}"; do
  if [ ! -d "$repo/fuzz/corpus/$target" ]; then
    echo "fuzz.sh: no fuzzer named '$target'" >&2
    exit 2
  fi
  mkdir -p "$build/corpus/$target" "$build/findings/$target"
  log="$build/logs/$target.log"
  echo "== Fuzzing $target for $seconds s"
  "$build/${target}_fuzzer" "$build/corpus/$target" "$repo/fuzz/corpus/$target" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$(max_len "$target")" \
    -artifact_prefix="$build/findings/$target/" -print_final_stats=1 2>"$log" || {
    tail -n 60 "$log" >&2
    echo "fuzz.sh: the $target fuzzer found a fault; input kept in $build/findings/$target" >&2
    exit 1
  }
  grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$log" || true
done
