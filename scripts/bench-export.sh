#!/usr/bin/env bash
# Whole-process export timings: our export_tool against ffmpeg's v360 filter making
# the same six cube faces from the same panorama, run alternately, each case
# REPEATS times (default 3). Prints the median wall time of each, their ratio, and
# both programs' peak resident memory (from /usr/bin/time).
#
# Usage: scripts/bench-export.sh [REPEATS]
# Environment: ORVANE_BUILD_DIR (an existing Release build; default: a build-bench of its own), ORVANE_DATA_DIR (default
# ../shared/data), ORVANE_BENCH_TMP (where the faces are written, default $TMPDIR or /tmp).
set -euo pipefail
cd "$(dirname "$0")/.."
repeats=${1:-3}
build=${ORVANE_BUILD_DIR:-build-bench}
data=${ORVANE_DATA_DIR:-$(cd .. && pwd)/shared/data}
scratch_root=${ORVANE_BENCH_TMP:-${TMPDIR:-/tmp}}

# The tools this needs: ffmpeg and GNU time.
need=()
command -v ffmpeg >/dev/null || need+=(ffmpeg)
[ -x /usr/bin/time ] || need+=(time)
if ((${#need[@]})); then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

if [ -n "${ORVANE_BUILD_DIR:-}" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
else  # a build of its own, with only what the tool needs
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANE_BUILD_TESTS=OFF -DORVANE_BUILD_APP=OFF >/dev/null
fi
cmake --build "$build" --target export_tool -j "$(nproc)" >/dev/null
tool="$build/bench/export_tool"

scratch=$(mktemp -d "$scratch_root/orvane-bench-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# ffmpeg: one remap of the whole cube (six faces side by side, front right back
# left up down), cut into six faces, each encoded to its own file.
ffmpeg_faces() {  # input face_size ext interp outdir [codec options...]
  local input=$1 size=$2 ext=$3 interp=$4 dir=$5
  shift 5
  local graph="[0:v]v360=input=e:output=c6x1:out_forder=frblud:interp=${interp}:w=$((size * 6)):h=${size},split=6"
  local i outputs=() names=(front right back left up down)
  for i in 0 1 2 3 4 5; do graph+="[s$i]"; done
  for i in 0 1 2 3 4 5; do
    graph+=";[s$i]crop=${size}:${size}:$((i * size)):0[f$i]"
    outputs+=(-map "[f$i]" -frames:v 1 "$@" "$dir/${names[$i]}.$ext")
  done
  ffmpeg -hide_banner -loglevel error -y -i "$input" -filter_complex "$graph" "${outputs[@]}"
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf "%-52s %9s %9s %7s %11s %11s\n" "case" "ours s" "ffmpeg s" "ratio" "ours MiB" "ffmpeg MiB"

run_case() {  # label input face_size ext ffmpeg_interp "our options" [ffmpeg codec options...]
  local label=$1 input=$2 size=$3 ext=$4 interp=$5 ours_opts=$6
  shift 6
  [ -f "$input" ] || { echo "missing input $input" >&2; return 1; }
  local ours_t=() ffm_t=() ours_m=() ffm_m=() r dir result
  for ((r = 0; r < repeats; r++)); do
    dir="$scratch/ours"; rm -rf "$dir"; mkdir -p "$dir"
    # shellcheck disable=SC2086
    result=$(measure "$tool" "$input" $ours_opts --out "$dir")
    ours_t+=("${result% *}"); ours_m+=("${result#* }")
    [ "$(ls "$dir" | wc -l)" -eq 6 ] || { echo "ours wrote $(ls "$dir" | wc -l) files" >&2; return 1; }
    dir="$scratch/ffmpeg"; rm -rf "$dir"; mkdir -p "$dir"
    result=$(measure ffmpeg_faces "$input" "$size" "$ext" "$interp" "$dir" "$@")
    ffm_t+=("${result% *}"); ffm_m+=("${result#* }")
  done
  local ot ft om fm
  ot=$(printf "%s\n" "${ours_t[@]}" | median)
  ft=$(printf "%s\n" "${ffm_t[@]}" | median)
  om=$(printf "%s\n" "${ours_m[@]}" | median)
  fm=$(printf "%s\n" "${ffm_m[@]}" | median)
  awk -v l="$label" -v ot="$ot" -v ft="$ft" -v om="$om" -v fm="$fm" \
    'BEGIN { printf "%-52s %9.2f %9.2f %7.2f %11.0f %11.0f\n", l, ot, ft, (ft > 0 ? ot / ft : 0), om / 1024, fm / 1024 }'
}

# Runs a command under GNU time; prints "<wall seconds> <peak RSS KiB>". GNU time
# cannot run a shell function, so ffmpeg_faces goes through bash (exported).
export -f ffmpeg_faces
measure() {
  local out="$scratch/time.txt" cmd=("$@")
  if [ "${cmd[0]}" = ffmpeg_faces ]; then cmd=(bash -c 'ffmpeg_faces "$@"' _ "${cmd[@]:1}"); fi
  /usr/bin/time -f "%e %M" -o "$out" "${cmd[@]}" >"$scratch/stdout.txt" 2>"$scratch/stderr.txt" || {
    echo "failed: $*" >&2
    cat "$scratch/stderr.txt" >&2
    return 1
  }
  cat "$out"
}

bm="$data/bluemarble_8192x4096.jpg"
cw="$data/chess-world_4096x2048.jpg"
mars="$data/mars_2048x1024.png"
run_case "bluemarble 8192 -> 6 x 2048 JPEG (ffmpeg near)" "$bm" 2048 jpg near "--size 2048 --encoding jpg" -q:v 3
run_case "bluemarble 8192 -> 6 x 2048 PNG (ffmpeg near)" "$bm" 2048 png near "--size 2048 --encoding png"
run_case "bluemarble 8192 -> native (2048) PNG (ffmpeg near)" "$bm" 2048 png near "--size native --encoding png"
run_case "chess-world 4096 -> 6 x 1024 PNG supersampled (lanczos)" "$cw" 1024 png lanczos "--size 1024 --encoding png --supersample"
run_case "mars 2048 PNG -> native (512) PNG (ffmpeg near)" "$mars" 512 png near "--size native --encoding png"

# One detailed run of the bar case, with our per-phase times.
echo
echo "our phases, bluemarble 8192 -> 6 x 2048 JPEG:"
dir="$scratch/ours"; rm -rf "$dir"; mkdir -p "$dir"
"$tool" "$bm" --size 2048 --encoding jpg --out "$dir" | sed 's/^/  /'
