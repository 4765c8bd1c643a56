#!/bin/sh
# Retrains the US state network and writes it into the engine's runtime data:
#   sh tools/train_region/train.sh          (from the repository root)
# Needs Debian's python3-torch, python3-onnx, python3-opencv, python3-numpy and
# the labelled crops in ../shared/data/us_crops (or PELORIN_DATA). About 12 minutes of one core.
set -eu
cd "$(dirname "$0")"
work=${TMPDIR:-/tmp}/train_region
mkdir -p "$work"
/usr/bin/python3 train.py "$work/state.pt" --part train --epochs 40 --seed 1
# layout_factor and min_confidence were chosen on the validation part through
# the engine (bench/region_bench --part val); see MODEL_CARD.md.
/usr/bin/python3 export.py "$work/state.pt" ../../recognizer/data/runtime_data/region \
  --layout-factor 1 --min-confidence 32
