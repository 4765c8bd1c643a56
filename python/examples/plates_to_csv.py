#!/usr/bin/env python3
"""Reads every picture under a folder and writes one CSV row per plate.

    plates_to_csv.py photos/ plates.csv --country eu --engines 2

Columns: file, plate, confidence, region, x, y, width, height (the plate's
box in pixels). Pictures that cannot be read are reported on standard error
and the others still read; the exit status is then 1.
"""

from __future__ import annotations

import argparse
import csv
import os
import pathlib
import sys
from typing import List, Optional

import pelorin

PICTURES = {".jpg", ".jpeg", ".png", ".bmp"}


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(description="Licence plates of a folder's pictures, as CSV.")
    parser.add_argument("folder", type=pathlib.Path)
    parser.add_argument("csv", type=pathlib.Path, help="the CSV file to write ('-' for standard output)")
    parser.add_argument("--country", default="us", help="plate country: us, eu, br (default us)")
    parser.add_argument("--engines", type=int, default=os.cpu_count() or 1, help="engines reading in parallel")
    args = parser.parse_args(argv)

    files = sorted(p for p in args.folder.rglob("*") if p.suffix.lower() in PICTURES and p.is_file())
    failed = 0
    out = sys.stdout if str(args.csv) == "-" else open(args.csv, "w", newline="", encoding="utf-8")
    try:
        writer = csv.writer(out)
        writer.writerow(["file", "plate", "confidence", "region", "x", "y", "width", "height"])
        with pelorin.Pool(engines=args.engines, country=args.country) as pool:
            for path, result in zip(files, pool.map(files, return_exceptions=True)):
                if isinstance(result, Exception):
                    print(f"{path}: {result}", file=sys.stderr)
                    failed += 1
                    continue
                for plate in result.plates:
                    box = plate.box
                    writer.writerow([path.relative_to(args.folder), plate.text, f"{plate.confidence:.1f}",
                                     plate.region or "", box.x, box.y, box.width, box.height])
    finally:
        if out is not sys.stdout:
            out.close()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
