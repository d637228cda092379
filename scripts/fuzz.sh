#!/usr/bin/env bash
# Builds the fuzzers with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) in build/fuzz and runs them. Exits non-zero on
# the first finding; the input that caused it is kept in
# build/fuzz/findings/TARGET.
#
#   scripts/fuzz.sh SECONDS [TARGET...]
# explores: each target runs for SECONDS from a random seed, starting from
# its committed seeds in fuzz/corpus/TARGET (read only) and from what earlier
# runs found in build/fuzz/corpus/TARGET. What it finds differs from run to
# run and from machine to machine.
#
#   scripts/fuzz.sh --fixed [TARGET...]
# checks, with the same answer on every clone: each target replays every
# committed seed, then runs a fixed number of inputs from a fixed random seed,
# starting from the committed seeds only. The test command runs this.
#
# The targets are all of them unless named:
#   pe_image byte_text address_text signature_pattern signature_scanner engine
#   signature_maker collection_format address_list collection_resolver elf_image
#   collection_update
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build="$repo/build/fuzz"
if [ "${1:-}" = --fixed ]; then
  seconds=
elif [[ "${1:-}" =~ ^[0-9]+$ ]]; then
  seconds=$1
else
  echo "usage: $0 SECONDS [TARGET...] | $0 --fixed [TARGET...]" >&2
  exit 2
fi
shift
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(pe_image byte_text address_text signature_pattern signature_scanner engine signature_maker
           collection_format address_list collection_resolver elf_image collection_update)
fi

# The longest input each target is worth: a PE file needs its headers and a
# few sections, an ELF file its headers and tables; the engine builds each input several times; the maker's code
# section holds 0x200 bytes after nine bytes of choices, the update's after
# its choices and edits.
max_len() {
  case "$1" in
    pe_image|elf_image) echo 8192 ;;
    collection_resolver) echo 8192 ;;
    engine) echo 256 ;;
    signature_maker) echo 600 ;;
    collection_update) echo 700 ;;
    *) echo 1024 ;;
  esac
}

# The inputs a fixed check runs per target after its seeds: at most about
# half a minute each on one core, the maker and the collections being the
# slowest per input; the update, which makes a collection and places it in a
# second build per input, about a minute.
fixed_runs() {
  case "$1" in
    signature_maker|collection_update) echo 1500 ;;
    engine|collection_resolver) echo 20000 ;;
    collection_format) echo 100000 ;;
    pe_image|elf_image) echo 200000 ;;
    signature_pattern|signature_scanner) echo 500000 ;;
    *) echo 1000000 ;;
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
  mkdir -p "$build/findings/$target"
  log="$build/logs/$target.log"
  if [ -n "$seconds" ]; then
    echo "== Fuzzing $target for $seconds s"
    mkdir -p "$build/corpus/$target"
    corpus="$build/corpus/$target"
    budget=(-max_total_time="$seconds")
  else
    # A fresh folder for what the run adds, so that neither the committed
    # seeds nor earlier explorations change what it does.
    echo "== Checking $target: its seeds, then $(fixed_runs "$target") inputs from a fixed seed"
    corpus="$build/fixed/$target"
    rm -rf "$corpus"
    mkdir -p "$corpus"
    budget=(-seed=1 -runs="$(fixed_runs "$target")")
  fi
  "$build/${target}_fuzzer" "$corpus" "$repo/fuzz/corpus/$target" "${budget[@]}" \
    -timeout=10 -rss_limit_mb=2048 -max_len="$(max_len "$target")" \
    -artifact_prefix="$build/findings/$target/" -print_final_stats=1 2>"$log" || {
    tail -n 60 "$log" >&2
    echo "fuzz.sh: the $target fuzzer found a fault; input kept in $build/findings/$target" >&2
    exit 1
  }
  grep -E '^(Done|stat::number_of_executed_units|stat::peak_rss_mb)' "$log" || true
done
