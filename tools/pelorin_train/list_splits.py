"""Prints, per data set and split rule, the items kept out of training,
sorted, under a "== data set, rule: part, count" line:

    /usr/bin/python3 tools/pelorin_train/list_splits.py [DATA_DIR]

DATA_DIR defaults to the shared data beside the repository. Data sets whose
folder is missing are left out. Its output is how a change of the split
code is shown to keep every held-out part (see README.md).
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))  # tools/: pelorin_train
from pelorin_train.data import DATA_DIR, photo_files, read_labels  # noqa: E402
from pelorin_train.splits import crop_held_out, in_state_part, photo_halves  # noqa: E402

PHOTO_FOLDERS = ("us", "eu", "br")
CROP_FOLDERS = ("us_crops", "br_crops")


def sections(data_dir):
    """Yields (heading, sorted items)."""
    for country in PHOTO_FOLDERS:
        folder = os.path.join(data_dir, country)
        if not photo_files(folder):
            continue

        def part(split, name):
            return sorted(os.path.relpath(p, data_dir) for p, half in split.items() if half == name)

        grouped = photo_halves(folder)
        yield f"{country}/ photos, grouped halves (reader, plate finder, alpr_bench): odd", part(grouped, "odd")
        yield f"{country}/ photos, grouped halves (reader, alpr_bench): calib", part(grouped, "calib")
        yield (f"{country}/ photos, grouped halves with set-aside (reader --set-aside): aside",
               part(photo_halves(folder, set_aside=True), "aside"))
    for name in CROP_FOLDERS:
        folder = os.path.join(data_dir, name)
        if not os.path.exists(os.path.join(folder, "labels.csv")):
            continue
        rows = read_labels(folder)
        yield (f"{name}/ crops, crc32 (reader{', state network' if name == 'us_crops' else ''}): held out",
               sorted(f"{name}/{r['file']} {r['plate']}" for r in rows if crop_held_out(r["plate"])))
        if name == "us_crops":
            yield (f"{name}/ crops, crc32 (state network): val",
                   sorted(f"{name}/{r['file']} {r['plate']}" for r in rows if in_state_part(r["plate"], "val")))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("data_dir", nargs="?", default=DATA_DIR)
    a = ap.parse_args()
    if not os.path.isdir(a.data_dir):
        sys.exit(f"no data folder {a.data_dir}")
    for heading, items in sections(a.data_dir):
        print(f"== {heading}, {len(items)}")
        for item in items:
            print(item)


if __name__ == "__main__":
    main()
