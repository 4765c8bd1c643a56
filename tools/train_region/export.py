"""Exports a checkpoint to ONNX (opset 11) with its .conf, and checks that
OpenCV's DNN module gives torch's outputs.

Usage: export.py CKPT.pt OUT_DIR [--layout-factor F] [--min-confidence C]
                 [--min-look-unfitted U] [--min-look-sure S]

Writes OUT_DIR/us.onnx and OUT_DIR/us.conf (the engine's
runtime_data/region/). The four numbers are chosen on the validation part
and the even half's UCSD photos (see MODEL_CARD.md).
"""
import argparse
import os
import sys

import cv2
import numpy as np
import torch

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))  # tools/: pelorin_train
from state_input import INPUT_H, INPUT_W, normalise, resize  # noqa: E402
from model import StateNet  # noqa: E402
from pelorin_train.data import DATA_DIR, read_labels  # noqa: E402
from pelorin_train.onnx_check import export, largest_difference  # noqa: E402
from pelorin_train.splits import in_state_part  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("ckpt")
    ap.add_argument("out_dir")
    ap.add_argument("--layout-factor", type=float, default=1.0)
    ap.add_argument("--min-confidence", type=float, default=0.0)
    ap.add_argument("--min-look-unfitted", type=float, default=0.0)
    ap.add_argument("--min-look-sure", type=float, default=0.0)
    a = ap.parse_args()
    torch.set_num_threads(1)
    ckpt = torch.load(a.ckpt)
    states = ckpt["states"]
    model = StateNet(len(states))
    model.load_state_dict(ckpt["state_dict"])
    model.eval()
    onnx_path = os.path.join(a.out_dir, "us.onnx")
    export(model, torch.zeros(1, 3, INPUT_H, INPUT_W), onnx_path, "logits")
    with open(os.path.join(a.out_dir, "us.conf"), "w") as f:
        f.write("# US state from the plate's look (tools/train_region/MODEL_CARD.md tells how it\n"
                "# was made). Input: the plate's box in colour (BGR), resized to input_width x\n"
                "# input_height (aspect not kept; area averaging when a side shrinks, else\n"
                "# bilinear), as float (p - 127.5) / 127.5. Output: one logit per label.\n"
                f"model = us.onnx\ninput_width = {INPUT_W}\ninput_height = {INPUT_H}\n"
                f"labels = {' '.join(states)}\n"
                "# Likelihood of a text that fits a state's layouts relative to one that does not.\n"
                f"layout_factor = {a.layout_factor:g}\n"
                "# Below this confidence (percent) the state is not told.\n"
                f"min_confidence = {a.min_confidence:g}\n"
                "# A state whose layouts the reading does not fit is told only when the look\n"
                "# alone gives it at least this (percent).\n"
                f"min_look_unfitted = {a.min_look_unfitted:g}\n"
                "# Below this (percent) for its best state the look is unsure (small,\n"
                "# washed-out plates in photographs) and the layouts decide alone: a reading\n"
                "# that fits exactly one state's layouts is that state's.\n"
                f"min_look_sure = {a.min_look_sure:g}\n")

    rows = [r for r in read_labels(os.path.join(DATA_DIR, "us_crops")) if in_state_part(r["plate"], "val")][:60]
    x = normalise(np.stack([resize(cv2.imread(r["path"], cv2.IMREAD_COLOR)) for r in rows]))
    _, worst, _ = largest_difference(model, onnx_path, [x[i:i + 1] for i in range(len(x))])
    print(f"max |opencv - torch| = {worst:.2e} over {len(x)} crops; "
          f"{sum(p.numel() for p in model.parameters())} parameters")
    if worst >= 1e-3:
        raise SystemExit("OpenCV and PyTorch disagree")


if __name__ == "__main__":
    main()
