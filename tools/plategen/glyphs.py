"""Cuts real characters and blank plate surfaces out of training-side crops.

The shipped reader reads each crop; where its best path is exactly the
crop's label, the time steps of each emitted character say roughly where it
stands, and the ink components of the character row say exactly: the row's
components are matched to the reader's characters in order. Its
soft ink mask is kept as a glyph; the crop with every glyph painted over
(cv2.inpaint) is kept as a surface, with the boxes the characters stood in.
compose.py writes new plates onto surfaces with glyphs.

Sources, training side only (tools/pelorin_train/splits.py): us_crops/ and
br_crops/ crops whose text is in buckets 2-4 (bucket 1 judges readers,
bucket 0 is held out), and the boxed plates of the photos' "even" part
(never "calib" or "odd").

  /usr/bin/python3 tools/plategen/glyphs.py DATA_DIR BANK_DIR [--model plate_ocr.onnx]

Each crop is read by its country's reader (runtime_data/countries/<c>/ocr
when there is one, else runtime_data/ocr); --model reads all with one.

Writes BANK_DIR/glyphs/*.png + glyphs.csv and BANK_DIR/surfaces/*.png +
surfaces.csv.
"""
import argparse
import csv
import itertools
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))  # tools/

import cv2  # noqa: E402
import numpy as np  # noqa: E402

from pelorin_train.data import photo_files, read_labels, truth_of_photo  # noqa: E402
from pelorin_train.reader import BLANK, CHARSET, TIME_STEPS, normalise, readable, to_input_grey  # noqa: E402
from pelorin_train.splits import in_state_part, photo_halves  # noqa: E402

RUNTIME = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../recognizer/data/runtime_data"))
MODEL = os.path.join(RUNTIME, "ocr/plate_ocr.onnx")


def country_model(country, default=MODEL):
    """The reader the engine uses for a country: its own when it has one."""
    own = os.path.join(RUNTIME, "countries", country, "ocr/plate_ocr.onnx")
    return own if default == MODEL and os.path.exists(own) else default


def training_sources(data_dir):
    """Yields (kind, path, box or None, text, state, country) of the
    training side: crops of buckets 2-4, boxed plates of even photos."""
    for folder, country in (("us_crops", "us"), ("br_crops", "br")):
        if not os.path.exists(os.path.join(data_dir, folder, "labels.csv")):
            continue
        for row in read_labels(os.path.join(data_dir, folder)):
            text = row["plate"]
            if readable(text) and in_state_part(text, "train"):
                yield "crop", row["path"], None, text, row.get("state", "") or country, country
    for country in ("us", "eu", "br"):
        folder = os.path.join(data_dir, country)
        if not os.path.isdir(folder):
            continue
        halves = photo_halves(folder)
        for path in photo_files(folder):
            if halves.get(path) != "even":
                continue
            for box, text in truth_of_photo(path):
                if box is not None and readable(text):
                    yield "photo", path, box, text, country, country


def char_spans(best_path):
    """Best path (class per time step) -> [(char, first step, last step)]
    of the characters greedy decoding emits (repeats collapse, blanks part)."""
    spans = []
    prev = BLANK
    for t, k in enumerate(best_path):
        k = int(k)
        if k != BLANK:
            if k == prev:
                spans[-1][2] = t
            else:
                spans.append([CHARSET[k - 1], t, t])
        prev = k
    return [tuple(s) for s in spans]


def peak_centres(spans, width, steps=TIME_STEPS):
    """Where the reader placed each character: the middle of its time
    steps, in the crop's columns."""
    scale = width / steps
    return [(first + last + 1) / 2 * scale for _, first, last in spans]


def ink_is_dark(grey):
    """Whether the characters are darker than the plate: ink is the smaller
    class of an Otsu split of the character band."""
    thr, _ = cv2.threshold(grey, 0, 255, cv2.THRESH_BINARY + cv2.THRESH_OTSU)
    return np.count_nonzero(grey <= thr) < grey.size / 2


