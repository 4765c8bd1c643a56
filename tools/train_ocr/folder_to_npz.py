"""Turns generated crop folders (plategen: drawn or composed) into the
reader's input arrays, as train.py --gen reads them.

Usage: folder_to_npz.py OUT.npz FOLDER [FOLDER ...]

Only generated folders: their texts are random, so no crc32 split applies.
Real crop folders go through extract_real.py, which keeps their held-out
and validation parts apart.
"""
import os
import sys

import cv2
import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))  # tools/: pelorin_train
from pelorin_train.data import read_labels  # noqa: E402
from pelorin_train.reader import INPUT_H, INPUT_W, readable, to_input_grey  # noqa: E402


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    xs, ys, cs = [], [], []
    for folder in sys.argv[2:]:
        for row in read_labels(folder):
            if not row["source"].startswith(("plategen", "compose")):
                raise SystemExit(f"{row['path']}: not a generated crop ({row['source']!r})")
            img = cv2.imread(row["path"], cv2.IMREAD_COLOR)
            if img is None or not readable(row["plate"]):
                continue
            xs.append(to_input_grey(img))
            ys.append(row["plate"])
            cs.append(row["state"])
    np.savez_compressed(sys.argv[1], x=np.array(xs, np.uint8).reshape(-1, INPUT_H, INPUT_W), y=np.array(ys),
                        c=np.array(cs), k=np.array(["gen"] * len(xs)))
    print(f"{sys.argv[1]}: {len(xs)} samples", flush=True)


if __name__ == "__main__":
    main()
