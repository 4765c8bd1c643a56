"""Which items of each data set are held out, for every trainer.

Photo folders (us/, eu/, br/) have two rules and us_crops/ has two, because
the shipped networks were trained under different ones: an item must stay
held out from every network that never trained on it, and none a network
trained on may count in its held-out figures. One rule per data set needs
the networks trained under the other rule retrained (the notes at each
rule say which).

  photos, grouped halves   photo_halves     the reader, alpr_bench --half
  photos, positions        photo_positions  the plate finder (train_detect)
  us_crops/, br_crops/     reader_holds_out the reader: crc32 of the text
  us_crops/                state_bucket     the state network: FNV-1a of the text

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
# reader's training for choosing thresholds. bench/plate_scoring.h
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


# Photos, positions only: the older rule the plate finder still uses. The
# shipped finder trained on the even positions, and its own figures
# (train_detect/evaluate.py) read the odd ones. Its training side is a part
# of photo_halves' training side, so alpr_bench's odd half is held out from
# it too; moving it to photo_halves would train a new finder on the odd
# positions of groups that straddle both sides and change its published
# network-alone figures, so it waits for the finder's next training.
def photo_positions(folder):
    """folder -> {jpg path: "even" | "odd"} by position in the sorted names."""
    return {path: "even" if i % 2 == 0 else "odd" for i, path in enumerate(photo_files(folder))}


# Crops, the reader's rule: a plate text with crc32 % 5 == 0 is held out
# (all crops of one plate stay on one side). The shipped reader trained on
# every other crop of us_crops/ and br_crops/.
def reader_holds_out(text):
    return zlib.crc32(text.encode()) % 5 == 0


# us_crops/, the state network's rule: FNV-1a (32 bits) of the plate text,
# modulo 5. Bucket 0 is held out (never read for any choice), bucket 1 is
# the validation part (epochs, threshold, the weight of the text's
# evidence), buckets 2-4 train; the final model trains on 1-4.
# bench/crop_split.h (region_bench, alpr_bench --states) computes the same.
# The shipped state network was trained against this rule: moving it to the
# reader's crc32 would make its held-out figures count crops it was trained
# on, so the two crop rules stay until the state network is retrained.
STATE_HELD_OUT, STATE_VALIDATION = 0, 1


def state_bucket(plate):
    h = 2166136261
    for byte in plate.encode():
        h = ((h ^ byte) * 16777619) & 0xFFFFFFFF
    return h % 5


def in_state_part(plate, part):
    """part: "heldout" (bucket 0), "val" (1), "train" (2-4) or "trainval" (1-4)."""
    b = state_bucket(plate)
    if part == "heldout":
        return b == STATE_HELD_OUT
    if part == "val":
        return b == STATE_VALIDATION
    if part == "train":
        return b >= 2
    if part == "trainval":
        return b >= 1
    raise ValueError(f"unknown part {part!r} (heldout, val, train or trainval)")


def held_out_by_either(plate):
    """A us_crops/ text held out by the reader or by the state network:
    what a choice both are judged on may not be made from."""
    return reader_holds_out(plate) or state_bucket(plate) == STATE_HELD_OUT
