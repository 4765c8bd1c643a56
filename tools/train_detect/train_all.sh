#!/bin/sh
# The plate finder's recipe in one command, from tools/train_detect:
#   sh train_all.sh [DATA_DIR] [WORK_DIR]
# (defaults ../../../shared/data and /tmp/det). Both phases of README.md,
# export into ../../recognizer/data/runtime_data/detect/, then the figures.
set -eu
cd "$(dirname "$0")"
D=${1:-../../../shared/data}
W=${2:-/tmp/det}
PY=/usr/bin/python3
OUT=../../recognizer/data/runtime_data/detect/plate_detect.onnx
mkdir -p "$W/patches" "$W/patches2"
for i in $(seq 1 16); do $PY make_patches.py "$D" "$W/patches/train_$i.npz" 2000 "$i"; done
$PY make_patches.py "$D" "$W/patches/val.npz" 512 1000
$PY train.py --patches "$W/patches/train_*.npz" --val "$W/patches/val.npz" --out "$W/ckpt1" --minutes 16
for i in $(seq 101 116); do $PY make_patches.py "$D" "$W/patches2/train_$i.npz" 2000 "$i"; done
$PY make_patches.py "$D" "$W/patches2/val.npz" 512 1000
$PY train.py --patches "$W/patches2/train_*.npz" --val "$W/patches2/val.npz" \
  --out "$W/ckpt2" --minutes 40 --lr 2e-3 --resume "$W/ckpt1/last.pt"
$PY export.py "$W/ckpt2/last.pt" "$OUT" --data "$D"
$PY evaluate.py "$OUT" "$D" --sweep 0.3,0.4,0.5,0.6,0.7,0.8
