"""The plate-structure generator: reproducible files, labels that are the
plate's number under each region's layout, and output the trainers read.
Needs numpy, OpenCV, Pillow and the fonts of scripts/install-deps.sh."""
import hashlib
import os
import re
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools"))

from pelorin_train.data import read_labels  # noqa: E402
from plategen import generate as gen  # noqa: E402
from plategen.layouts import GROUPS, REGIONS  # noqa: E402
from plategen.render import fill_slots, label_of, make_sample  # noqa: E402
import numpy as np  # noqa: E402


def digests(folder):
    out = {}
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            out[name] = hashlib.sha256(f.read()).hexdigest()
    return out


def slot_regex(slots, region):
    """What a layout's label may be: its labelled slots, in order."""
    letters = "[" + region.letters + "]"
    out = ""
    for c in slots:
        if c == "L":
            out += letters
        elif c == "D":
            out += "[0-9]"
        elif c == "A":
            out += "[" + region.letters + "0-9]"
        elif c == "S":
            out += letters + letters if region.stacked_counts else ""
        elif c not in "-. |":
            out += c
    return "^" + out + "$"


class ReproducibleTest(unittest.TestCase):
    def test_same_seed_same_bytes_other_seed_other_pictures(self):
        with tempfile.TemporaryDirectory() as tmp:
            a, b, c = (os.path.join(tmp, n) for n in "abc")
            gen.generate(a, 12, 5, gen.region_codes("us,eu,br"))
            gen.generate(b, 12, 5, gen.region_codes("us,eu,br"))
            gen.generate(c, 12, 6, gen.region_codes("us,eu,br"))
            self.assertEqual(digests(a), digests(b))
            differing = [n for n, d in digests(a).items() if n != "labels.csv" and digests(c)[n] != d]
            self.assertEqual(len(differing), 12)

    def test_chunks_give_the_same_files_as_one_run(self):
        with tempfile.TemporaryDirectory() as tmp:
            whole, part = os.path.join(tmp, "whole"), os.path.join(tmp, "part")
            gen.generate(whole, 6, 3, ["ny", "nj"])
            gen.generate(part, 3, 3, ["ny", "nj"], first=3)
            d_whole, d_part = digests(whole), digests(part)
            for name in ("000003.png", "000004.png", "000005.png"):
                self.assertEqual(d_whole[name], d_part[name], name)
            rows_whole = {r["file"]: r for r in read_labels(whole)}
            for row in read_labels(part):
                self.assertEqual(row["plate"], rows_whole[row["file"]]["plate"])

    def test_stroke_faces_change_pictures_not_labels(self):
        with tempfile.TemporaryDirectory() as tmp:
            plain, default, stroke, again = (os.path.join(tmp, n) for n in ("plain", "default", "stroke", "again"))
            codes = gen.region_codes("ny,nj,va")
            gen.generate(plain, 8, 4, codes, stroke_share=0.0)
            gen.generate(default, 8, 4, codes)
            gen.generate(stroke, 8, 4, codes, stroke_share=1.0)
            gen.generate(again, 8, 4, codes, stroke_share=1.0)
            # A share of 0 draws nothing more: older seeds keep their plates.
            self.assertEqual(digests(plain), digests(default))
            self.assertEqual(digests(stroke), digests(again))
            self.assertEqual([r["plate"] for r in read_labels(plain)], [r["plate"] for r in read_labels(stroke)])
            changed = [n for n, d in digests(plain).items() if n != "labels.csv" and digests(stroke)[n] != d]
            self.assertEqual(len(changed), 8)


