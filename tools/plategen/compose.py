"""New plates from real surfaces and real glyphs (a bank glyphs.py wrote).

A sample takes one surface, keeps the places its characters stood in and
writes a new character of the same kind (letter or digit) into each,
cut from a real plate of the same state when the bank has one (else the
same country, else any); the ink is the surface's own colour. Then a light
camera damage: tilt, scale, blur, gain, noise, JPEG. Sample i of seed s
comes from its own generator, as in render.py.
"""
import csv
import json
import os

import cv2
import numpy as np

from .layouts import ALL_LETTERS, DIGITS, REGIONS, US_LETTERS
from .render import pick, sample_rng


class Bank:
    """A glyph bank in memory: surfaces (with boxes, text, ink, state) and
    glyph alphas grouped by character."""

    def __init__(self, folder, countries=None):
        with open(os.path.join(folder, "surfaces.csv"), newline="") as f:
            self.surfaces = [r for r in csv.DictReader(f) if not countries or r["country"] in countries]
        for r in self.surfaces:
            r["boxes"] = [tuple(b) for b in json.loads(r["boxes"])]
            r["ink"] = tuple(json.loads(r["ink"]))
            r["image"] = cv2.imread(os.path.join(folder, r["file"]), cv2.IMREAD_COLOR)
        self.glyphs = {}
        with open(os.path.join(folder, "glyphs.csv"), newline="") as f:
            for r in csv.DictReader(f):
                alpha = cv2.imread(os.path.join(folder, r["file"]), cv2.IMREAD_GRAYSCALE)
                self.glyphs.setdefault(r["char"], []).append((r["state"], r["country"], alpha))
        if not self.surfaces or not self.glyphs:
            raise ValueError(f"{folder}: no surfaces or no glyphs")


def letters_of(state, country):
    if state in REGIONS:
        return REGIONS[state].letters
    return US_LETTERS if country == "us" else ALL_LETTERS


def new_text(old, state, country, available, rng):
    """A text as long as `old` with a letter where it had a letter and a
    digit where it had a digit, from the characters the bank holds."""
    letters = [c for c in letters_of(state, country) if c in available] or [c for c in ALL_LETTERS if c in available]
    digits = [c for c in DIGITS if c in available]
    return "".join(pick(rng, digits if c.isdigit() else letters) for c in old)


def glyph_for(bank, char, state, country, rng):
    """An alpha of `char`: the same state's with 70 % chance when it has
    one, else the same country's, else any."""
    pool = bank.glyphs[char]
    same_state = [g for g in pool if g[0] == state]
    same_country = [g for g in pool if g[1] == country]
    if same_state and rng.random() < 0.7:
        return pick(rng, same_state)[2]
    return pick(rng, same_country or pool)[2]


def write_glyphs(surface, boxes, alphas, ink):
    """The surface with each alpha scaled to its box's height, centred on
    the box, at most as wide as the space to the neighbouring boxes."""
    out = surface.astype(np.float32)
    H, W = out.shape[:2]
    for k, ((x, y, w, h), alpha) in enumerate(zip(boxes, alphas)):
        room_left = x - (boxes[k - 1][0] + boxes[k - 1][2]) if k else x
        room_right = boxes[k + 1][0] - (x + w) if k + 1 < len(boxes) else W - x - w
        max_w = w + 2 * max(0, min(room_left, room_right)) * 0.8
        gw = int(round(alpha.shape[1] * h / alpha.shape[0]))
        gw = max(1, min(gw, int(max_w)))
        a = cv2.resize(alpha, (gw, h), interpolation=cv2.INTER_AREA if gw < alpha.shape[1] else cv2.INTER_LINEAR)
        cx = x + w / 2
        x0 = int(round(cx - gw / 2))
        lo, hi = max(0, x0), min(W, x0 + gw)
        if hi <= lo or y < 0 or y + h > H:
            continue
        a = a[:, lo - x0:hi - x0].astype(np.float32)[..., None] / 255.0
        region = out[y:y + h, lo:hi]
        out[y:y + h, lo:hi] = region * (1 - a) + np.float32(ink) * a
    return np.clip(out, 0, 255).astype(np.uint8)


def damage(crop, rng):
    """A light camera: the real surface already has its own light and wear."""
    h, w = crop.shape[:2]
    angle = rng.uniform(-3, 3)
    M = cv2.getRotationMatrix2D((w / 2, h / 2), angle, 1.0)
    M[0, 1] += rng.uniform(-0.08, 0.08)  # shear: a plate seen from the side
    crop = cv2.warpAffine(crop, M, (w, h), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_REPLICATE)
    target_h = int(rng.integers(18, 64))
    if target_h < h:
        crop = cv2.resize(crop, (max(8, int(w * target_h / h)), target_h), interpolation=cv2.INTER_AREA)
    if rng.random() < 0.3:
        crop = cv2.GaussianBlur(crop, (0, 0), rng.uniform(0.4, 1.1))
    f = crop.astype(np.float32) * rng.uniform(0.7, 1.2) + rng.uniform(-25, 25)
    f += rng.normal(0, rng.uniform(0, 6), f.shape).astype(np.float32)
    crop = np.clip(f, 0, 255).astype(np.uint8)
    ok, buf = cv2.imencode(".jpg", crop, [cv2.IMWRITE_JPEG_QUALITY, int(rng.integers(25, 96))])
    return cv2.imdecode(buf, cv2.IMREAD_COLOR)


def compose_sample(bank, seed, index):
    """(BGR crop, label, state, source text) of composed sample `index`."""
    rng = sample_rng(f"compose:{seed}", index)
    surface = pick(rng, bank.surfaces)
    state, country = surface["state"], surface["country"]
    text = new_text(surface["plate"], state, country, bank.glyphs, rng)
    alphas = [glyph_for(bank, c, state, country, rng) for c in text]
    ink = tuple(float(np.clip(v + rng.integers(-12, 13), 0, 255)) for v in surface["ink"])
    crop = damage(write_glyphs(surface["image"], surface["boxes"], alphas, ink), rng)
    return crop, text, state, f"compose seed={seed} index={index} surface={surface['file']}"