def character_row(ink):
    """Components of a binary ink image that form the character row, left
    to right: [(x, y, w, h, mask of the component and the pieces inside
    its box)]. The row is the largest set of components of one height on
    one line (a band of small text, a frame or an emblem is another)."""
    n, labels, stats, _ = cv2.connectedComponentsWithStats(ink, connectivity=8)
    H = ink.shape[0]
    cand = [i for i in range(1, n)
            if 0.25 * H <= stats[i][3] <= 0.95 * H and stats[i][1] > 0 and stats[i][1] + stats[i][3] < H
            and stats[i][2] <= 1.3 * stats[i][3]]
    best = []
    for a in cand:
        ha, ca = stats[a][3], stats[a][1] + stats[a][3] / 2
        row = [i for i in cand if abs(stats[i][3] - ha) <= 0.15 * ha and abs(stats[i][1] + stats[i][3] / 2 - ca)
               <= 0.15 * ha]
        if len(row) > len(best) or (len(row) == len(best) and row and ha > stats[best[0]][3]):
            best = row
    out = []
    for i in sorted(best, key=lambda i: stats[i][0]):
        x, y, w, h = (int(v) for v in stats[i][:4])
        inside = [j for j in range(1, n) if stats[j][4] >= 4 and stats[j][0] >= x and stats[j][1] >= y
                  and stats[j][0] + stats[j][2] <= x + w and stats[j][1] + stats[j][3] <= y + h]
        mask = np.isin(labels[y:y + h, x:x + w], inside).astype(np.uint8) * 255
        out.append((x, y, w, h, mask))
    return out


def align(row, centres):
    """The components of `row` the reader's characters sit on, in order:
    with more components than characters, the subset whose centres follow
    the reader's (a straight-line fit) best. None when there are fewer, or
    the fit is poor (a component farther than half a pitch from its place)."""
    n = len(centres)
    if len(row) < n or n == 0 or len(row) - n > 2:
        return None
    c = np.asarray(centres, np.float64)
    best, best_err = None, None
    for drop in itertools.combinations(range(len(row)), len(row) - n):
        chosen = [g for k, g in enumerate(row) if k not in drop]
        x = np.array([g[0] + g[2] / 2 for g in chosen], np.float64)
        if n > 1:
            A = np.stack([c, np.ones(n)], axis=1)
            coef, *_ = np.linalg.lstsq(A, x, rcond=None)
            err = np.abs(A @ coef - x).max()
            pitch = (x[-1] - x[0]) / (n - 1)
        else:
            err, pitch = 0.0, float(chosen[0][2]) * 2
        if best_err is None or err < best_err:
            best, best_err, best_pitch = chosen, err, pitch
    return best if best_err <= 0.5 * best_pitch else None


def soft_alpha(grey_patch, mask, dark):
    """0..255 ink coverage of a glyph: 255 at the ink's level, 0 at the
    ground's, only where the component (grown by one pixel) lies."""
    grown = cv2.dilate(mask, np.ones((3, 3), np.uint8)) > 0
    g = grey_patch.astype(np.float32)
    inside = mask > 0
    ink = float(np.median(g[inside]))
    ground_px = g[~grown]
    ground = float(np.median(ground_px)) if ground_px.size else (255.0 if dark else 0.0)
    if abs(ground - ink) < 8:
        return None
    a = np.clip((ground - g) / (ground - ink), 0, 1)
    a[~grown] = 0
    return (a * 255).astype(np.uint8)


