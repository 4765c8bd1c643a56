"""Exports a checkpoint to ONNX (opset 11) with its .conf, and checks that
OpenCV's DNN module gives torch's outputs.

Usage: export.py CKPT.pt OUT_DIR [--layout-factor F] [--min-confidence C]

Writes OUT_DIR/us.onnx and OUT_DIR/us.conf (the engine's
runtime_data/region/). The two numbers are chosen on the validation part
(see calibrate.py).
"""
import argparse
import os

import cv2
import numpy as np
import torch

from common import INPUT_H, INPUT_W, load_labels, normalise, part, resize
from model import StateNet


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("ckpt")
    ap.add_argument("out_dir")
    ap.add_argument("--layout-factor", type=float, default=1.0)
    ap.add_argument("--min-confidence", type=float, default=0.0)
    a = ap.parse_args()
    torch.set_num_threads(1)
    ckpt = torch.load(a.ckpt)
    states = ckpt["states"]
    model = StateNet(len(states))
    model.load_state_dict(ckpt["state_dict"])
    model.eval()
    onnx_path = os.path.join(a.out_dir, "us.onnx")
    torch.onnx.export(model, torch.zeros(1, 3, INPUT_H, INPUT_W), onnx_path, opset_version=11,
                      input_names=["image"], output_names=["logits"], do_constant_folding=True)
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
                f"min_confidence = {a.min_confidence:g}\n")

    rows = part(load_labels(), "val")[:60]
    x = normalise(np.stack([resize(cv2.imread(r[0], cv2.IMREAD_COLOR)) for r in rows]))
    cv2.setNumThreads(1)
    net = cv2.dnn.readNetFromONNX(onnx_path)
    worst = 0.0
    for i in range(len(x)):
        with torch.no_grad():
            ref = model(torch.from_numpy(x[i:i + 1])).numpy()
        net.setInput(x[i:i + 1])
        worst = max(worst, float(np.abs(net.forward() - ref).max()))
    print(f"max |opencv - torch| = {worst:.2e} over {len(x)} crops; "
          f"{sum(p.numel() for p in model.parameters())} parameters")
    assert worst < 1e-3


if __name__ == "__main__":
    main()
