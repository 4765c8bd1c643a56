"""Writes generated plate crops in the layout of the shared crop folders:
DIR/NNNNNN.png and DIR/labels.csv (file,state,plate,source), the columns
pelorin_train.data.read_labels reads from us_crops/.

  /usr/bin/python3 tools/plategen/generate.py OUT_DIR --count 2000 --seed 1 [--regions us,eu,br|ny,nj,...]
      [--first 0] [--sheet /tmp/sheet.png]
  /usr/bin/python3 tools/plategen/generate.py OUT_DIR --bank BANK_DIR --count 2000 --seed 1 [--regions us,eu]
      new plates written on real surfaces with real glyphs (glyphs.py makes the bank); --regions
      then names countries (us, eu, br) whose surfaces are used
"""
import argparse
import csv
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))  # tools/: plategen

import cv2  # noqa: E402
import numpy as np  # noqa: E402

from plategen.layouts import GROUPS, REGIONS  # noqa: E402
from plategen.compose import Bank, compose_sample  # noqa: E402
from plategen.render import make_sample, missing_fonts  # noqa: E402


def region_codes(regions):
    """"us,eu" or "ny,nj,br": groups expand to their regions, in order."""
    codes = []
    for word in regions.split(","):
        word = word.strip().lower()
        if word in GROUPS:
            codes += GROUPS[word]
        elif word in REGIONS:
            codes.append(word)
        else:
            raise ValueError(f"unknown region {word!r}: one of {', '.join(list(GROUPS) + sorted(REGIONS))}")
    return codes


def contact_sheet(crops, columns=8, cell=(160, 48)):
    rows = (len(crops) + columns - 1) // columns
    sheet = np.full((rows * (cell[1] + 4), columns * (cell[0] + 4), 3), 255, np.uint8)
    for i, crop in enumerate(crops):
        r, c = divmod(i, columns)
        y, x = r * (cell[1] + 4), c * (cell[0] + 4)
        sheet[y:y + cell[1], x:x + cell[0]] = cv2.resize(crop, cell, interpolation=cv2.INTER_AREA)
    return sheet


def drawn(codes, seed, index, stroke_share=0.0):
    crop, label, code, slots, flags = make_sample(codes, seed, index, stroke_share)
    return crop, label, code, f"plategen seed={seed} index={index} layout={slots.replace(' ', '_')} " + ",".join(flags)


def generate(out_dir, count, seed, codes, first=0, sheet=None, bank=None, stroke_share=0.0):
    """Writes samples first..first+count-1: drawn plates, or with a Bank
    composed ones."""
    if bank is None:
        missing = missing_fonts()
        if missing:
            raise RuntimeError("fonts not installed (scripts/install-deps.sh): " + ", ".join(missing))
    os.makedirs(out_dir, exist_ok=True)
    rows, crops = [], []
    for index in range(first, first + count):
        crop, label, code, source = compose_sample(bank, seed, index) if bank else drawn(codes, seed, index, stroke_share)
        name = f"{index:06d}.png"
        if not cv2.imwrite(os.path.join(out_dir, name), crop):
            raise OSError(f"cannot write {os.path.join(out_dir, name)}")
        rows.append({"file": name, "state": code, "plate": label, "source": source})
        if sheet and len(crops) < 96:
            crops.append(crop)
    with open(os.path.join(out_dir, "labels.csv"), "w", newline="") as f:
        writer = csv.DictWriter(f, fieldnames=["file", "state", "plate", "source"], lineterminator="\n")
        writer.writeheader()
        writer.writerows(rows)
    if sheet:
        cv2.imwrite(sheet, contact_sheet(crops))
    return rows


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("out_dir")
    ap.add_argument("--count", type=int, default=1000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--first", type=int, default=0, help="index of the first sample (to write in chunks)")
    ap.add_argument("--regions", default="us")
    ap.add_argument("--sheet", help="also write a contact sheet of the first 96 crops here")
    ap.add_argument("--bank", help="compose from this glyph bank (glyphs.py) instead of drawing")
    ap.add_argument("--stroke-fonts", type=float, default=0.0,
                    help="share of drawn plates whose characters are in OpenCV's stroke faces")
    args = ap.parse_args(argv)
    if args.count < 0 or args.first < 0:
        ap.error("--count and --first must not be negative")
    if not 0.0 <= args.stroke_fonts <= 1.0:
        ap.error("--stroke-fonts is a share between 0 and 1")
    bank = None
    try:
        if args.bank:
            countries = [w.strip().lower() for w in args.regions.split(",")]
            if any(c not in GROUPS for c in countries):
                raise ValueError(f"with --bank, --regions names countries: {', '.join(GROUPS)}")
            codes = countries
            bank = Bank(args.bank, countries)
        else:
            codes = region_codes(args.regions)
    except ValueError as e:
        ap.error(str(e))
    except OSError as e:
        print(f"plategen: {e}", file=sys.stderr)
        return 1
    try:
        generate(args.out_dir, args.count, args.seed, codes, args.first, args.sheet, bank, args.stroke_fonts)
    except (OSError, RuntimeError) as e:
        print(f"plategen: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
