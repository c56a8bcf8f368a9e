#!/usr/bin/env bash
# Whole-process export timings: our export_tool (decode, six faces through the
# renderer, files written) against ffmpeg's v360 filter making the same six cube
# faces from the same panorama, in the same run, alternately, each case REPEATS
# times (default 5). Prints for every workload the median wall time of each, their
# ratio against the bar, and both programs' median peak resident memory (GNU time),
# then the size of our PNG faces against libpng's default encoding of the same
# pixels (zlib level 6, adaptive filters), and one run's phases.
#
# The bars:
#   bluemarble 8192 -> six 2048 PNG:             ours <= 0.25 x ffmpeg nearest, less memory
#   bluemarble 8192 -> six 2048 JPEG:            ours <= 0.40 x ffmpeg nearest, less memory
#   chess-world 4096 -> six 1024 PNG supersampled (a 16384 grid, 1.6 billion samples), one row for
#   each sampling route this processor has (export_tool --kernel), fastest first:
#                                    AVX-512 route: ours <= 0.75 x ffmpeg lanczos, less memory than ffmpeg cubic
#                                    AVX2 route:    ours <= 1.0 x ffmpeg lanczos, less memory than ffmpeg cubic
#                                    portable:      ours <= 1.5 x ffmpeg lanczos, less memory than ffmpeg cubic
#   PNG faces:                                   at most 5 % larger than libpng's default
#
# Usage: scripts/bench-export.sh [REPEATS]
# Environment: ORVANE_BUILD_DIR (an existing Release build; default: a build-bench of
# its own), ORVANE_DATA_DIR (default ../shared/data, read only), ORVANE_BENCH_TMP
# (where the faces are written, default $TMPDIR or /tmp).
# Needs ffmpeg and GNU time (Debian packages ffmpeg and time; installed here when
# missing). They are not in scripts/install-deps.sh: the benchmark is not part of CI.
set -euo pipefail
cd "$(dirname "$0")/.."
repeats=${1:-5}
build=${ORVANE_BUILD_DIR:-build-bench}
data=${ORVANE_DATA_DIR:-$(cd .. && pwd)/shared/data}
scratch_root=${ORVANE_BENCH_TMP:-${TMPDIR:-/tmp}}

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
else  # a build of its own, with only what the tools need
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANE_BUILD_TESTS=OFF -DORVANE_BUILD_APP=OFF >/dev/null
fi
cmake --build "$build" --target export_tool png_reference_tool -j "$(nproc)" >/dev/null
tool="$build/bench/export_tool"
pngref="$build/bench/png_reference_tool"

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
export -f ffmpeg_faces

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Runs a command under GNU time; prints "<wall seconds> <peak RSS KiB>". GNU time
# cannot run a shell function, so ffmpeg_faces goes through bash (exported).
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

printf "%-68s %8s %8s %7s %6s %5s %9s %9s %5s\n" "workload (ours vs ffmpeg)" "ours s" "ffmpeg s" "ratio" "bar" "" \
  "ours MiB" "ffm. MiB" ""
verdicts=()

