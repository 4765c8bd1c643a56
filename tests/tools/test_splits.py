"""The held-out splits of tools/pelorin_train/splits.py: each rule pinned on
known items, photo grouping on a small fixture, and every held-out part of
the shared data as the shipped networks were trained against it.

    /usr/bin/python3 -m unittest discover -s tests/tools     (from the repository root)

Standard library only. The shared-data case skips when the data is absent.
"""
import hashlib
import os
import re
import sys
import tempfile
import unittest

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools"))

from pelorin_train.data import DATA_DIR, read_labels, truth_of_photo  # noqa: E402
from pelorin_train.list_splits import sections  # noqa: E402
from pelorin_train.splits import crop_bucket, crop_held_out, in_state_part, photo_halves  # noqa: E402


class CropRulesTest(unittest.TestCase):
    # (plate, crc32 % 5 as zlib.crc32 gives it); bucket 0 is held out.
    KNOWN = [
        ("FUW999", 0), ("2ZMF731", 0), ("A", 0), ("", 0),
        ("HALTC02", 1), ("FGJ235", 1),
        ("ASD6727", 2), ("7ABC123", 2),
        ("5EKR790", 3), ("AXK3125", 3),
        ("ABC", 4),
    ]

    def test_known_plates(self):
        for plate, bucket in self.KNOWN:
            with self.subTest(plate=plate):
                self.assertEqual(crop_bucket(plate), bucket)
                self.assertEqual(crop_held_out(plate), bucket == 0)

    def test_state_parts_follow_the_bucket(self):
        for plate, bucket in self.KNOWN:
            with self.subTest(plate=plate):
                self.assertEqual(in_state_part(plate, "heldout"), bucket == 0)
                self.assertEqual(in_state_part(plate, "val"), bucket == 1)
                self.assertEqual(in_state_part(plate, "train"), bucket >= 2)
                self.assertEqual(in_state_part(plate, "trainval"), bucket >= 1)
        with self.assertRaises(ValueError):
            in_state_part("ABC", "test")

    def test_same_buckets_as_the_benches(self):
        """bench/crop_split.h is pinned by its C++ test on a table of plates;
        the same table must hold here, so region_bench's held-out crops are
        the ones the state network never trained on."""
        path = os.path.join(ROOT, "tests", "bench", "crop_split_test.cc")
        if not os.path.exists(path):
            self.skipTest("no tests/bench/crop_split_test.cc")
        with open(path) as f:
            rows = re.findall(r'Row\{"([^"]*)", (\d)\}', f.read())
        self.assertGreaterEqual(len(rows), 5)
        self.assertEqual({int(b) for _, b in rows}, set(range(5)))
        for plate, bucket in rows:
            with self.subTest(plate=plate):
                self.assertEqual(crop_bucket(plate), int(bucket))