class LabelTest(unittest.TestCase):
    def test_every_region_draws_labels_that_fit_its_layout(self):
        # Every region in turn, enough samples to meet most of its layouts.
        for code, region in REGIONS.items():
            seen = set()
            for index in range(8):
                crop, label, got_code, slots, flags = make_sample([code], 11, index)
                self.assertEqual(got_code, code)
                self.assertRegex(label, slot_regex(slots, region), (code, slots))
                self.assertRegex(label, r"^[A-Z0-9]{4,8}$", (code, slots))
                self.assertEqual(crop.dtype, np.uint8)
                self.assertEqual(crop.ndim, 3)
                self.assertTrue(18 <= crop.shape[0] <= 64 and crop.shape[1] > crop.shape[0], crop.shape)
                seen.add(slots)
            self.assertTrue(seen, code)

    def test_separators_emblems_and_stacked_letters(self):
        # (region, slots, labelled letters and digits by kind of slot)
        rows = [
            ("pa", "LLL|DDDD", "LLLDDDD"),  # keystone between, never read
            ("nj", "LDD|LLL", "LDDLLL"),    # state outline after the third
            ("ca", "DLLLDDD", "DLLLDDD"),
            ("ny", "SLLL-DDDD", "LLLDDDD"),  # NY's stacked type letters are not the number
            ("va", "SLL-DDDD", "SSLLDDDD"),  # VA's are
            ("ny", "TDDDDDDC", "TDDDDDDC"),  # TLC plates: the fixed T and C are
            ("ny", "DDDDD|LL", "DDDDDLL"),   # commercial: the outline before the last two letters
            ("fr", "LL-DDD-LL", "LLDDDLL"),
        ]
        rng = np.random.default_rng(0)
        for code, slots, kinds in rows:
            region = REGIONS[code]
            parts = fill_slots(slots, region, rng)
            label = label_of(parts, region)
            self.assertEqual(len(label), len(kinds), (code, slots, label))
            for c, kind in zip(label, kinds):
                if kind == "D":
                    self.assertIn(c, "0123456789", (code, label))
                elif kind in "LS":
                    self.assertIn(c, region.letters, (code, label))
                else:
                    self.assertEqual(c, kind, (code, label))
            stacked = [chars for kind, chars in parts if kind == "stacked"]
            self.assertEqual(len(stacked), slots.count("S"))
            if stacked:
                self.assertEqual(label.startswith(stacked[0]), region.stacked_counts, (code, label, stacked))
            # Separators and emblems are drawn, never labelled.
            self.assertEqual(sum(1 for kind, _ in parts if kind in "-. |"), sum(1 for c in slots if c in "-. |"))

    def test_populous_states_and_the_data_states_are_known(self):
        for code in ("ca", "tx", "fl", "ny", "pa", "il", "oh", "ga", "nc", "mi", "nj", "va", "wa", "az", "ma"):
            self.assertIn(code, GROUPS["us"])
        self.assertEqual(GROUPS["br"], ["br"])
        self.assertGreaterEqual(len(GROUPS["eu"]), 8)


class OutputTest(unittest.TestCase):
    def test_folder_reads_as_a_crop_folder(self):
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "gen")
            self.assertEqual(gen.main([out, "--count", "5", "--seed", "2", "--regions", "ny,br"]), 0)
            rows = read_labels(out)
            self.assertEqual([r["file"] for r in rows], [f"{i:06d}.png" for i in range(5)])
            for r in rows:
                self.assertIn(r["state"], ("ny", "br"))
                self.assertTrue(os.path.isfile(r["path"]))
                self.assertTrue(re.match(r"^plategen seed=2 index=\d+ layout=\S+", r["source"]), r["source"])

    def test_unknown_region_and_bad_counts_are_refused(self):
        for argv in (["--regions", "zz"], ["--regions", "us,"], ["--count", "-1"], ["--first", "-2"],
                     ["--stroke-fonts", "1.5"], ["--stroke-fonts", "-0.1"]):
            with tempfile.TemporaryDirectory() as tmp, self.assertRaises(SystemExit) as cm:
                with open(os.devnull, "w") as null:
                    saved, sys.stderr = sys.stderr, null
                    try:
                        gen.main([os.path.join(tmp, "o")] + argv)
                    finally:
                        sys.stderr = saved
            self.assertEqual(cm.exception.code, 2, argv)
            self.assertFalse(os.path.exists(os.path.join(tmp, "o")), argv)


if __name__ == "__main__":
    unittest.main()
