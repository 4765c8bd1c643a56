"""Shared definitions: the model's alphabet, input size and crop preparation.

Everything the C++ reader must reproduce lives here; README.md states the
same contract in prose.
"""
import cv2
import numpy as np

# Class 0 is the CTC blank; class i (1..36) is CHARSET[i - 1].
CHARSET = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"
BLANK = 0
NUM_CLASSES = len(CHARSET) + 1
INPUT_W = 128
INPUT_H = 32
TIME_STEPS = 32


def encode(text):
    return [CHARSET.index(c) + 1 for c in text]


def to_input_grey(crop):
    """Any BGR or grey crop -> uint8 grey INPUT_H x INPUT_W (aspect not kept)."""
    if crop.ndim == 3:
        crop = cv2.cvtColor(crop, cv2.COLOR_BGR2GRAY)
    h, w = crop.shape
    shrinking = w > INPUT_W or h > INPUT_H
    interp = cv2.INTER_AREA if shrinking else cv2.INTER_LINEAR
    return cv2.resize(crop, (INPUT_W, INPUT_H), interpolation=interp)


def normalise(grey_u8):
    """uint8 grey (..., H, W) -> float32 standardised per crop."""
    x = grey_u8.astype(np.float32)
    axes = (-2, -1)
    mean = x.mean(axis=axes, keepdims=True)
    std = x.std(axis=axes, keepdims=True)
    return (x - mean) / np.maximum(std, 1.0)


def greedy_decode(logits):
    """logits: (C, T) -> text. Collapses repeats, drops blanks."""
    best = logits.argmax(axis=0)
    out = []
    prev = BLANK
    for k in best:
        if k != prev and k != BLANK:
            out.append(CHARSET[k - 1])
        prev = k
    return "".join(out)


# Held-out split of the photo folders, shared with alpr_bench's --half and
# the plate finder's training. Files are sorted by name; photos that share a
# plate text form one group; a group sits on the training ("even") side if
# any of its photos sits at an even position, so no photo the networks were
# ever trained on is counted in the held-out ("odd") figures. Every fourth
# even group (in the order of their first files, 0-based k % 4 == 3) is the
# "calib" part: kept out of the reader's training for choosing thresholds.
def photo_halves(folder, set_aside=False):
    """folder -> {jpg path: "odd" | "even" | "calib"}; with set_aside, a
    second quarter of the even side's plates is "aside": kept out of
    training like "calib", so a new reader can be judged and calibrated on
    photos it never saw while "calib" keeps its meaning."""
    import glob as _glob
    import os as _os
    names = sorted(_glob.glob(_os.path.join(folder, "*.jpg")))
    parent = list(range(len(names)))

    def find(i):
        while parent[i] != i:
            parent[i] = parent[parent[i]]
            i = parent[i]
        return i

    first_of_text = {}
    for i, path in enumerate(names):
        try:
            with open(path[:-4] + ".txt") as f:
                texts = [ln.split()[-1] for ln in f if len(ln.split()) == 5]
        except OSError:
            texts = []
        for t in texts:
            if t in first_of_text:
                a, b = find(first_of_text[t]), find(i)
                parent[max(a, b)] = min(a, b)
            else:
                first_of_text[t] = i
    members = {}
    for i in range(len(names)):
        members.setdefault(find(i), []).append(i)
    out = {}
    k = 0
    for root in sorted(members):
        group = members[root]
        if any(i % 2 == 0 for i in group):
            half = "calib" if k % 4 == 3 else "aside" if set_aside and k % 4 == 1 else "even"
            k += 1
        else:
            half = "odd"
        for i in group:
            out[names[i]] = half
    return out


def crop_is_held_out(text):
    """us_crops/ and br_crops/: a plate text with crc32 % 5 == 0 is held out
    from training (all crops of one plate stay on one side)."""
    import zlib as _zlib
    return _zlib.crc32(text.encode()) % 5 == 0
