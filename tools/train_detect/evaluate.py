"""Scores the exported detector through OpenCV DNN on the benchmark photographs.

Usage: evaluate.py MODEL.onnx DATA_DIR [--threshold 0.5] [--sweep 0.3,0.4,...]

Per half of photo_halves (even = the training side, odd = held out) and
country: recall of true boxes (some component box with IoU > 0.3), share of
true boxes whose centre lies inside some component box, components per
picture that match no true box, the component/true width and height ratios
of the matched boxes, and the median time per picture (preparation +
network + components) on one thread. The post-processing is the one the
C++ side runs (contract.py).
"""
import argparse
import os
import sys
import time

import cv2
import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))  # tools/: pelorin_train
from contract import boxes_from_heatmap, to_input, truth_of  # noqa: E402


def iou(a, b):
    ax, ay, aw, ah = a[:4]
    bx, by, bw, bh = b[:4]
    ix = max(0.0, min(ax + aw, bx + bw) - max(ax, bx))
    iy = max(0.0, min(ay + ah, by + bh) - max(ay, by))
    inter = ix * iy
    return inter / (aw * ah + bw * bh - inter)


def centre_inside(truth, box):
    cx, cy = truth[0] + truth[2] / 2, truth[1] + truth[3] / 2
    return box[0] <= cx <= box[0] + box[2] and box[1] <= cy <= box[1] + box[3]


def run(net, data_dir, half, country):
    """Heatmaps and timings of every picture of one half of one country."""
    out = []
    for _, path, truths in truth_of(data_dir, half, (country,)):
        img = cv2.imread(path)
        t = time.perf_counter()
        blob, s = to_input(img)
        net.setInput(blob)
        logits = net.forward()[0, 0]
        boxes_from_heatmap(logits, s)
        ms = (time.perf_counter() - t) * 1000
        out.append((img.shape[1], img.shape[0], truths, logits, s, ms))
    return out


def score(runs, threshold):
    found = centred = n_true = false = 0
    ratios = []
    for _, _, truths, logits, s, _ in runs:
        boxes = boxes_from_heatmap(logits, s, threshold)
        used = set()
        for t in truths:
            n_true += 1
            best = max(range(len(boxes)), key=lambda k: iou(t, boxes[k]), default=None)
            if best is not None and iou(t, boxes[best]) > 0.3:
                found += 1
                used.add(best)
                ratios.append((boxes[best][2] / t[2], boxes[best][3] / t[3]))
            if any(centre_inside(t, b) for b in boxes):
                centred += 1
                used.update(k for k, b in enumerate(boxes) if centre_inside(t, b))
        false += len(boxes) - len(used)
    r = np.array(ratios) if ratios else np.zeros((0, 2))
    return {
        "pictures": len(runs), "plates": n_true,
        "recall": found / max(1, n_true), "centre": centred / max(1, n_true),
        "false_per_picture": false / max(1, len(runs)),
        "w_ratio": float(r[:, 0].mean()) if len(r) else float("nan"),
        "h_ratio": float(r[:, 1].mean()) if len(r) else float("nan"),
    }


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("model")
    ap.add_argument("data_dir")
    ap.add_argument("--threshold", type=float, default=0.5)
    ap.add_argument("--sweep", default="")
    ap.add_argument("--halves", default="even,odd")
    a = ap.parse_args()

    cv2.setNumThreads(1)
    net = cv2.dnn.readNetFromONNX(a.model)
    print("| half | country | pictures | plates | recall IoU>0.3 | centre inside | false per picture "
          "| width ratio | height ratio |")
    print("| --- | --- | --- | --- | --- | --- | --- | --- | --- |")
    timings = {}
    cache = {}
    for half in a.halves.split(","):
        for country in ("us", "eu"):
            runs = run(net, a.data_dir, half, country)
            cache[(half, country)] = runs
            for w, h, _, _, _, ms in runs:
                timings.setdefault((w, h), []).append(ms)
            r = score(runs, a.threshold)
            print(f"| {half} | {country} | {r['pictures']} | {r['plates']} | {r['recall']:.3f} "
                  f"| {r['centre']:.3f} | {r['false_per_picture']:.2f} | {r['w_ratio']:.2f} "
                  f"| {r['h_ratio']:.2f} |")
    for size in [(640, 480), (1280, 720)]:
        if size in timings:
            print(f"{size[0]}x{size[1]}: median {np.median(timings[size]):.2f} ms per picture "
                  f"over {len(timings[size])} (first runs included)")
    # Repeated runs on one picture of each size, for a steadier figure.
    for w, h in [(640, 480), (1280, 720)]:
        img = np.full((h, w, 3), 128, np.uint8)
        ts = []
        for _ in range(31):
            t = time.perf_counter()
            blob, s = to_input(img)
            net.setInput(blob)
            boxes_from_heatmap(net.forward()[0, 0], s)
            ts.append((time.perf_counter() - t) * 1000)
        print(f"{w}x{h} repeated: median {np.median(ts):.2f} ms per picture")
    if a.sweep:
        print("threshold sweep (recall / centre / false per picture):")
        for th in [float(v) for v in a.sweep.split(",")]:
            parts = []
            for key, runs in cache.items():
                r = score(runs, th)
                parts.append(f"{key[0]} {key[1]} {r['recall']:.3f}/{r['centre']:.3f}/{r['false_per_picture']:.2f}")
            print(f"  {th:.2f}: " + "; ".join(parts))


if __name__ == "__main__":
    main()
