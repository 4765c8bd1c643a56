"""Cuts real plate crops out of the benchmark photographs.

Only the even half of each country folder (sorted file names, positions
0, 2, 4, ...) may feed training; the odd half is for evaluation only.

Usage:
  extract_real.py DATA_DIR OUT_DIR [--augment N]
writes OUT_DIR/real_even_train.npz (N jittered, degraded copies of every
even-half plate), OUT_DIR/real_odd_exact.npz (odd half, true boxes) and
OUT_DIR/real_odd_jitter.npz (odd half, 5 slightly jittered boxes each).
Nothing here is ever written into the repository.
"""
import argparse
import glob
import os
import random

import cv2
import numpy as np

from common import CHARSET, INPUT_H, INPUT_W, to_input_grey


def plates_of(data_dir, half):
    """Yields (image path, (x, y, w, h), text) for the chosen half."""
    for country in ("us", "eu"):
        names = sorted(glob.glob(os.path.join(data_dir, country, "*.jpg")))
        chosen = names[0::2] if half == "even" else names[1::2]
        for path in chosen:
            with open(path[:-4] + ".txt") as f:
                for line in f:
                    parts = line.split()
                    if len(parts) != 5 or parts[0] == "-":
                        continue
                    text = parts[4]
                    if not text or any(c not in CHARSET for c in text):
                        continue
                    yield path, tuple(int(v) for v in parts[:4]), text


def cut(img, box, rng=None, jitter=0.0, rotate=0.0):
    x, y, w, h = box
    if rotate:
        cx, cy = x + w / 2, y + h / 2
        M = cv2.getRotationMatrix2D((cx, cy), rotate, 1.0)
        img = cv2.warpAffine(img, M, (img.shape[1], img.shape[0]), borderMode=cv2.BORDER_REPLICATE)
    if jitter:
        # Margins lean outwards: detectors more often cut loose than tight.
        dx0 = rng.uniform(-jitter * 0.4, jitter) * w
        dx1 = rng.uniform(-jitter * 0.4, jitter) * w
        dy0 = rng.uniform(-jitter * 0.6, jitter) * h
        dy1 = rng.uniform(-jitter * 0.6, jitter) * h
    else:
        dx0 = dx1 = dy0 = dy1 = 0
    X0 = int(round(np.clip(x - dx0, 0, img.shape[1] - 2)))
    X1 = int(round(np.clip(x + w + dx1, X0 + 2, img.shape[1])))
    Y0 = int(round(np.clip(y - dy0, 0, img.shape[0] - 2)))
    Y1 = int(round(np.clip(y + h + dy1, Y0 + 2, img.shape[0])))
    return img[Y0:Y1, X0:X1]


def degrade(crop, rng, np_rng):
    h, w = crop.shape[:2]
    if rng.random() < 0.5:
        target_h = rng.randint(12, max(13, min(44, h)))
        target_w = max(8, int(w * target_h / h))
        crop = cv2.resize(crop, (target_w, target_h), interpolation=cv2.INTER_AREA)
    if rng.random() < 0.3:
        crop = cv2.GaussianBlur(crop, (3, 3), rng.uniform(0.3, 1.0))
    f = crop.astype(np.float32) * rng.uniform(0.6, 1.3) + rng.uniform(-40, 40)
    if rng.random() < 0.2:
        f = 255.0 * (np.clip(f, 0, 255) / 255.0) ** rng.uniform(0.6, 1.7)
    f += np_rng.normal(0, rng.uniform(0, 8), f.shape)
    crop = np.clip(f, 0, 255).astype(np.uint8)
    if rng.random() < 0.5:
        ok, buf = cv2.imencode(".jpg", crop, [cv2.IMWRITE_JPEG_QUALITY, rng.randint(25, 90)])
        crop = cv2.imdecode(buf, cv2.IMREAD_UNCHANGED)
    return crop


def context(img, box):
    """A region around the box big enough for jitter and rotation."""
    x, y, w, h = box
    X0, Y0 = max(0, x - w // 2), max(0, y - h)
    X1, Y1 = min(img.shape[1], x + w + w // 2), min(img.shape[0], y + 2 * h)
    return img[Y0:Y1, X0:X1], (x - X0, y - Y0, w, h)


def save(path, xs, ys):
    np.savez_compressed(path, x=np.array(xs, np.uint8).reshape(-1, INPUT_H, INPUT_W), y=np.array(ys))
    print(f"{path}: {len(xs)} samples")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("data_dir")
    ap.add_argument("out_dir")
    ap.add_argument("--augment", type=int, default=80)
    a = ap.parse_args()
    rng = random.Random(11)
    np_rng = np.random.default_rng(11)

    xs, ys = [], []
    for path, box, text in plates_of(a.data_dir, "even"):
        img, box = context(cv2.imread(path, cv2.IMREAD_COLOR), box)
        xs.append(to_input_grey(cut(img, box)))
        ys.append(text)
        for _ in range(a.augment - 1):
            rot = rng.uniform(-6, 6) if rng.random() < 0.5 else 0.0
            crop = cut(img, box, rng, jitter=0.15, rotate=rot)
            xs.append(to_input_grey(degrade(crop, rng, np_rng)))
            ys.append(text)
    save(os.path.join(a.out_dir, "real_even_train.npz"), xs, ys)

    ex, ey, jx, jy = [], [], [], []
    for path, box, text in plates_of(a.data_dir, "odd"):
        img = cv2.imread(path, cv2.IMREAD_COLOR)
        ex.append(to_input_grey(cut(img, box)))
        ey.append(text)
        for _ in range(5):
            jx.append(to_input_grey(cut(img, box, rng, jitter=0.06)))
            jy.append(text)
    save(os.path.join(a.out_dir, "real_odd_exact.npz"), ex, ey)
    save(os.path.join(a.out_dir, "real_odd_jitter.npz"), jx, jy)


if __name__ == "__main__":
    main()
