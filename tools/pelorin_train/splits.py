"""Which items of each data set are held out, for every trainer: one rule
per data set.

  photos (us/, eu/, br/)    photo_halves   the reader, the plate finder, alpr_bench --half
  us_crops/, br_crops/      crop_bucket    the reader, the state network: crc32 of the text

Standard library only: list_splits.py and the tests run without numpy.
"""
import zlib

from .data import photo_files, truth_of_photo


# Photos, grouped halves. Files are sorted by name; photos that share a
# plate text form one group (the same car never sits on both sides); a
# group sits on the training ("even") side if any of its photos sits at an
# even position, so no photo the networks were ever trained on is counted
# in the held-out ("odd") figures. Every fourth even group (in the order of
# their first files, 0-based k % 4 == 3) is "calib": kept out of the
# reader's training for choosing thresholds; the plate finder trains on
# the whole training side (even and calib). bench/plate_scoring.h
# (PhotoHalves, alpr_bench --half) computes the same.
def photo_halves(folder, set_aside=False):
    """folder -> {jpg path: "odd" | "even" | "calib"}; with set_aside, a
    second quarter of the even side's plates is "aside": kept out of
    training like "calib", so a new reader can be judged and calibrated on
    photos it never saw while "calib" keeps its meaning."""
    names = photo_files(folder)
    parent = list(range(len(names)))

    def find(i):
        while parent[i] != i:
            parent[i] = parent[parent[i]]
            i = parent[i]
        return i

    first_of_text = {}
    for i, path in enumerate(names):
        try:
            texts = [text for _, text in truth_of_photo(path)]
        except OSError:
            texts = []
        for t in texts:
            if t in first_of_text:
                a, b = find(first_of_text[t]), find(i)
                parent[max(a, b)] = min(a, b)
            else:
                first_of_text[t] = i
    members = {}
    for i in range(len(names)):
        members.setdefault(find(i), []).append(i)
    out = {}
    k = 0
    for root in sorted(members):
        group = members[root]
        if any(i % 2 == 0 for i in group):
            half = "calib" if k % 4 == 3 else "aside" if set_aside and k % 4 == 1 else "even"
            k += 1
        else:
            half = "odd"
        for i in group:
            out[names[i]] = half
    return out


# Crops: crc32 of the plate text, modulo 5, so all crops of one plate sit
# on one side. Bucket 0 is held out from the reader and the state network
# (never read for any choice); the state network's validation part is
# bucket 1 (epochs, threshold, the weight of the text's evidence) and it
# trains on buckets 2-4. The shipped reader trained on buckets 1-4 of
# us_crops/ and br_crops/. bench/crop_split.h (region_bench) computes the
# same.
HELD_OUT, STATE_VALIDATION = 0, 1


def crop_bucket(text):
    return zlib.crc32(text.encode()) % 5


def crop_held_out(text):
    return crop_bucket(text) == HELD_OUT


def in_state_part(plate, part):
    """part: "heldout" (bucket 0), "val" (1), "train" (2-4) or "trainval" (1-4)."""
    b = crop_bucket(plate)
    if part == "heldout":
        return b == HELD_OUT
    if part == "val":
        return b == STATE_VALIDATION
    if part == "train":
        return b >= 2
    if part == "trainval":
        return b >= 1
    raise ValueError(f"unknown part {part!r} (heldout, val, train or trainval)")
