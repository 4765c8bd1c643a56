"""Places plate crops in 640x480 pictures, so alpr_bench can run the whole
engine on them: calibration sets that no held-out photo is part of.

Usage: crops_as_photos.py DATA_DIR OUT_DIR [--part val|training|heldout]
writes OUT_DIR/us/ and OUT_DIR/br/ (<name>.jpg + <name>.txt "x y w h TEXT"),
from the crops of one part of the reader's split (pelorin_train/splits.py,
in_state_part): "val" (bucket 1, kept out of the reader's training, for
choices) by default, "training" (buckets 1-4: the side the shipped readers
trained on, for choosing the confidence maps), "heldout" (bucket 0) only
for final figures.
"""
import argparse
import os
import random

import cv2
import numpy as np

from extract_real import crop_files


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("data_dir")
    ap.add_argument("out_dir")
    ap.add_argument("--part", choices=["val", "training", "heldout"], default="val")
    a = ap.parse_args()
    rng = random.Random(5)
    np_rng = np.random.default_rng(5)
    parts = ("val", "train") if a.part == "training" else (a.part,)
    for n, (path, text, country) in enumerate(crop_files(a.data_dir, parts)):
        crop = cv2.imread(path, cv2.IMREAD_COLOR)
        # A plate 90-200 px wide, as near plates in 640x480 street photos.
        width = rng.randint(90, 200)
        height = max(8, round(crop.shape[0] * width / crop.shape[1]))
        crop = cv2.resize(crop, (width, height), interpolation=cv2.INTER_AREA)
        noise = np_rng.normal(0, 25, (60, 80, 3)).astype(np.float32)
        scene = cv2.resize(noise, (640, 480)) + np.array([rng.randint(40, 200) for _ in range(3)], np.float32)
        scene = np.clip(scene, 0, 255).astype(np.uint8)
        x = rng.randint(20, 640 - width - 20)
        y = rng.randint(40, 480 - height - 40)
        scene[y:y + height, x:x + width] = crop
        folder = os.path.join(a.out_dir, country)
        os.makedirs(folder, exist_ok=True)
        name = os.path.join(folder, f"crop_{n:04d}")
        cv2.imwrite(name + ".jpg", scene, [cv2.IMWRITE_JPEG_QUALITY, 90])
        with open(name + ".txt", "w") as f:
            f.write(f"{x} {y} {width} {height} {text}\n")


if __name__ == "__main__":
    main()
