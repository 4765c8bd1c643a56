"""Each state's layouts as its training crops show them: the "when-preferred"
lines of runtime_data/countries/us/patterns.

    python3 layouts_from_crops.py ../../../shared/data/us_crops/labels.csv PATTERNS

Prints "state layout when-preferred" for every layout ('@' letter, '#' digit)
that at least MIN_SEEN training crops of one state have, that holds a digit
(all-letter texts are vanity plates) and that PATTERNS does not already list
as a current layout of the state. Held-out crops (crc32 % 5 == 0, the
reader's and the state network's) are never counted, so the benches judge
the list on crops it was not made from.
"""
import argparse
import csv
import os
import sys
from collections import Counter

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))  # tools/: pelorin_train
from pelorin_train.splits import crop_held_out  # noqa: E402

MIN_SEEN = 3


def layout(text):
    return "".join("#" if c.isdigit() else "@" for c in text)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("labels")
    ap.add_argument("patterns")
    a = ap.parse_args()
    listed = set()
    with open(a.patterns) as lines:
        for line in lines:
            words = line.split()
            if len(words) == 2 and not words[0].startswith("#"):
                listed.add((words[0].lower(), words[1]))
    seen = Counter()
    with open(a.labels) as f:
        for row in csv.DictReader(f):
            if not crop_held_out(row["plate"]):
                seen[(row["state"], layout(row["plate"]))] += 1
    for (state, shape), n in sorted(seen.items(), key=lambda kv: (kv[0][0], -kv[1], kv[0][1])):
        if n >= MIN_SEEN and "#" in shape and (state, shape) not in listed:
            print(f"{state} {shape} when-preferred")


if __name__ == "__main__":
    main()
