"""Cuts real plate crops for training and validation.

Sources (read from DATA_DIR at training time, never copied anywhere else):
  * photos us/, eu/, br/: only their "even" side (photo_halves in
    pelorin_train/splits.py) feeds
    training; their "calib" side is cut for validation; the "odd" side is
    cut only with --odd, for the final figures, after training.
  * us_crops/, br_crops/: plate crops by the crc32 of their text
    (splits.in_state_part): buckets 2-4 train, bucket 1 validates, bucket 0
    (held out) is never read here.

Crops are cut the way the engine cuts them: the box jittered loose or
tight (sometimes clipping or padding an end character), tilted, shrunk,
blurred, glared, gain/gamma/noise and JPEG changed.

Usage:
  extract_real.py DATA_DIR OUT_DIR [--augment N] [--crop-augment M] [--odd] [--set-aside DIR [--swap]]
writes OUT_DIR/real_train.npz, OUT_DIR/real_val.npz (and with --odd
OUT_DIR/real_odd_exact.npz, OUT_DIR/real_odd_jitter.npz).
"""
import argparse
import os
import random
import sys

import cv2
import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))  # tools/: pelorin_train
from pelorin_train.data import read_labels, truth_of_photo  # noqa: E402
from pelorin_train.reader import INPUT_H, INPUT_W, readable, to_input_grey  # noqa: E402
from pelorin_train.splits import in_state_part, photo_halves  # noqa: E402


def photo_plates(data_dir, halves, set_aside=False):
    """Yields (image path, (x, y, w, h), text, country) of the chosen halves."""
    for country in ("us", "eu", "br"):
        split = photo_halves(os.path.join(data_dir, country), set_aside)
        for path in sorted(split):
            if split[path] not in halves:
                continue
            for box, text in truth_of_photo(path):
                if box is not None and readable(text):
                    yield path, box, text, country


def crop_files(data_dir, parts):
    """Yields (crop path, text, country) of us_crops/ and br_crops/ whose
    text falls in one of parts ("train", "val", "heldout":
    splits.in_state_part; one part may be given as a string), in the order
    of the labels."""
    if isinstance(parts, str):
        parts = (parts,)
    for folder, country in (("us_crops", "us"), ("br_crops", "br")):
        if not os.path.exists(os.path.join(data_dir, folder, "labels.csv")):
            continue
        for row in read_labels(os.path.join(data_dir, folder)):
            text = row["plate"]
            if readable(text) and any(in_state_part(text, part) for part in parts):
                yield row["path"], text, country


def link_photos(data_dir, out_dir, half_kept):
    """Links every photo of one half (set-aside split) and its truth file
    into out_dir/<country>/."""
    for country in ("us", "eu", "br"):
        split = photo_halves(os.path.join(data_dir, country), set_aside=True)
        folder = os.path.join(out_dir, country)
        os.makedirs(folder, exist_ok=True)
        for path in sorted(p for p, half in split.items() if half == half_kept):
            for source in (path, path[:-4] + ".txt"):
                target = os.path.join(folder, os.path.basename(source))
                if not os.path.lexists(target):
                    os.symlink(os.path.abspath(source), target)


def cut(img, box, rng=None, jitter=0.0, rotate=0.0, end_clip=0.0):
    """Cuts box out of img; jitter moves each side by -0.4..1 x jitter of the
    box (outwards positive); end_clip may pull one end inwards further."""
    x, y, w, h = box
    if rotate:
        cx, cy = x + w / 2, y + h / 2
        M = cv2.getRotationMatrix2D((cx, cy), rotate, 1.0)
        img = cv2.warpAffine(img, M, (img.shape[1], img.shape[0]), borderMode=cv2.BORDER_REPLICATE)
    if jitter:
        # Margins lean outwards: the finder more often cuts loose than tight.
        dx0 = rng.uniform(-jitter * 0.4, jitter) * w
        dx1 = rng.uniform(-jitter * 0.4, jitter) * w
        dy0 = rng.uniform(-jitter * 0.6, jitter * 1.4) * h
        dy1 = rng.uniform(-jitter * 0.6, jitter * 1.4) * h
        if end_clip:
            if rng.random() < 0.5:
                dx0 = -end_clip * w
            else:
                dx1 = -end_clip * w
    else:
        dx0 = dx1 = dy0 = dy1 = 0
    X0 = int(round(np.clip(x - dx0, 0, img.shape[1] - 2)))
    X1 = int(round(np.clip(x + w + dx1, X0 + 2, img.shape[1])))
    Y0 = int(round(np.clip(y - dy0, 0, img.shape[0] - 2)))
    Y1 = int(round(np.clip(y + h + dy1, Y0 + 2, img.shape[0])))
    return img[Y0:Y1, X0:X1]


