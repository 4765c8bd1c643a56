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
# The judge's four numbers were chosen through the engine on the validation
# part (bench/region_bench --part val) and the even half's UCSD photos
# (alpr_bench --half even --states ucsd_=ca); see MODEL_CARD.md.
/usr/bin/python3 export.py "$work/state.pt" ../../recognizer/data/runtime_data/region \
  --layout-factor 1 --min-confidence 60 --min-look-unfitted 80 --min-look-sure 60
