#!/bin/sh
# The plate reader's whole recipe in one command, from tools/train_ocr:
#   sh train_all.sh [DATA_DIR] [WORK_DIR]
# DATA_DIR defaults to ../../../shared/data, WORK_DIR to /tmp/ocr. Crops and
# checkpoints stay in WORK_DIR; only the exported ONNX file lands in
# ../../recognizer/data/runtime_data/ocr/. The run continues from the shipped
# weights (START=scratch trains from random weights instead, and then needs
# MINUTES of 90 or more). GEN=1 (default) adds generated crops to a quarter
# of each batch: plates composed from real glyphs and surfaces of the
# training side (../plategen/glyphs.py, generate.py --bank) and plategen's
# drawn plates; GEN=0 leaves them out. COUNTRIES=us,eu limits the real
# crops (and the best checkpoint's judge) to those countries. Needs the
# Debian packages in README.md.
set -eu
cd "$(dirname "$0")"
DATA=${1:-../../../shared/data}
W=${2:-/tmp/ocr}
MINUTES=${MINUTES:-55}
THREADS=${THREADS:-1}
START=${START:-shipped}
GEN=${GEN:-1}
COUNTRIES=${COUNTRIES:-}
PY=/usr/bin/python3
OUT=../../recognizer/data/runtime_data/ocr/plate_ocr.onnx
mkdir -p "$W"

# Real crops: photos' training side, us_crops/ and br_crops/ (validation
# parts kept apart); synthetic plates, a quarter of them Brazilian.
$PY extract_real.py "$DATA" "$W" --augment 60 --crop-augment 12
$PY render_synth.py "$W/synth_val.npz" 2000 7 --workers 1 --br 0.25
$PY render_synth.py "$W/synth_train_0.npz" 16000 21 --workers 1 --br 0.3 --stroke-fonts 0.2
GEN_PATTERN=""
if [ "$GEN" = 1 ]; then
  # The glyph bank is cut by the shipped readers, before training replaces one.
  $PY ../plategen/glyphs.py "$DATA" "$W/bank"
  $PY ../plategen/generate.py "$W/composed" --bank "$W/bank" --count 10000 --seed 1 --regions us,eu
  $PY folder_to_npz.py "$W/gen_composed.npz" "$W/composed"
  GEN_PATTERN="$W/gen_*.npz"
  # Drawn plates, 1000 a chunk, picked up by the training as they appear.
  ( for k in 0 1 2 3 4 5 6 7; do
      $PY ../plategen/generate.py "$W/drawn_$k" --count 1000 --first $((k * 1000)) --seed 1 --regions us,eu &&
        $PY folder_to_npz.py "$W/gen_drawn_$k.npz" "$W/drawn_$k"
    done ) &
fi
# The other chunks are rendered while training runs; it picks them up.
( for i in 1 2; do
    $PY render_synth.py "$W/synth_train_$i.npz" 16000 $((21 + i)) --workers 1 --br 0.3 --stroke-fonts 0.2
  done ) &
RESUME=""
DEFAULT_LR=3e-3
if [ "$START" = shipped ]; then
  $PY onnx_init.py "$OUT" "$W/synth_val.npz" "$W/start.pt"
  RESUME="--resume $W/start.pt"
  DEFAULT_LR=1.5e-3
fi
LR=${LR:-$DEFAULT_LR}
# shellcheck disable=SC2086
$PY train.py --synth "$W/synth_train_[0-9].npz" --real "$W/real_train.npz" \
  --val "$W/synth_val.npz" --real-val "$W/real_val.npz" --out "$W/ckpt" \
  --minutes "$MINUTES" --lr "$LR" --threads "$THREADS" $RESUME \
  ${GEN_PATTERN:+--gen "$GEN_PATTERN" --gen-share 0.25} \
  ${COUNTRIES:+--countries "$COUNTRIES"}
wait
# CKPT=best (default): the checkpoint best on the validation crops; CKPT=last:
# the last one (the shipped weights). Check it against the tests.
$PY export.py "$W/ckpt/${CKPT:-best}.pt" "$OUT" --check-data "$W/synth_val.npz"
$PY evaluate.py "$OUT" synth="$W/synth_val.npz" real_val="$W/real_val.npz"
