"""Sequence accuracy of the exported model, run through OpenCV DNN.

Usage: evaluate.py MODEL.onnx NAME=SAMPLES.npz [NAME=SAMPLES.npz ...]

Prints per set: greedy top-1 sequence accuracy, and how often the truth is
among the beam search's 10 best strings.
"""
import os
import sys

import cv2
import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))  # tools/: pelorin_train
from pelorin_train.reader import BLANK, CHARSET, greedy_decode, normalise  # noqa: E402


def softmax(logits):
    e = np.exp(logits - logits.max(axis=0, keepdims=True))
    return e / e.sum(axis=0, keepdims=True)


def beam_search(probs, width=10):
    """CTC prefix beam search over probs (C, T); returns [(text, p)] best first."""
    beams = {"": (1.0, 0.0)}  # prefix -> (p ending in blank, p ending in non-blank)
    for t in range(probs.shape[1]):
        col = probs[:, t]
        nxt = {}

        def add(prefix, pb, pnb):
            ob, onb = nxt.get(prefix, (0.0, 0.0))
            nxt[prefix] = (ob + pb, onb + pnb)

        for prefix, (pb, pnb) in beams.items():
            add(prefix, (pb + pnb) * col[BLANK], 0.0)
            for k in range(1, probs.shape[0]):
                p = col[k]
                if p < 1e-4:
                    continue
                ch = CHARSET[k - 1]
                if prefix and prefix[-1] == ch:
                    add(prefix, 0.0, pnb * p)          # repeat collapses
                    if pb > 0:
                        add(prefix + ch, 0.0, pb * p)  # needs a blank between
                else:
                    add(prefix + ch, 0.0, (pb + pnb) * p)
        beams = dict(sorted(nxt.items(), key=lambda kv: -(kv[1][0] + kv[1][1]))[:width])
    return [(k, v[0] + v[1]) for k, v in beams.items()]


def main():
    net = cv2.dnn.readNetFromONNX(sys.argv[1])
    for arg in sys.argv[2:]:
        name, path = arg.split("=", 1)
        d = np.load(path)
        xs, ys = d["x"], list(d["y"])
        top1 = top10 = 0
        for x_u8, truth in zip(xs, ys):
            net.setInput(normalise(x_u8)[None, None])
            logits = net.forward()[0, :, 0, :]
            top1 += greedy_decode(logits) == truth
            top10 += any(t == truth for t, _ in beam_search(softmax(logits)))
        n = len(xs)
        print(f"{name}: {n} crops, top-1 {top1 / n:.3f}, in top-10 {top10 / n:.3f}")


if __name__ == "__main__":
    main()
