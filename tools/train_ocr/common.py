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
