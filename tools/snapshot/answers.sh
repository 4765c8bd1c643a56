#!/usr/bin/env bash
# Saves what the engine answers on the shared data, without timing fields,
# so that a change meant to keep behaviour can be shown to keep it:
#   tools/snapshot/answers.sh BUILD_DIR OUT_DIR
#   diff -r before/ after/
# Writes, per country folder (us, eu, br), the JSON answers of pelorin-read
# (plain, and with --detect-region), the JSON of the sample image, and the
# window's list of the development video (pelorin_bench --verbose).
set -euo pipefail
build=$(realpath "$1")
out=$(mkdir -p "$2" && realpath "$2")
root=$(cd "$(dirname "$0")/../.." && pwd)
data=${PELORIN_DATA:-$root/../shared/data}
data=$(realpath "$data")
cd "$build/sample"
strip_timing() { sed -E 's/"(processing_time_ms|epoch_time)":[0-9.eE+-]+/"\1":0/g'; }
for c in us eu br; do
  [ -d "$data/$c" ] || continue
  "$build/bin/pelorin-read" --json -j 2 --country "$c" "$data/$c" 2>"$out/$c.stderr" | strip_timing >"$out/$c.jsonl" || true
  "$build/bin/pelorin-read" --json -j 2 --country "$c" --detect-region "$data/$c" 2>/dev/null | strip_timing \
    >"$out/$c.detect_region.jsonl" || true
done
"$build/bin/pelorin-read" "$data/us" >"$out/us.lines" 2>&1 || true
"$build/bin/pelorin-read" --json image.jpg | strip_timing >"$out/sample.jsonl"
if [ -f "$data/video/video.mp4" ] && [ -x "$build/bin/pelorin_bench" ]; then
  QT_QPA_PLATFORM=offscreen "$build/bin/pelorin_bench" --video "$data/video/video.mp4" \
    --csv "$data/video/video.csv" --verbose 2>/dev/null | grep -E '^ +frame +[0-9]+:|^ +(listed|truth|wrong) ' >"$out/video.list" || true
  "$build/bin/pelorin-read" --json -j 1 --country eu "$data/video/video.mp4" 2>/dev/null | strip_timing >"$out/video.jsonl" || true
fi
ls -l "$out"
