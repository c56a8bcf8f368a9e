#!/usr/bin/env bash
# Kills a large export with SIGKILL at ten moments and counts what it leaves in
# the output folder: temporaries (none may be left), and faces that differ from a
# complete export (none may: a face is the old one or the whole new one).
# Usage: scripts/kill-during-export.sh [BUILD_DIR] [SOURCE]
#   BUILD_DIR defaults to build; SOURCE to the 8192 × 4096 bluemarble panorama.
# The export is 8192-pixel BMP faces (201 MB each), the largest files a face makes.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
source=${2:-../shared/data/bluemarble_8192x4096.jpg}
tool="$build/bench/export_tool"
[ -x "$tool" ] || { echo "no $tool: build the export_tool target first" >&2; exit 2; }
[ -f "$source" ] || { echo "no source $source" >&2; exit 2; }

work=$(mktemp -d /tmp/orvane-kill-XXXXXX)
trap 'rm -rf "$work"' EXIT
export_to() { "$tool" "$source" --size 8192 --encoding bmp --out "$1" >/dev/null; }

# The complete faces, and how long a whole export takes here (milliseconds).
start=$(date +%s%N)
export_to "$work/reference"
whole=$(( ($(date +%s%N) - start) / 1000000 ))
(cd "$work/reference" && md5sum -- *.bmp) >"$work/reference.md5"
echo "a whole export takes ${whole} ms"

left=0 damaged=0
for run in 1 2 3 4 5 6 7 8 9 10; do
  out="$work/run$run"
  mkdir -p "$out"
  # Every other run replaces a complete earlier export, the rest write a fresh folder.
  if (( run % 2 == 0 )); then cp "$work/reference"/*.bmp "$out/"; fi
  delay=$(( whole * run / 11 ))  # spread over the export, from its start to near its end
  "$tool" "$source" --size 8192 --encoding bmp --out "$out" >/dev/null 2>&1 &
  pid=$!
  sleep "$(printf '%d.%03d' $((delay / 1000)) $((delay % 1000)))"
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  temporaries=$(find "$out" -mindepth 1 -name '.*' | wc -l)
  faces=$(find "$out" -maxdepth 1 -name '*.bmp' | wc -l)
  wrong=0
  for face in "$out"/*.bmp; do
    [ -e "$face" ] || continue
    expected=$(grep " $(basename "$face")\$" "$work/reference.md5" | cut -d' ' -f1)
    [ "$(md5sum <"$face" | cut -d' ' -f1)" = "$expected" ] || wrong=$((wrong + 1))
  done
  echo "run $run: killed after ${delay} ms: $faces whole faces, $temporaries temporaries left, $wrong damaged faces"
  left=$((left + temporaries))
  damaged=$((damaged + wrong))
  rm -rf "$out"
done
echo "temporaries left in ten runs: $left; damaged faces: $damaged"
[ "$left" -eq 0 ] && [ "$damaged" -eq 0 ]
