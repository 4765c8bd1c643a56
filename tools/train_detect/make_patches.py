"""Cuts augmented training patches with their cell targets.

Each patch is a PATCH x PATCH grey piece of a training photograph (the
training side only), prepared as the detector sees pictures at run time (grey,
shrunk to fit 512x384), then rescaled so plates span about 6-45 px in
height, rotated, tilted, and degraded. Synthetic plates from the reader's
renderer are pasted away from the true plates, so the network meets many
plate styles; text-like distractors are pasted unlabelled.

Target per 4x4 cell: 1 when the cell centre lies inside a plate, 2 (ignored
by the loss) when it lies at most half a cell outside one (boxes are
hand-drawn) and on plates too small to be read, 0 elsewhere.

Usage: make_patches.py DATA_DIR OUT.npz COUNT SEED
Nothing here is ever written into the repository.
"""
import argparse
import math
import os
import random
import sys

import cv2
import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))  # tools/: pelorin_train
from contract import STRIDE, scale_of, truth_of  # noqa: E402
from pelorin_train.synth import Renderer  # noqa: E402

PATCH = 256
CELLS = PATCH // STRIDE
MIN_H, MAX_H = 6.0, 45.0
IGNORE = 2

WORDS = ["STOP", "PARKING", "EXIT", "SALE", "OPEN", "TOYOTA", "HONDA", "FORD", "AUDI", "SKODA",
         "DEALER", "SERVICE", "NO ENTRY", "24H", "TAXI", "POLICE", "RENT", "CAFE", "BUS", "ONE WAY"]


def load_photos(data_dir):
    """Training-side photographs as the detector sees them: grey, shrunk to fit."""
    photos = []
    for country, path, boxes in truth_of(data_dir, "even"):
        grey = cv2.cvtColor(cv2.imread(path), cv2.COLOR_BGR2GRAY)
        h, w = grey.shape
        s = scale_of(w, h)
        if s < 1.0:
            grey = cv2.resize(grey, (max(1, round(w * s)), max(1, round(h * s))),
                              interpolation=cv2.INTER_AREA)
        photos.append((country, grey, [tuple(v * s for v in b) for b in boxes]))
    return photos


def corners(x, y, w, h):
    return np.array([[x, y], [x + w, y], [x + w, y + h], [x, y + h]], np.float64)


def apply_h(H, pts):
    """Homography on continuous coordinates (pixel i spans [i, i + 1))."""
    p = np.hstack([pts - 0.5, np.ones((len(pts), 1))]) @ H.T
    return p[:, :2] / p[:, 2:3] + 0.5


def cells_inside(quad):
    """Cells whose centre lies inside the convex quad (clockwise in image axes)."""
    c = (np.arange(CELLS) + 0.5) * STRIDE
    cx, cy = np.meshgrid(c, c)
    inside = np.ones((CELLS, CELLS), bool)
    for k in range(4):
        (x0, y0), (x1, y1) = quad[k], quad[(k + 1) % 4]
        inside &= (x1 - x0) * (cy - y0) - (y1 - y0) * (cx - x0) >= 0
    return inside


def grown(quad, d):
    """The quad with every side moved outwards by d pixels."""
    u = quad[1] - quad[0]
    v = quad[3] - quad[0]
    u /= max(np.linalg.norm(u), 1e-6)
    v /= max(np.linalg.norm(v), 1e-6)
    c = quad.mean(axis=0)
    out = quad.copy()
    for k in range(4):
        r = quad[k] - c
        out[k] += d * (np.sign(r @ u) * u + np.sign(r @ v) * v)
    return out


def random_homography(rng, cx, cy, k, angle, tilt):
    """Maps source point (cx, cy) to the patch centre, scaled by k, rotated, tilted."""
    a = math.radians(angle)
    A = np.array([[k * math.cos(a), -k * math.sin(a), 0], [k * math.sin(a), k * math.cos(a), 0], [0, 0, 1]])
    T0 = np.array([[1, 0, -cx], [0, 1, -cy], [0, 0, 1]], np.float64)
    T1 = np.array([[1, 0, PATCH / 2], [0, 1, PATCH / 2], [0, 0, 1]], np.float64)
    H = T1 @ A @ T0
    if tilt > 0:
        src = np.float32([[0, 0], [PATCH, 0], [PATCH, PATCH], [0, PATCH]])
        dst = src + np.float32([[rng.uniform(-tilt, tilt) * PATCH for _ in range(2)] for _ in range(4)])
        H = cv2.getPerspectiveTransform(src, dst).astype(np.float64) @ H
    return H