class PhotoRulesTest(unittest.TestCase):
    # name -> plate texts of its truth file; sorted order is the position.
    FIXTURE = {
        "a0": ["SAME1"],     # 0 even
        "a1": ["SAME1"],     # 1 odd, but its plate sits at 0: training side
        "a2": ["P2"],        # 2 even
        "a3": ["P3"],        # 3 odd: held out
        "a4": ["P4", "P4B"],  # 4 even
        "a5": ["P5"],        # 5 odd: held out
        "a6": ["P6"],        # 6 even: fourth training group -> calib
        "a7": ["P4B"],       # 7 odd, shares a4's second plate: training side
        "a8": None,          # 8 even, no truth file: a group of its own
        "a9": ["-"],         # 9 odd, a box-less plate
    }

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        for name, texts in self.FIXTURE.items():
            open(os.path.join(self.dir.name, name + ".jpg"), "wb").close()
            if texts is not None:
                with open(os.path.join(self.dir.name, name + ".txt"), "w") as f:
                    for i, t in enumerate(texts):
                        f.write(f"- - - - {t}\n" if t == "-" or i else f"1 2 30 10 {t}\n")

    def tearDown(self):
        self.dir.cleanup()

    def halves(self, split):
        return {os.path.basename(p)[:-4]: h for p, h in split.items()}

    def test_grouped_halves(self):
        self.assertEqual(self.halves(photo_halves(self.dir.name)), {
            "a0": "even", "a1": "even", "a2": "even", "a3": "odd", "a4": "even", "a5": "odd",
            "a6": "calib", "a7": "even", "a8": "even", "a9": "odd"})

    def test_set_aside_takes_the_second_of_every_four_groups(self):
        split = self.halves(photo_halves(self.dir.name, set_aside=True))
        self.assertEqual(split["a2"], "aside")
        self.assertEqual(split["a6"], "calib")
        self.assertEqual({k for k, h in split.items() if h == "odd"}, {"a3", "a5", "a9"})

    def test_held_out_side_holds_only_odd_positions(self):
        """Why the shipped plate finder, trained on the even positions of the
        sorted names, never saw a photo of the odd side."""
        split = photo_halves(self.dir.name)
        for i, path in enumerate(sorted(split)):
            if split[path] == "odd":
                self.assertEqual(i % 2, 1, path)

    def test_truth_files(self):
        self.assertEqual(truth_of_photo(os.path.join(self.dir.name, "a4.jpg")),
                         [((1, 2, 30, 10), "P4"), (None, "P4B")])
        with open(os.path.join(self.dir.name, "b.txt"), "w") as f:
            f.write("1 2 3 10 AB1\n\n1 2 3 BROKEN\n")
        self.assertEqual(truth_of_photo(os.path.join(self.dir.name, "b.jpg")), [((1, 2, 3, 10), "AB1")])


class SharedDataTest(unittest.TestCase):
    """Every held-out part of the shared data, by count and a digest of its
    sorted items, as the code the shipped networks were trained with gave
    it (tools/pelorin_train/README.md tells how it was compared)."""

    EXPECTED = {
        "us/ photos, grouped halves (reader, plate finder, alpr_bench): odd": (137, "cd02ffaae148"),
        "us/ photos, grouped halves (reader, alpr_bench): calib": (34, "c1e7ffadd94a"),
        "us/ photos, grouped halves with set-aside (reader --set-aside): aside": (37, "86d884b27b92"),
        "eu/ photos, grouped halves (reader, plate finder, alpr_bench): odd": (42, "f90e8e313619"),
        "eu/ photos, grouped halves (reader, alpr_bench): calib": (11, "bfd44aadb0bc"),
        "eu/ photos, grouped halves with set-aside (reader --set-aside): aside": (12, "8a40c28c627c"),
        "br/ photos, grouped halves (reader, plate finder, alpr_bench): odd": (34, "da9e2d3353c7"),
        "br/ photos, grouped halves (reader, alpr_bench): calib": (8, "d7baab8881db"),
        "br/ photos, grouped halves with set-aside (reader --set-aside): aside": (9, "27311eff8ed7"),
        "us_crops/ crops, crc32 (reader, state network): held out": (161, "d2a647f56f87"),
        "us_crops/ crops, crc32 (state network): val": (161, "d8778e8cdf90"),
        "br_crops/ crops, crc32 (reader): held out": (190, "856588c72158"),
    }

    def test_held_out_parts_are_unchanged(self):
        data = os.environ.get("PELORIN_DATA", DATA_DIR)
        if not all(os.path.isdir(os.path.join(data, d)) for d in ("us", "eu", "br", "us_crops", "br_crops")):
            self.skipTest(f"no shared data at {data}")
        got = {heading: (len(items), hashlib.sha256("\n".join(items).encode()).hexdigest()[:12])
               for heading, items in sections(data)}
        self.assertEqual(got, self.EXPECTED)
        self.assertEqual(len(read_labels(os.path.join(data, "us_crops"))), 744)


if __name__ == "__main__":
    unittest.main()
