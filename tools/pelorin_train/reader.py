"""The plate reader's contract: alphabet, input size, crop preparation and
decoding. Everything here the C++ reader must reproduce; train_ocr/README.md
states the same contract in prose.
"""
import cv2
import numpy as np

from .crops import resize_to_input

# Class 0 is the CTC blank; class i (1..36) is CHARSET[i - 1].
CHARSET = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"
BLANK = 0
NUM_CLASSES = len(CHARSET) + 1
INPUT_W = 128
INPUT_H = 32
TIME_STEPS = 32


def readable(text):
    """A label the reader can learn: non-empty, alphabet characters only."""
    return bool(text) and all(c in CHARSET for c in text)


def encode(text):
    return [CHARSET.index(c) + 1 for c in text]


def to_input_grey(crop):
    """Any BGR or grey crop -> uint8 grey INPUT_H x INPUT_W (aspect not kept)."""
    if crop.ndim == 3:
        crop = cv2.cvtColor(crop, cv2.COLOR_BGR2GRAY)
    return resize_to_input(crop, INPUT_W, INPUT_H)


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