# label input face_size ext "our options" bar_ratio "ffmpeg interp[,interp for the memory bar]" [ffmpeg codec options...]
# The first interpolation sets the time bar, the second (if any) the memory bar.
run_case() {
  local label=$1 input=$2 size=$3 ext=$4 ours_opts=$5 bar=$6 interps=$7
  shift 7
  [ -f "$input" ] || { echo "missing input $input" >&2; return 1; }
  local time_interp=${interps%%,*} mem_interp=${interps#*,}
  local ours_t=() ours_m=() ffm_t=() ffm_m=() mem_t=() mem_m=() r dir result
  for ((r = 0; r < repeats; r++)); do
    dir="$scratch/ours-$ext"; rm -rf "$dir"; mkdir -p "$dir"
    # shellcheck disable=SC2086
    result=$(measure "$tool" "$input" $ours_opts --out "$dir")
    ours_t+=("${result% *}"); ours_m+=("${result#* }")
    [ "$(ls "$dir" | wc -l)" -eq 6 ] || { echo "ours wrote $(ls "$dir" | wc -l) files" >&2; return 1; }
    dir="$scratch/ffmpeg"; rm -rf "$dir"; mkdir -p "$dir"
    result=$(measure ffmpeg_faces "$input" "$size" "$ext" "$time_interp" "$dir" "$@")
    ffm_t+=("${result% *}"); ffm_m+=("${result#* }")
    if [ "$mem_interp" != "$time_interp" ]; then
      rm -rf "$dir"; mkdir -p "$dir"
      result=$(measure ffmpeg_faces "$input" "$size" "$ext" "$mem_interp" "$dir" "$@")
      mem_t+=("${result% *}"); mem_m+=("${result#* }")
    fi
  done
  # Our faces of the last run stay for the size check.
  local keep="$scratch/last-$(printf "%s" "$label" | tr -c 'A-Za-z0-9' '_')"
  rm -rf "$keep"; mv "$scratch/ours-$ext" "$keep"
  local ot om ft fm
  ot=$(printf "%s\n" "${ours_t[@]}" | median); om=$(printf "%s\n" "${ours_m[@]}" | median)
  ft=$(printf "%s\n" "${ffm_t[@]}" | median); fm=$(printf "%s\n" "${ffm_m[@]}" | median)
  local mt="" mm=""
  if ((${#mem_t[@]})); then
    mt=$(printf "%s\n" "${mem_t[@]}" | median); mm=$(printf "%s\n" "${mem_m[@]}" | median)
  fi
  local bar_mem=${mm:-$fm}
  awk -v l="$label ($time_interp)" -v ot="$ot" -v ft="$ft" -v om="$om" -v fm="$fm" -v bar="$bar" -v bm="$bar_mem" \
    'BEGIN { r = ot / ft; printf "%-68s %8.2f %8.2f %7.3f %6.2f %5s %9.0f %9.0f %5s\n", l, ot, ft, r, bar,
             (r <= bar ? "ok" : "SLOW"), om / 1024, fm / 1024, (om < bm ? "ok" : "BIG") }'
  if [ -n "$mt" ]; then
    awk -v l="  ffmpeg $mem_interp, the memory bar" -v ot="$ot" -v ft="$mt" -v om="$om" -v fm="$mm" \
      'BEGIN { printf "%-68s %8.2f %8.2f %7.3f %6s %5s %9.0f %9.0f\n", l, ot, ft, ot / ft, "", "", om / 1024, fm / 1024 }'
  fi
  verdicts+=("$(awk -v ot="$ot" -v ft="$ft" -v bar="$bar" -v om="$om" -v bm="$bar_mem" \
    'BEGIN { print ((ot / ft <= bar && om < bm) ? "ok" : "missed") }') $label")
}

bm="$data/bluemarble_8192x4096.jpg"
cw="$data/chess-world_4096x2048.jpg"
run_case "bluemarble 8192 -> 6 x 2048 PNG" "$bm" 2048 png "--size 2048 --encoding png" 0.25 near
run_case "bluemarble 8192 -> 6 x 2048 JPEG" "$bm" 2048 jpg "--size 2048 --encoding jpg" 0.40 near -q:v 3
# The sampling routes this build and processor have: export_tool refuses the others
# before it reads anything.
routes=()
for route in avx512:0.75 avx2:1.0 portable:1.5; do
  refusal=$("$tool" /nonexistent --kernel "${route%%:*}" 2>&1 || true)
  [[ $refusal == *"has no"* ]] || routes+=("$route")
done
supersampled="chess-world 4096 -> 6 x 1024 PNG supersampled, ${routes[0]%%:*}"
for route in "${routes[@]}"; do
  run_case "chess-world 4096 -> 6 x 1024 PNG supersampled, ${route%%:*}" "$cw" 1024 png \
    "--size 1024 --encoding png --supersample --kernel ${route%%:*}" "${route#*:}" lanczos,cubic
done

echo
echo "PNG size against libpng's default encoding of the same pixels (bar: at most 1.05):"
for label in "bluemarble 8192 -> 6 x 2048 PNG" "$supersampled"; do
  line=$("$pngref" "$scratch/last-$(printf "%s" "$label" | tr -c 'A-Za-z0-9' '_')"/*.png | tail -1)
  awk -v l="$label" -v line="$line" 'BEGIN { split(line, f, " ");
    printf "  %-46s ours %10d B  libpng %10d B  ratio %.4f %s\n", l, f[2], f[3], f[4], (f[4] <= 1.05 ? "ok" : "LARGE") }'
  verdicts+=("$(awk -v line="$line" 'BEGIN { split(line, f, " "); print (f[4] <= 1.05 ? "ok" : "missed") }') PNG size, $label")
done

echo
echo "our phases, one run of each:"
for args in "$bm --size 2048 --encoding png" "$bm --size 2048 --encoding jpg" "$cw --size 1024 --encoding png --supersample"; do
  dir="$scratch/phases"; rm -rf "$dir"; mkdir -p "$dir"
  # shellcheck disable=SC2086
  "$tool" $args --out "$dir" | sed 's/^/  /'
  echo
done

printf "%s\n" "${verdicts[@]}"
