#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (libFuzzer + ASan + UBSan) and runs each for
# a bounded time:
#   decode_fuzzer      the source decoder, on a seed corpus of small images made by
#                      ImageMagick;
#   zlib_bands_fuzzer  the parallel zlib compressor's band joiner, checked by zlib.
# Usage: scripts/fuzz.sh [seconds [target...]]   (default 30 seconds, each target)
#   FUZZ_FORK=N             N fuzzing processes that carry on past findings
#   ORVANE_FUZZ_BUILD_DIR   the build folder (default build-fuzz)
# Exits non-zero on a finding, after every target has run; the input is kept in
# <build>/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
seconds=${1:-30}
shift $(($# > 0 ? 1 : 0))
targets=("$@")
((${#targets[@]})) || targets=(decode_fuzzer zlib_bands_fuzzer)
build=${ORVANE_FUZZ_BUILD_DIR:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORVANE_BUILD_FUZZ=ON -DORVANE_BUILD_TESTS=OFF -DORVANE_BUILD_BENCH=OFF -DORVANE_BUILD_APP=OFF \
  -DORVANE_SANITIZE=fuzz
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

# Seeds for each target, made once per build folder (called by name below).
# shellcheck disable=SC2317
seed_decode_fuzzer() {
  # Small images of every kind the decoder reads.
  convert -size 7x5 gradient:red-blue "$1/g.png"
  convert -size 7x5 gradient:red-blue -quality 80 "$1/baseline.jpg"
  convert -size 9x6 gradient:red-blue -interlace JPEG "$1/progressive.jpg"
  convert -size 8x4 gradient: -colorspace Gray "$1/grey.jpg"
  convert -size 8x4 gradient:cyan-yellow -colorspace CMYK "$1/cmyk.jpg"
  convert -size 6x3 gradient:red-blue -depth 16 "$1/deep.png"
  convert -size 6x3 xc:red -fill '#00ff0080' -draw 'point 1,1' -type PaletteAlpha "PNG8:$1/palette.png"
  convert -size 6x3 gradient: -alpha set -channel A -evaluate set 50% -type GrayscaleAlpha "$1/greya.png"
  convert -size 9x7 gradient:red-blue -interlace PNG "$1/interlaced.png"
  convert -size 5x3 gradient:red-blue "BMP3:$1/rgb24.bmp"
  convert -size 5x3 gradient:red-blue -alpha set "BMP:$1/rgba32.bmp"
  convert -size 5x3 gradient:red-blue -type Palette "BMP3:$1/palette.bmp"
  convert -size 5x3 gradient:red-blue -type Palette -compress RLE "BMP3:$1/rle8.bmp"
}
# shellcheck disable=SC2317
seed_zlib_bands_fuzzer() {
  # Level, band count, headroom, PNG width, PNG band size; band weights; data. Text
  # that compresses well (dynamic Huffman blocks), bytes that do not (stored blocks)
  # and an opaque picture's pixels.
  { printf '\x03\x05\x29\x10\x01\x01\x00\x07\x30\xff'; printf 'orvane cube faces %.0s' $(seq 300); } >"$1/text"
  { printf '\x0c\x03\x00\x05\x00\x10\x20\x30'; head -c 5000 /dev/urandom; } >"$1/noise"
  { printf '\x01\x08\x08\x20\x02\x01\x01\x01\x01\x01\x01\x01\x01'; for _ in $(seq 200); do printf '\x10\x20\x30\xff'; done; } >"$1/opaque"
}

mkdir -p "$build/artifacts"
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
extra=()
if [ -n "${FUZZ_FORK:-}" ]; then extra=(-fork="$FUZZ_FORK" -ignore_crashes=1); fi
status=0
for target in "${targets[@]}"; do
  seeds=$build/seeds-$target
  corpus=$build/corpus-$target
  mkdir -p "$seeds" "$corpus"
  [ -n "$(ls -A "$seeds")" ] || "seed_$target" "$seeds"
  echo "== $target: $seconds s"
  "$build/fuzz/$target" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=4096 -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" "${extra[@]}" "$corpus" "$seeds" || status=1
done
exit $status
