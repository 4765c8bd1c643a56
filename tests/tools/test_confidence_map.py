"""The rule that chooses a country's confidence map
(tools/train_ocr/choose_confidence_map.py), on small report files.

    /usr/bin/python3 -m unittest discover -s tests/tools -p test_confidence_map.py

Standard library only.
"""
import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SCRIPT = os.path.join(ROOT, "tools", "train_ocr", "choose_confidence_map.py")
sys.path.insert(0, os.path.dirname(SCRIPT))

from choose_confidence_map import choose  # noqa: E402


def lines(country, rows):
    """rows: (confidence, verdict) -> report lines as alpr_bench writes them."""
    return "".join(f"{country}\timg_{n}.jpg\tABC1234\t{c}\t{v}\n" for n, (c, v) in enumerate(rows))


class ChooseTest(unittest.TestCase):
    def test_table(self):
        right = [(99.0, True)] * 98
        cases = [
            # (name, results, t)
            ("all right above 90: no map", right, 90),
            ("a wrong result at 95 among 49 right: 2 % wrong is allowed", [(99.0, True)] * 49 + [(95.0, False)], 90),
            ("two wrong at 95 among 49 right: above 95 only", [(99.0, True)] * 49 + [(95.0, False)] * 2, 95),
            ("wrong results just above a step are passed by the next", right[:40] + [(93.2, False)] * 3, 93.5),
            ("exactly 98 of 100", right + [(96.0, False)] * 2, 90),
            ("above 99.5 the knee moves in tenths", [(99.9, True)] * 10 + [(99.8, False)] * 5, 99.8),
            ("a wrong result above 99.9 is never passed", [(99.95, True)] * 10 + [(99.92, False)] * 5, None),
            ("nothing above 90", [(80.0, True)], None),
        ]
        for name, results, t in cases:
            with self.subTest(name):
                self.assertEqual(choose(results), t)

    def test_none_counts_wrong_only_on_crop_pictures(self):
        # 49 right on each side, and results on no annotated plate: another
        # car's plate on a photo (left out), a false read on a crop (wrong).
        right = [(99.0, "correct")] * 49
        cases = [
            # (name, photo rows, crop rows, expected lines)
            ("on photos: left out", right + [(96.0, "none")] * 3, right,
             ["br: 98 results, 98 above 90 of which 98 right", "no map"]),
            ("on crops, two: 98 of 100 right", right, right + [(96.0, "none")] * 2,
             ["br: 100 results, 100 above 90 of which 98 right", "no map"]),
            ("on crops, three: above 96 only", right, right + [(96.0, "none")] * 2 + [(97.0, "none")],
             ["above 96 99 of which 98 right", "confidence_map = 96:90"]),
        ]
        with tempfile.TemporaryDirectory() as tmp:
            photos, crops = os.path.join(tmp, "photos.tsv"), os.path.join(tmp, "crops.tsv")
            for name, photo_rows, crop_rows, expected in cases:
                with self.subTest(name):
                    with open(photos, "w") as f:
                        f.write(lines("br", photo_rows))
                    with open(crops, "w") as f:
                        f.write(lines("br", crop_rows))
                    out = subprocess.run([sys.executable, SCRIPT, photos, crops], capture_output=True, text=True,
                                         check=True)
                    for text in expected:
                        self.assertIn(text, out.stdout)

    def test_refuses_one_file(self):
        out = subprocess.run([sys.executable, SCRIPT, os.devnull], capture_output=True, text=True)
        self.assertNotEqual(out.returncode, 0)
        self.assertIn("PHOTO_REPORTS CROP_REPORTS", out.stderr)


if __name__ == "__main__":
    unittest.main()