def glare(f, rng, np_rng):
    """A bright elliptic patch, as sunlight or a flash on the plate."""
    h, w = f.shape[:2]
    yy, xx = np.mgrid[0:h, 0:w].astype(np.float32)
    cx, cy = rng.uniform(0, w), rng.uniform(0, h)
    rx, ry = rng.uniform(0.1, 0.5) * w, rng.uniform(0.3, 1.0) * h
    d = ((xx - cx) / rx) ** 2 + ((yy - cy) / ry) ** 2
    light = np.exp(-d) * rng.uniform(40, 130)
    if f.ndim == 3:
        light = light[..., None]
    return f + light


def degrade(crop, rng, np_rng):
    h, w = crop.shape[:2]
    if rng.random() < 0.3 and h >= 40:  # blur before shrinking: a soft camera
        crop = cv2.GaussianBlur(crop, (5, 5), rng.uniform(0.5, 1.5))
    if rng.random() < 0.6 and h > 18:
        # Low resolution: 16-40 px tall, as small plates in 640x480 photos.
        target_h = rng.randint(16, max(17, min(40, h)))
        target_w = max(8, int(w * target_h / h * rng.uniform(0.85, 1.15)))
        crop = cv2.resize(crop, (target_w, target_h), interpolation=cv2.INTER_AREA)
    elif rng.random() < 0.2:
        crop = cv2.GaussianBlur(crop, (3, 3), rng.uniform(0.3, 0.8))
    if rng.random() < 0.05:  # motion blur
        k = 3
        kern = np.zeros((k, k), np.float32)
        kern[k // 2, :] = 1.0 / k
        crop = cv2.filter2D(crop, -1, kern)
    f = crop.astype(np.float32) * rng.uniform(0.6, 1.3) + rng.uniform(-40, 40)
    if rng.random() < 0.15:
        f = glare(f, rng, np_rng)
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


def padded(crop, rng):
    """A crop with no surroundings given some: the plate's own edge colours
    or a flat car colour, so loose cuts can be imitated."""
    h, w = crop.shape[:2]
    py, px = int(h * 0.5), int(w * 0.25)
    if rng.random() < 0.5:
        out = cv2.copyMakeBorder(crop, py, py, px, px, cv2.BORDER_REPLICATE)
    else:
        col = [rng.randint(0, 255)] * 3 if rng.random() < 0.5 else [rng.randint(0, 255) for _ in range(3)]
        out = cv2.copyMakeBorder(crop, py, py, px, px, cv2.BORDER_CONSTANT, value=col)
    return out, (px, py, w, h)


def augmented(img, box, n, rng, np_rng):
    """n inputs from one plate: its exact cut, then jittered, degraded ones."""
    out = [to_input_grey(cut(img, box))]
    for _ in range(n - 1):
        rot = rng.uniform(-7, 7) if rng.random() < 0.5 else 0.0
        clip = rng.uniform(0.02, 0.06) if rng.random() < 0.12 else 0.0
        crop = cut(img, box, rng, jitter=rng.choice([0.05, 0.12, 0.2]), rotate=rot, end_clip=clip)
        out.append(to_input_grey(degrade(crop, rng, np_rng)))
    return out


def save(path, xs, ys, countries, kinds):
    np.savez_compressed(path, x=np.array(xs, np.uint8).reshape(-1, INPUT_H, INPUT_W), y=np.array(ys),
                        c=np.array(countries), k=np.array(kinds))
    print(f"{path}: {len(xs)} samples", flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("data_dir")
    ap.add_argument("out_dir")
    ap.add_argument("--augment", type=int, default=60, help="inputs per even-side photo plate")
    ap.add_argument("--crop-augment", type=int, default=12, help="inputs per training crop")
    ap.add_argument("--odd", action="store_true", help="also cut the held-out side (figures only)")
    ap.add_argument("--set-aside", metavar="DIR",
                    help="keep a second quarter of the even side's plates out of training, cut it for "
                         "validation, and link its photos into DIR/<country>/ for alpr_bench")
    ap.add_argument("--swap", action="store_true",
                    help="with --set-aside: train on the set-aside quarter instead, and validate on (and "
                         "link) the rest of the even side -- the other fold, so every even-side photo is "
                         "read once by a reader that never saw it")
    a = ap.parse_args()
    aside = bool(a.set_aside)
    if a.swap and not aside:
        ap.error("--swap needs --set-aside")
    train_half, unseen_half = ("aside", "even") if a.swap else ("even", "aside")
    rng = random.Random(11)
    np_rng = np.random.default_rng(11)

    xs, ys, cs, ks = [], [], [], []
    for path, box, text, country in photo_plates(a.data_dir, {train_half}, aside):
        img, box = context(cv2.imread(path, cv2.IMREAD_COLOR), box)
        for x in augmented(img, box, a.augment, rng, np_rng):
            xs.append(x)
            ys.append(text)
            cs.append(country)
            ks.append("photo")
    for path, text, country in crop_files(a.data_dir, "train"):
        img, box = padded(cv2.imread(path, cv2.IMREAD_COLOR), rng)
        for x in augmented(img, box, a.crop_augment, rng, np_rng):
            xs.append(x)
            ys.append(text)
            cs.append(country)
            ks.append("crop")
    save(os.path.join(a.out_dir, "real_train.npz"), xs, ys, cs, ks)

    # Validation: exact cuts plus three mildly jittered ones.
    vx, vy, vc = [], [], []
    for path, box, text, country in photo_plates(a.data_dir, {"calib", unseen_half}, aside):
        img, box = context(cv2.imread(path, cv2.IMREAD_COLOR), box)
        vx.append(to_input_grey(cut(img, box)))
        vy.append(text)
        vc.append(country)
        for _ in range(3):
            vx.append(to_input_grey(cut(img, box, rng, jitter=0.08)))
            vy.append(text)
            vc.append(country)
    n_photo_val = len(vx)
    for path, text, country in crop_files(a.data_dir, "val"):
        img = cv2.imread(path, cv2.IMREAD_COLOR)
        vx.append(to_input_grey(img))
        vy.append(text)
        vc.append(country)
    save(os.path.join(a.out_dir, "real_val.npz"), vx, vy, vc,
         ["photo" if i < n_photo_val else "crop" for i in range(len(vx))])

    if aside:
        link_photos(a.data_dir, a.set_aside, unseen_half)
    if not a.odd:
        return
    ex, ey, ec, jx, jy, jc = [], [], [], [], [], []
    for path, box, text, country in photo_plates(a.data_dir, {"odd"}):
        img = cv2.imread(path, cv2.IMREAD_COLOR)
        ex.append(to_input_grey(cut(img, box)))
        ey.append(text)
        ec.append(country)
        for _ in range(5):
            jx.append(to_input_grey(cut(img, box, rng, jitter=0.06)))
            jy.append(text)
            jc.append(country)
    save(os.path.join(a.out_dir, "real_odd_exact.npz"), ex, ey, ec, ["photo"] * len(ex))
    save(os.path.join(a.out_dir, "real_odd_jitter.npz"), jx, jy, jc, ["photo"] * len(jx))


if __name__ == "__main__":
    main()
