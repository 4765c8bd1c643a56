"""Renders synthetic plate crops with their labels (pelorin_train.synth).

Usage: render_synth.py OUT.npz COUNT SEED [--workers N] [--stroke-fonts S] [--br B]
"""
import argparse
import multiprocessing as mp
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))  # tools/: pelorin_train
from pelorin_train.reader import INPUT_H, INPUT_W  # noqa: E402
from pelorin_train.synth import Renderer  # noqa: E402


def work(args):
    seed, count, stroke_share, br_share = args
    r = Renderer(seed)
    r.stroke_font_share = stroke_share
    r.br_share = br_share
    xs = np.empty((count, INPUT_H, INPUT_W), np.uint8)
    labels = []
    for i in range(count):
        xs[i], lab = r.sample()
        labels.append(lab)
    return xs, labels


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("count", type=int)
    ap.add_argument("seed", type=int)
    ap.add_argument("--workers", type=int, default=2)
    ap.add_argument("--stroke-fonts", type=float, default=0.0,
                    help="share of plates drawn with OpenCV's stroke fonts")
    ap.add_argument("--br", type=float, default=0.0,
                    help="share of Brazilian plates (old grey and Mercosur series)")
    a = ap.parse_args()
    chunk = 2000
    jobs = [(a.seed * 100003 + i, min(chunk, a.count - i * chunk), a.stroke_fonts, a.br)
            for i in range((a.count + chunk - 1) // chunk)]
    with mp.Pool(a.workers) as pool:
        parts = pool.map(work, jobs)
    xs = np.concatenate([p[0] for p in parts])
    labels = np.array(sum((p[1] for p in parts), []))
    # Written aside and renamed, so a reader never sees half a file.
    tmp = a.out + ".part.npz"
    np.savez_compressed(tmp, x=xs, y=labels)
    os.replace(tmp, a.out)
    print(f"{a.out}: {len(xs)} samples")


if __name__ == "__main__":
    main()
