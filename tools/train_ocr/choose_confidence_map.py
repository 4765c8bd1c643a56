"""The countries' confidence maps, from `alpr_bench --reports FILE` lines
(country, image, reading, confidence, correct/wrong/none) of the training
side only, never the odd halves nor the held-out crops:

    python3 choose_confidence_map.py PHOTO_REPORTS CROP_REPORTS

PHOTO_REPORTS: the calib photos; CROP_REPORTS: the training-side crops in
pictures (crops_as_photos.py --part training). A result on no annotated
plate is left out on a photo (it may be another car's plate, which the
truth file does not list) and counts as wrong on a crop picture (the crop
is the picture's only plate).

Per country: the least raw confidence t, at least 90 in steps of 0.5 up to
99.5 and of 0.1 above, up to 99.9, above which at least 98 % of the counted
results are right; `confidence_map = t:90` when t is above 90, else no map.
"""
import sys
from collections import defaultdict


def read(path, none_is_wrong, results):
    with open(path) as lines:
        for line in lines:
            country, _image, _reading, confidence, verdict = line.rstrip("\n").split("\t")
            if verdict == "none" and not none_is_wrong:
                continue
            results[country].append((float(confidence), verdict == "correct"))


# A reader sure of its look-alike slips needs its knee above 99.5: there,
# in tenths.
KNEES = [90 + step / 2 for step in range(20)] + [99.6, 99.7, 99.8, 99.9]


def choose(found):
    """The least t (90, 90.5, ... 99.5, 99.6, ... 99.9) above which >= 98 % are right, or None."""
    for t in KNEES:
        above = [right for confidence, right in found if confidence > t]
        if above and sum(above) / len(above) >= 0.98:
            return t
    return None


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    results = defaultdict(list)
    read(sys.argv[1], False, results)
    read(sys.argv[2], True, results)
    for country, found in sorted(results.items()):
        chosen = choose(found)
        above_90 = [right for confidence, right in found if confidence > 90]
        advice = "no map" if chosen == 90 else (f"confidence_map = {chosen:g}:90" if chosen else "no t found")
        line = f"{country}: {len(found)} results, {len(above_90)} above 90 of which {sum(above_90)} right"
        if chosen:
            above_t = [right for confidence, right in found if confidence > chosen]
            line += f", above {chosen:g} {len(above_t)} of which {sum(above_t)} right"
        print(f"{line}; {advice}")


if __name__ == "__main__":
    main()