def cut_crop(bgr, text, logits):
    """Glyphs and surface of one crop given the reader's logits (C, T), or
    None when the reading is not the label or its characters cannot be
    placed on ink. Returns {"glyphs": [(char, alpha)], "boxes":
    [(x, y, w, h)], "surface": BGR, "ink": [b, g, r]}."""
    spans = char_spans(logits.argmax(axis=0))
    if "".join(c for c, _, _ in spans) != text:
        return None
    grey = cv2.cvtColor(bgr, cv2.COLOR_BGR2GRAY)
    H, W = grey.shape
    band = grey[H // 4:H * 3 // 4, W // 10:W - W // 10]
    dark = ink_is_dark(band)
    thr, _ = cv2.threshold(band, 0, 255, cv2.THRESH_BINARY + cv2.THRESH_OTSU)
    ink = ((grey <= thr) if dark else (grey > thr)).astype(np.uint8) * 255
    found = align(character_row(ink), peak_centres(spans, W))
    if found is None:
        return None
    glyphs, boxes = [], []
    paint = np.zeros(grey.shape, np.uint8)
    ink_px = []
    for (char, _, _), (x, y, w, h, mask) in zip(spans, found):
        alpha = soft_alpha(grey[y:y + h, x:x + w], mask, dark)
        if alpha is None:
            return None
        glyphs.append((char, alpha))
        boxes.append((x, y, w, h))
        paint[y:y + h, x:x + w] |= mask
        ink_px.append(bgr[y:y + h, x:x + w][mask > 0])
    paint = cv2.dilate(paint, np.ones((3, 3), np.uint8), iterations=max(1, H // 40))
    surface = cv2.inpaint(bgr, paint, 3, cv2.INPAINT_TELEA)
    ink_bgr = np.median(np.concatenate(ink_px), axis=0)
    return {"glyphs": glyphs, "boxes": boxes, "surface": surface, "ink": [int(v) for v in ink_bgr]}


def photo_crop(path, box):
    img = cv2.imread(path, cv2.IMREAD_COLOR)
    if img is None:
        return None
    x, y, w, h = box
    x0, y0 = max(0, x), max(0, y)
    x1, y1 = min(img.shape[1], x + w), min(img.shape[0], y + h)
    return img[y0:y1, x0:x1] if x1 - x0 >= 8 and y1 - y0 >= 8 else None


def read_logits(net, bgr):
    net.setInput(normalise(to_input_grey(bgr))[None, None])
    return net.forward()[0, :, 0, :]


def build_bank(data_dir, bank_dir, model=MODEL, log=print):
    nets = {}
    os.makedirs(os.path.join(bank_dir, "glyphs"), exist_ok=True)
    os.makedirs(os.path.join(bank_dir, "surfaces"), exist_ok=True)
    glyph_rows, surface_rows = [], []
    seen = kept = 0
    for kind, path, box, text, state, country in training_sources(data_dir):
        bgr = cv2.imread(path, cv2.IMREAD_COLOR) if box is None else photo_crop(path, box)
        if bgr is None or min(bgr.shape[:2]) < 8:
            continue
        seen += 1
        path_of_model = country_model(country, model)
        if path_of_model not in nets:
            nets[path_of_model] = cv2.dnn.readNetFromONNX(path_of_model)
        cut = cut_crop(bgr, text, read_logits(nets[path_of_model], bgr))
        if cut is None:
            continue
        kept += 1
        sid = f"{len(surface_rows):05d}"
        source = os.path.relpath(path, data_dir)
        cv2.imwrite(os.path.join(bank_dir, "surfaces", sid + ".png"), cut["surface"])
        surface_rows.append({"file": f"surfaces/{sid}.png", "state": state, "country": country, "plate": text,
                             "boxes": json.dumps(cut["boxes"]), "ink": json.dumps(cut["ink"]), "source": source})
        for k, (char, alpha) in enumerate(cut["glyphs"]):
            name = f"glyphs/{sid}_{k}.png"
            cv2.imwrite(os.path.join(bank_dir, name), alpha)
            glyph_rows.append({"file": name, "char": char, "state": state, "country": country, "surface": sid})
    for name, rows in (("glyphs.csv", glyph_rows), ("surfaces.csv", surface_rows)):
        with open(os.path.join(bank_dir, name), "w", newline="") as f:
            writer = csv.DictWriter(f, fieldnames=list(rows[0]) if rows else ["file"], lineterminator="\n")
            writer.writeheader()
            writer.writerows(rows)
    log(f"glyphs: {kept} of {seen} training-side plates cut, {len(glyph_rows)} glyphs")
    return kept, seen


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("data_dir")
    ap.add_argument("bank_dir")
    ap.add_argument("--model", default=MODEL)
    a = ap.parse_args(argv)
    if not os.path.exists(a.model):
        ap.error(f"no reader at {a.model}")
    build_bank(a.data_dir, a.bank_dir, a.model)
    return 0


if __name__ == "__main__":
    sys.exit(main())
