"""Exports a checkpoint to ONNX (opset 11) and checks it in OpenCV's DNN.

Usage: export.py CKPT.pt OUT.onnx [--check-data SAMPLES.npz]

The check runs OpenCV DNN and PyTorch on the same inputs, prints the largest
difference of the logits (must stay below 1e-4) and the time per plate on
one thread.
"""
import argparse
import time

import cv2
import numpy as np
import torch

from common import INPUT_H, INPUT_W, normalise
from model import PlateNet


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("ckpt")
    ap.add_argument("out")
    ap.add_argument("--check-data", default="")
    a = ap.parse_args()

    model = PlateNet()
    model.load_state_dict(torch.load(a.ckpt))
    model.eval()
    dummy = torch.zeros(1, 1, INPUT_H, INPUT_W)
    torch.onnx.export(model, dummy, a.out, opset_version=11, input_names=["image"],
                      output_names=["logits"], do_constant_folding=True)

    if a.check_data:
        x_u8 = np.load(a.check_data)["x"][:200]
    else:
        x_u8 = np.random.default_rng(0).integers(0, 256, (50, INPUT_H, INPUT_W), dtype=np.uint8)
    x = normalise(x_u8)[:, None]

    cv2.setNumThreads(1)
    net = cv2.dnn.readNetFromONNX(a.out)
    worst = 0.0
    for i in range(len(x)):
        with torch.no_grad():
            ref = model(torch.from_numpy(x[i:i + 1])).numpy()
        net.setInput(x[i:i + 1])
        got = net.forward()
        assert got.shape == ref.shape, (got.shape, ref.shape)
        worst = max(worst, float(np.abs(got - ref).max()))
    print(f"max |opencv - torch| = {worst:.2e} over {len(x)} inputs, output shape {got.shape}")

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