class PatchMaker:
    def __init__(self, photos, seed, n_synth=800):
        self.photos = photos
        self.rng = random.Random(seed)
        self.np_rng = np.random.default_rng(seed)
        renderer = Renderer(seed * 7919 + 1)
        self.plates = []
        for _ in range(n_synth):
            img, _, _, _ = renderer.plate()
            self.plates.append(cv2.cvtColor(img, cv2.COLOR_BGR2GRAY))
        # European photos are few: draw them twice as often.
        self.weights = [2.0 if c == "eu" else 1.0 for c, _, _ in photos]

    def loguniform(self, lo, hi):
        return math.exp(self.rng.uniform(math.log(lo), math.log(hi)))

    def make(self):
        rng = self.rng
        _, grey, boxes = rng.choices(self.photos, self.weights)[0]
        centred = rng.random() < 0.7
        if centred:
            bx, by, bw, bh = rng.choice(boxes)
            if rng.random() < 0.3:
                k = rng.uniform(0.8, 1.25)
            else:
                k = self.loguniform(MIN_H, MAX_H) / bh
            k = min(max(k, 0.25), 2.5)
            span = 0.4 * PATCH / k
            cx = bx + bw / 2 + rng.uniform(-span, span)
            cy = by + bh / 2 + rng.uniform(-span, span)
        else:
            k = self.loguniform(0.5, 1.6)
            cx = rng.uniform(0, grey.shape[1])
            cy = rng.uniform(0, grey.shape[0])
        # Shrink with area averaging first so small scales do not alias.
        src = grey
        pre = 1.0
        if k < 0.8:
            pre = k
            src = cv2.resize(grey, (max(1, round(grey.shape[1] * k)), max(1, round(grey.shape[0] * k))),
                             interpolation=cv2.INTER_AREA)
            pre = src.shape[1] / grey.shape[1]
        angle = rng.uniform(-12, 12) if rng.random() < 0.6 else rng.uniform(-3, 3)
        tilt = rng.uniform(0, 0.06) if rng.random() < 0.5 else 0.0
        H = random_homography(self.rng, cx * pre, cy * pre, k / pre, angle, tilt)
        patch = cv2.warpPerspective(src, H, (PATCH, PATCH), flags=cv2.INTER_LINEAR,
                                    borderMode=cv2.BORDER_CONSTANT, borderValue=rng.randint(0, 255))
        target = np.zeros((CELLS, CELLS), np.uint8)
        taken = np.zeros((CELLS, CELLS), bool)
        for (x, y, w, h) in boxes:
            quad = apply_h(H, corners(x * pre, y * pre, w * pre, h * pre))
            self.mark(target, taken, quad)

        for _ in range(rng.choice([0, 0, 1, 1, 1, 2, 3])):
            self.paste_plate(patch, target, taken)
        for _ in range(rng.choice([0, 0, 0, 1, 2])):
            self.paste_text(patch, taken)
        patch = self.degrade(patch)
        if rng.random() < 0.5:
            patch = patch[:, ::-1].copy()
            target = target[:, ::-1].copy()
        return patch, target

    @staticmethod
    def plate_height(quad):
        return 0.5 * (np.linalg.norm(quad[3] - quad[0]) + np.linalg.norm(quad[2] - quad[1]))

    def mark(self, target, taken, quad):
        inside = cells_inside(quad)
        # Cells whose centre lies at most half a cell outside the box are
        # left to the network: a whole ring of cells would let the boxes
        # grow by a cell on every side.
        band = cells_inside(grown(quad, STRIDE / 2)) | inside
        ring = cv2.dilate(inside.astype(np.uint8), np.ones((3, 3), np.uint8)).astype(bool)
        if self.plate_height(quad) < MIN_H * 0.8:
            target[ring | band] = IGNORE
        else:
            target[band & (target != 1)] = IGNORE
            target[inside] = 1
        taken |= cv2.dilate(ring.astype(np.uint8), np.ones((5, 5), np.uint8)).astype(bool)

    def paste_plate(self, patch, target, taken):
        rng = self.rng
        plate = self.rng.choice(self.plates)
        ph, pw = plate.shape
        k = self.loguniform(MIN_H, MAX_H) / ph
        angle = rng.uniform(-12, 12)
        quad0 = corners(0, 0, pw, ph)
        for _ in range(5):
            cx, cy = rng.uniform(0, PATCH), rng.uniform(0, PATCH)
            H = random_homography(rng, pw / 2, ph / 2, k, angle, rng.uniform(0, 0.02) / max(k, 0.2))
            H = np.array([[1, 0, cx - PATCH / 2], [0, 1, cy - PATCH / 2], [0, 0, 1]]) @ H
            quad = apply_h(H, quad0)
            cells = cells_inside(quad)
            cells = cv2.dilate(cells.astype(np.uint8), np.ones((3, 3), np.uint8)).astype(bool)
            if not (cells & taken).any():
                break
        else:
            return
        # Shade the plate like the scene and shrink it with area averaging.
        f = plate.astype(np.float32) * rng.uniform(0.45, 1.1) + rng.uniform(-40, 30)
        plate = np.clip(f, 0, 255).astype(np.uint8)
        src, pre = plate, 1.0
        if k < 0.8:
            src = cv2.resize(plate, (max(2, round(pw * k)), max(2, round(ph * k))), interpolation=cv2.INTER_AREA)
            pre = src.shape[1] / pw
            H = H @ np.diag([1 / pre, 1 / pre, 1.0])
        if rng.random() < 0.4:  # a plate holder or bumper around it
            grow = rng.uniform(1.08, 1.6)
            hq = quad.mean(axis=0) + (quad - quad.mean(axis=0)) * np.array([grow, grow * rng.uniform(1.0, 1.6)])
            cv2.fillConvexPoly(patch, np.round(hq - 0.5).astype(np.int32), rng.randint(0, 255), cv2.LINE_AA)
        warped = cv2.warpPerspective(src, H, (PATCH, PATCH), flags=cv2.INTER_LINEAR)
        mask = cv2.warpPerspective(np.ones_like(src, np.float32), H, (PATCH, PATCH), flags=cv2.INTER_LINEAR)
        patch[:] = np.clip(patch * (1 - mask) + warped * mask, 0, 255).astype(np.uint8)
        self.mark(target, taken, quad)

    def paste_text(self, patch, taken):
        rng = self.rng
        text = rng.choice(WORDS) if rng.random() < 0.5 else "".join(
            rng.choice("ABCDEFGHJKLMNPRSTUVWXYZ0123456789 ") for _ in range(rng.randint(2, 10)))
        font = rng.choice([cv2.FONT_HERSHEY_SIMPLEX, cv2.FONT_HERSHEY_DUPLEX, cv2.FONT_HERSHEY_COMPLEX,
                           cv2.FONT_HERSHEY_TRIPLEX, cv2.FONT_HERSHEY_PLAIN])
        scale = rng.uniform(0.3, 1.6)
        thick = rng.randint(1, 3)
        (tw, th), _ = cv2.getTextSize(text, font, scale, thick)
        x, y = rng.randint(-tw // 3, PATCH - 1), rng.randint(th, PATCH + th // 2)
        x0, y0 = max(0, x // STRIDE), max(0, (y - th) // STRIDE)
        if taken[y0:y // STRIDE + 1, x0:(x + tw) // STRIDE + 1].any():
            return
        cv2.putText(patch, text, (x, y), font, scale, rng.randint(0, 255), thick, cv2.LINE_AA)

    def degrade(self, patch):
        rng = self.rng
        f = patch.astype(np.float32)
        f = f * rng.uniform(0.6, 1.3) + rng.uniform(-40, 40)
        if rng.random() < 0.3:
            f = 255.0 * (np.clip(f, 0, 255) / 255.0) ** rng.uniform(0.6, 1.7)
        patch = np.clip(f, 0, 255).astype(np.uint8)
        if rng.random() < 0.15:  # low resolution brought back up
            r = rng.uniform(0.5, 0.8)
            small = cv2.resize(patch, (round(PATCH * r), round(PATCH * r)), interpolation=cv2.INTER_AREA)
            patch = cv2.resize(small, (PATCH, PATCH), interpolation=cv2.INTER_LINEAR)
        if rng.random() < 0.4:
            patch = cv2.GaussianBlur(patch, (0, 0), rng.uniform(0.3, 1.4))
        elif rng.random() < 0.1:
            n = rng.choice([3, 5])
            kern = np.zeros((n, n), np.float32)
            kern[n // 2] = 1.0 / n
            M = cv2.getRotationMatrix2D(((n - 1) / 2, (n - 1) / 2), rng.uniform(0, 180), 1.0)
            kern = cv2.warpAffine(kern, M, (n, n))
            patch = cv2.filter2D(patch, -1, kern / max(kern.sum(), 1e-6))
        sigma = rng.uniform(0, 8)
        if sigma > 1:
            patch = np.clip(patch + self.np_rng.normal(0, sigma, patch.shape), 0, 255).astype(np.uint8)
        if rng.random() < 0.6:
            _, buf = cv2.imencode(".jpg", patch, [cv2.IMWRITE_JPEG_QUALITY, rng.randint(30, 95)])
            patch = cv2.imdecode(buf, cv2.IMREAD_GRAYSCALE)
        return patch


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("data_dir")
    ap.add_argument("out")
    ap.add_argument("count", type=int)
    ap.add_argument("seed", type=int)
    a = ap.parse_args()
    maker = PatchMaker(load_photos(a.data_dir), a.seed)
    xs = np.empty((a.count, PATCH, PATCH), np.uint8)
    ys = np.empty((a.count, CELLS, CELLS), np.uint8)
    for i in range(a.count):
        xs[i], ys[i] = maker.make()
    tmp = a.out + ".part.npz"
    np.savez(tmp, x=xs, y=ys)
    os.replace(tmp, a.out)
    print(f"{a.out}: {a.count} patches, positive cells {np.mean(ys == 1):.4f}, ignored {np.mean(ys == 2):.4f}")


if __name__ == "__main__":
    main()
