"""What training, export and evaluation share: the split of the US crops,
the network's input and the state list.

The split is by plate text: every crop of one text lands on the same side,
whichever state it is from, so the same car never sits on both sides.
bucket 0 of 5 is held out (never read for any choice), bucket 1 is the
validation part (epochs, threshold, the weight of the text's evidence),
buckets 2-4 train. The final model trains on buckets 1-4.
"""
import csv
import os

import cv2
import numpy as np

INPUT_W, INPUT_H = 96, 48
DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../../shared/data/us_crops")

HELD_OUT, VALIDATION = 0, 1


def bucket(plate):
    """FNV-1a (32 bits) of the text, modulo 5: alpr_bench --states computes the same."""
    h = 2166136261
    for byte in plate.encode():
        h = ((h ^ byte) * 16777619) & 0xFFFFFFFF
    return h % 5


def load_labels(data=DATA):
    """[(path, state, plate, bucket)] in file order."""
    rows = []
    with open(os.path.join(data, "labels.csv"), newline="") as f:
        for r in csv.DictReader(f):
            rows.append((os.path.join(data, r["file"]), r["state"], r["plate"], bucket(r["plate"])))
    return rows


def part(rows, name):
    if name == "heldout":
        return [r for r in rows if r[3] == HELD_OUT]
    if name == "val":
        return [r for r in rows if r[3] == VALIDATION]
    if name == "train":
        return [r for r in rows if r[3] >= 2]
    if name == "trainval":
        return [r for r in rows if r[3] >= 1]
    raise ValueError(name)


def normalise(bgr_u8):
    """uint8 [N, H, W, 3] BGR -> float32 [N, 3, H, W] in -1..1, as the engine's
    cv::dnn::blobFromImage(crop, 1 / 127.5, size, 127.5) computes."""
    x = bgr_u8.astype(np.float32)
    x = (x - 127.5) / 127.5
    return np.ascontiguousarray(x.transpose(0, 3, 1, 2))


def resize(bgr):
    """To the input size, aspect not kept, as the engine resizes."""
    h, w = bgr.shape[:2]
    interp = cv2.INTER_AREA if w > INPUT_W or h > INPUT_H else cv2.INTER_LINEAR
    return cv2.resize(bgr, (INPUT_W, INPUT_H), interpolation=interp)
