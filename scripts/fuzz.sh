#!/usr/bin/env bash
# Builds the decoder fuzz target with clang (libFuzzer + ASan + UBSan) and runs it
# for a bounded time on a seed corpus of small images made by ImageMagick.
# Usage: scripts/fuzz.sh [seconds]   (default 30)
#   FUZZ_FORK=N             N fuzzing processes that carry on past findings
#   ORVANE_FUZZ_BUILD_DIR   the build folder (default build-fuzz)
# Exits non-zero on a finding; the input is kept in <build>/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
seconds=${1:-30}
build=${ORVANE_FUZZ_BUILD_DIR:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORVANE_BUILD_FUZZ=ON -DORVANE_BUILD_TESTS=OFF -DORVANE_BUILD_BENCH=OFF -DORVANE_BUILD_APP=OFF \
  -DORVANE_SANITIZE=fuzz
cmake --build "$build" -j "$(nproc)" --target decode_fuzzer

seeds=$build/seeds
corpus=$build/corpus
mkdir -p "$seeds" "$corpus"
if [ -z "$(ls -A "$seeds")" ]; then
  # Small images of every kind the decoder reads.
  convert -size 7x5 gradient:red-blue "$seeds/g.png"
  convert -size 7x5 gradient:red-blue -quality 80 "$seeds/baseline.jpg"
  convert -size 9x6 gradient:red-blue -interlace JPEG "$seeds/progressive.jpg"
  convert -size 8x4 gradient: -colorspace Gray "$seeds/grey.jpg"
  convert -size 8x4 gradient:cyan-yellow -colorspace CMYK "$seeds/cmyk.jpg"
  convert -size 6x3 gradient:red-blue -depth 16 "$seeds/deep.png"
  convert -size 6x3 xc:red -fill '#00ff0080' -draw 'point 1,1' -type PaletteAlpha "PNG8:$seeds/palette.png"
  convert -size 6x3 gradient: -alpha set -channel A -evaluate set 50% -type GrayscaleAlpha "$seeds/greya.png"
  convert -size 9x7 gradient:red-blue -interlace PNG "$seeds/interlaced.png"
  convert -size 5x3 gradient:red-blue "BMP3:$seeds/rgb24.bmp"
  convert -size 5x3 gradient:red-blue -alpha set "BMP:$seeds/rgba32.bmp"
  convert -size 5x3 gradient:red-blue -type Palette "BMP3:$seeds/palette.bmp"
  convert -size 5x3 gradient:red-blue -type Palette -compress RLE "BMP3:$seeds/rle8.bmp"
fi
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
mkdir -p "$build/artifacts"
extra=()
if [ -n "${FUZZ_FORK:-}" ]; then extra=(-fork="$FUZZ_FORK" -ignore_crashes=1); fi
"$build/fuzz/decode_fuzzer" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=4096 -timeout=10 \
  -print_final_stats=1 -artifact_prefix="$build/artifacts/" "${extra[@]}" "$corpus" "$seeds"
