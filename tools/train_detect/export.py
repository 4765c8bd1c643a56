"""Exports a checkpoint to ONNX (opset 11) and checks it in OpenCV's DNN.

Usage: export.py CKPT.pt OUT.onnx [--data DATA_DIR]

The input's height and width are free (multiples of 16). The check runs
OpenCV DNN and PyTorch on the same prepared pictures (the training side of the
benchmark photographs when --data is given, else random ones of several
sizes), prints the largest logit difference (must stay below 1e-3) and the
median time on one thread at 640x480 and 1280x720.
"""
import argparse
import os
import sys
import time

import cv2
import numpy as np
import onnx
import torch

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))  # tools/: pelorin_train
from contract import to_input, truth_of  # noqa: E402
from model import PlateDetectNet, multiply_adds  # noqa: E402
from pelorin_train.onnx_check import export, largest_difference  # noqa: E402


def inline_shared_initialisers(path):
    """The exporter shares equal weight tensors through Identity nodes,
    which OpenCV 4.6 cannot import: give each its own copy instead."""
    m = onnx.load(path)
    g = m.graph
    inits = {i.name: i for i in g.initializer}
    kept = []
    for n in g.node:
        if n.op_type == "Identity" and n.input[0] in inits:
            t = onnx.TensorProto()
            t.CopyFrom(inits[n.input[0]])
            t.name = n.output[0]
            g.initializer.append(t)
        else:
            kept.append(n)
    del g.node[:]
    g.node.extend(kept)
    onnx.checker.check_model(m)
    onnx.save(m, path)


def median_ms(net, blob, runs=21):
    times = []
    for _ in range(runs):
        t = time.perf_counter()
        net.setInput(blob)
        net.forward()
        times.append((time.perf_counter() - t) * 1000)
    return float(np.median(times))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("ckpt")
    ap.add_argument("out")
    ap.add_argument("--data", default="")
    a = ap.parse_args()

    model = PlateDetectNet()
    model.load_state_dict(torch.load(a.ckpt))
    model.eval()
    export(model, torch.zeros(1, 1, 384, 512), a.out, "heatmap",
           dynamic_axes={"image": {2: "height", 3: "width"}, "heatmap": {2: "cells_down", 3: "cells_across"}})
    inline_shared_initialisers(a.out)

    if a.data:
        blobs = [to_input(cv2.imread(p))[0] for _, p, _ in truth_of(a.data, "even")]
    else:
        r = np.random.default_rng(0)
        blobs = [to_input(r.integers(0, 256, (h, w), dtype=np.uint8))[0]
                 for h, w in [(480, 640), (720, 1280), (100, 300), (384, 512), (37, 51)]]

    net, worst, _ = largest_difference(model, a.out, blobs)
    print(f"max |opencv - torch| = {worst:.2e} over {len(blobs)} pictures")

    for w, h in [(640, 480), (1280, 720)]:
        blob, _ = to_input(np.full((h, w), 128, np.uint8))
        print(f"opencv dnn, 1 thread, {w}x{h} (input {blob.shape[3]}x{blob.shape[2]}): "
              f"median {median_ms(net, blob):.2f} ms")
    params = sum(p.numel() for p in model.parameters())
    print(f"{params} parameters, {multiply_adds(model) / 1e6:.1f} M multiply-adds at 512x384")
    if worst > 1e-3:
        raise SystemExit("OpenCV and PyTorch disagree")


if __name__ == "__main__":
    main()
