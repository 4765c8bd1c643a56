"""Exports a checkpoint to ONNX (opset 11) and checks it in OpenCV's DNN.

Usage: export.py CKPT.pt OUT.onnx [--check-data SAMPLES.npz]

The check runs OpenCV DNN and PyTorch on the same inputs, prints the largest
difference of the logits (must stay below 1e-4) and the time per plate on
one thread.
"""
import argparse
import os
import sys
import time

import numpy as np
import torch

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))  # tools/: pelorin_train
from model import PlateNet  # noqa: E402
from pelorin_train.onnx_check import export, largest_difference  # noqa: E402
from pelorin_train.reader import INPUT_H, INPUT_W, normalise  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("ckpt")
    ap.add_argument("out")
    ap.add_argument("--check-data", default="")
    a = ap.parse_args()

    model = PlateNet()
    model.load_state_dict(torch.load(a.ckpt))
    model.eval()
    export(model, torch.zeros(1, 1, INPUT_H, INPUT_W), a.out, "logits")

    if a.check_data:
        x_u8 = np.load(a.check_data)["x"][:200]
    else:
        x_u8 = np.random.default_rng(0).integers(0, 256, (50, INPUT_H, INPUT_W), dtype=np.uint8)
    x = normalise(x_u8)[:, None]

    net, worst, shape = largest_difference(model, a.out, [x[i:i + 1] for i in range(len(x))])
    print(f"max |opencv - torch| = {worst:.2e} over {len(x)} inputs, output shape {shape}")

    times = []
    for _ in range(5):
        t = time.perf_counter()
        for i in range(len(x)):
            net.setInput(x[i:i + 1])
            net.forward()
        times.append((time.perf_counter() - t) / len(x) * 1000)
    print(f"opencv dnn, 1 thread: median {sorted(times)[2]:.3f} ms per plate")
    params = sum(p.numel() for p in model.parameters())
    print(f"{params} parameters")
    if worst > 1e-4:
        raise SystemExit("OpenCV and PyTorch disagree")


if __name__ == "__main__":
    main()
