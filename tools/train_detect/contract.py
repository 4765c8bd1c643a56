"""What the C++ detector must reproduce: preparing a picture, reading the heatmap.

README.md states the same contract in prose; plate_detect.conf carries its
numbers. truth_of (the photos trained and judged on) needs tools/ on
sys.path, as the scripts here set it, for pelorin_train.
"""
import os

import cv2
import numpy as np

from pelorin_train.data import truth_of_photo
from pelorin_train.splits import photo_halves

MAX_W = 512
MAX_H = 384
MULTIPLE = 16
STRIDE = 4
THRESHOLD = 0.5
MIN_CELLS = 2


def scale_of(w, h):
    return min(1.0, MAX_W / w, MAX_H / h)


def to_input(img):
    """BGR or grey picture -> (float32 blob [1, 1, Hp, Wp], scale s)."""
    grey = cv2.cvtColor(img, cv2.COLOR_BGR2GRAY) if img.ndim == 3 else img
    h, w = grey.shape
    s = scale_of(w, h)
    if s < 1.0:
        size = (max(1, round(w * s)), max(1, round(h * s)))
        grey = cv2.resize(grey, size, interpolation=cv2.INTER_AREA)
    return pad_blob(normalise(grey)), s


def normalise(grey_u8):
    return grey_u8.astype(np.float32) / 255.0 - 0.5


def pad_blob(x):
    """float32 (H, W) -> [1, 1, Hp, Wp], padded right and bottom with 0.0."""
    h, w = x.shape
    hp = -(-h // MULTIPLE) * MULTIPLE
    wp = -(-w // MULTIPLE) * MULTIPLE
    out = np.zeros((1, 1, hp, wp), np.float32)
    out[0, 0, :h, :w] = x
    return out


def sigmoid(z):
    return 1.0 / (1.0 + np.exp(-z))


def boxes_from_heatmap(logits, s, threshold=THRESHOLD):
    """logits (Hc, Wc) -> [(x, y, w, h, score)] in original picture pixels."""
    prob = sigmoid(logits.astype(np.float32))
    on = (prob >= threshold).astype(np.uint8)
    n, labels, stats, _ = cv2.connectedComponentsWithStats(on, connectivity=8)
    out = []
    for k in range(1, n):
        x, y, w, h, area = stats[k]
        if area < MIN_CELLS:
            continue
        score = float(prob[labels == k].max())
        f = STRIDE / s
        out.append((x * f, y * f, w * f, h * f, score))
    return out


def truth_of(data_dir, half, countries=("us", "eu")):
    """Yields (country, image path, [(x, y, w, h)]) for the chosen half.

    photo_halves: "even" is its whole training side (the even and calib
    groups), "odd" the held-out side. Pictures with a plate that has no box
    are left out: that plate would count as background.
    """
    if half not in ("even", "odd"):
        raise ValueError(f"unknown half {half!r} (even or odd)")
    for country in countries:
        split = photo_halves(os.path.join(data_dir, country))
        for path in sorted(p for p, h in split.items() if (h == "odd") == (half == "odd")):
            boxes = [box for box, _ in truth_of_photo(path)]
            if boxes and None not in boxes:
                yield country, path, boxes
