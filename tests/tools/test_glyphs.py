"""Cutting real glyphs and surfaces, and composing plates from them: which
data may be cut, how the reader's reading is matched to ink, and that a
composed plate is reproducible and labelled by what was written on it.
Needs numpy and OpenCV (scripts/install-deps.sh); no network is run."""
import csv
import hashlib
import json
import os
import subprocess
import sys
import tempfile
import unittest
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools"))

import cv2  # noqa: E402
import numpy as np  # noqa: E402

from pelorin_train.reader import CHARSET, NUM_CLASSES, TIME_STEPS  # noqa: E402
from plategen import generate as gen  # noqa: E402
from plategen.compose import Bank, compose_sample, new_text, write_glyphs  # noqa: E402
from plategen.glyphs import align, char_spans, character_row, cut_crop, training_sources  # noqa: E402

INK = (40, 30, 150)      # BGR, a red ink
GROUND = (225, 230, 235)


def cls(c):
    return CHARSET.index(c) + 1


def text_with_bucket(bucket, prefix):
    for n in range(10000):
        text = f"{prefix}{n}"
        if zlib.crc32(text.encode()) % 5 == bucket:
            return text
    raise AssertionError("no text in bucket")


def drawn_plate(text, with_band=True):
    """A light plate with `text` in big dark characters at known columns,
    a small text band above, a dash and a border that runs off the crop.
    Returns (BGR, [column centre of each character])."""
    img = np.full((60, 40 + 30 * len(text), 3), GROUND, np.uint8)
    cv2.rectangle(img, (0, 0), (img.shape[1] - 1, img.shape[0] - 1), INK, 1)
    if with_band:
        cv2.putText(img, "STATE", (40, 9), cv2.FONT_HERSHEY_PLAIN, 0.6, INK, 1)
    centres = []
    for k, c in enumerate(text):
        x = 20 + 30 * k
        cv2.putText(img, c, (x, 48), cv2.FONT_HERSHEY_SIMPLEX, 1.1, INK, 3)
        centres.append(x + 11)
    return img, centres


def logits_reading(centres, width, text):
    """Logits whose best path emits `text`, each character at the time
    step over its column, blank elsewhere."""
    logits = np.zeros((NUM_CLASSES, TIME_STEPS), np.float32)
    logits[0] = 5
    for c, x in zip(text, centres):
        t = min(TIME_STEPS - 1, int(x / width * TIME_STEPS))
        logits[cls(c), t] = 10
    return logits


class ReaderAlignmentTest(unittest.TestCase):
    def test_char_spans_collapse_repeats_and_split_on_blanks(self):
        A, B = cls("A"), cls("B")
        cases = [
            ([0, 0, 0], []),
            ([0, A, A, 0, B], [("A", 1, 2), ("B", 4, 4)]),
            ([A, 0, A], [("A", 0, 0), ("A", 2, 2)]),  # a doubled letter needs the blank
            ([A, A, B, B, B, 0], [("A", 0, 1), ("B", 2, 4)]),
        ]
        for path, spans in cases:
            with self.subTest(path=path):
                self.assertEqual(char_spans(path), spans)

    def test_align_matches_components_to_the_readers_places(self):
        def comps(xs):
            return [(x - 5, 10, 10, 30, None) for x in xs]

        cases = [
            # components' centres, the reader's centres, the kept centres (None: refused)
            ([20, 50, 80], [18, 52, 79], [20, 50, 80]),
            ([20, 50, 65, 80, 110], [20, 50, 80, 110], [20, 50, 80, 110]),  # an emblem between groups
            ([20, 50], [20, 50, 80], None),                                 # a character not found
            ([20, 30, 40, 110], [20, 50, 80, 110], None),                   # found far from where it was read
        ]
        for found, read, kept in cases:
            with self.subTest(found=found, read=read):
                got = align(comps(found), read)
                self.assertEqual(None if got is None else [g[0] + 5 for g in got], kept)

    def test_character_row_skips_band_border_and_dash(self):
        img, centres = drawn_plate("AB-12".replace("-", ""))
        cv2.line(img, (78, 35), (86, 35), INK, 3)  # a dash between the groups
        grey = cv2.cvtColor(img, cv2.COLOR_BGR2GRAY)
        row = character_row((grey < 128).astype(np.uint8) * 255)
        self.assertEqual(len(row), 4)
        for (x, y, w, h, _), centre in zip(row, centres):
            self.assertLess(abs(x + w / 2 - centre), 6)
            self.assertGreater(h, 15)

    def test_cut_crop_gives_glyphs_surface_and_ink(self):
        img, centres = drawn_plate("K7P2")
        logits = logits_reading(centres, img.shape[1], "K7P2")
        cut = cut_crop(img, "K7P2", logits)
        self.assertIsNotNone(cut)
        self.assertEqual([c for c, _ in cut["glyphs"]], list("K7P2"))
        for (x, y, w, h), (_, alpha) in zip(cut["boxes"], cut["glyphs"]):
            self.assertEqual(alpha.shape, (h, w))
            self.assertGreater(alpha.max(), 200)
            # The surface holds no character where one stood.
            patch = cut["surface"][y:y + h, x:x + w].astype(np.int32)
            self.assertLess(np.abs(patch - np.array(GROUND)).max(), 60)
        self.assertLess(np.abs(np.array(cut["ink"]) - np.array(INK)).max(), 30)

    def test_cut_crop_refuses_a_reading_that_is_not_the_label(self):
        img, centres = drawn_plate("K7P2")
        self.assertIsNone(cut_crop(img, "K7P2", logits_reading(centres, img.shape[1], "K7R2")))
        self.assertIsNone(cut_crop(img, "K7P2", logits_reading(centres[:3], img.shape[1], "K7P")))


class TrainingSideOnlyTest(unittest.TestCase):
    def test_only_training_buckets_and_even_photos_are_cut(self):
        with tempfile.TemporaryDirectory() as data:
            os.makedirs(os.path.join(data, "us_crops"))
            texts = {b: text_with_bucket(b, "CR") for b in range(5)}
            with open(os.path.join(data, "us_crops", "labels.csv"), "w") as f:
                f.write("file,state,plate,source\n")
                for b, t in texts.items():
                    f.write(f"b{b}.png,nj,{t},test\n")
            # Eight photos of eight plates: positions 0, 2, 4, 6 are the
            # training side, and its fourth plate (position 6) is calib.
            os.makedirs(os.path.join(data, "us"))
            for k in range(8):
                open(os.path.join(data, "us", f"p{k}.jpg"), "wb").close()
                with open(os.path.join(data, "us", f"p{k}.txt"), "w") as f:
                    f.write(f"1 2 30 10 PH{k}X\n")
            got = list(training_sources(data))
        crops = sorted(t for kind, _, _, t, _, _ in got if kind == "crop")
        photos = sorted(t for kind, _, _, t, _, _ in got if kind == "photo")
        self.assertEqual(crops, sorted([texts[2], texts[3], texts[4]]))
        self.assertEqual(photos, ["PH0X", "PH2X", "PH4X"])
        self.assertTrue(all(state == "nj" for kind, _, _, _, state, _ in got if kind == "crop"))


def write_bank(folder, plates):
    """A bank of drawn plates cut with logits that read them."""
    os.makedirs(os.path.join(folder, "glyphs"))
    os.makedirs(os.path.join(folder, "surfaces"))
    srows, grows = [], []
    for n, (text, state) in enumerate(plates):
        img, centres = drawn_plate(text)
        cut = cut_crop(img, text, logits_reading(centres, img.shape[1], text))
        assert cut is not None, text
        sid = f"{n:05d}"
        cv2.imwrite(os.path.join(folder, "surfaces", sid + ".png"), cut["surface"])
        srows.append({"file": f"surfaces/{sid}.png", "state": state, "country": "us", "plate": text,
                      "boxes": json.dumps(cut["boxes"]), "ink": json.dumps(cut["ink"]), "source": "test"})
        for k, (c, alpha) in enumerate(cut["glyphs"]):
            cv2.imwrite(os.path.join(folder, "glyphs", f"{sid}_{k}.png"), alpha)
            grows.append({"file": f"glyphs/{sid}_{k}.png", "char": c, "state": state, "country": "us",
                          "surface": sid})
    for name, rows in (("surfaces.csv", srows), ("glyphs.csv", grows)):
        with open(os.path.join(folder, name), "w", newline="") as f:
            w = csv.DictWriter(f, fieldnames=list(rows[0]))
            w.writeheader()
            w.writerows(rows)


class ComposeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.bank_dir = os.path.join(cls.tmp.name, "bank")
        write_bank(cls.bank_dir, [("AB12", "nj"), ("XK73", "nj"), ("7HRT", "pa")])
        cls.bank = Bank(cls.bank_dir)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_new_text_keeps_letters_and_digits_in_place(self):
        rng = np.random.default_rng(1)
        available = set("ABHKRTX12378")
        for old in ["AB12", "7HRT", "1A2B3C"]:
            for _ in range(20):
                new = new_text(old, "nj", "us", available, rng)
                self.assertEqual([c.isdigit() for c in new], [c.isdigit() for c in old])
                self.assertTrue(set(new) <= available)

    def test_write_glyphs_puts_ink_in_the_box_and_nowhere_else(self):
        surface = np.full((40, 100, 3), 200, np.uint8)
        alpha = np.zeros((20, 10), np.uint8)
        alpha[:, 3:7] = 255
        out = write_glyphs(surface, [(40, 10, 12, 20)], [alpha], (10, 20, 30))
        changed = np.argwhere(np.any(out != surface, axis=2))
        self.assertGreater(len(changed), 0)
        self.assertTrue(np.all((changed[:, 0] >= 10) & (changed[:, 0] < 30)))
        self.assertTrue(np.all((changed[:, 1] >= 40) & (changed[:, 1] < 52)))
        self.assertEqual(tuple(out[20, 46]), (10, 20, 30))

    def test_same_seed_same_plate_other_seed_other_plate(self):
        a = compose_sample(self.bank, 4, 17)
        b = compose_sample(self.bank, 4, 17)
        c = compose_sample(self.bank, 5, 17)
        self.assertTrue(np.array_equal(a[0], b[0]))
        self.assertEqual(a[1:], b[1:])
        self.assertFalse(a[0].shape == c[0].shape and np.array_equal(a[0], c[0]))

    def test_label_is_what_was_written_on_a_surface_of_its_state(self):
        surfaces = {r["file"]: r for r in self.bank.surfaces}
        for index in range(12):
            crop, label, state, source = compose_sample(self.bank, 1, index)
            surface = surfaces[source.split("surface=")[1]]
            self.assertEqual(state, surface["state"])
            self.assertEqual([c.isdigit() for c in label], [c.isdigit() for c in surface["plate"]])
            self.assertLessEqual(crop.shape[0], 64)

    def test_generate_with_a_bank_is_reproducible_and_refuses_regions(self):
        out1, out2 = (os.path.join(self.tmp.name, n) for n in ("g1", "g2"))
        for out in (out1, out2):
            self.assertEqual(gen.main([out, "--bank", self.bank_dir, "--count", "5", "--seed", "3"]), 0)

        def digest(folder):
            out = {}
            for n in sorted(os.listdir(folder)):
                with open(os.path.join(folder, n), "rb") as f:
                    out[n] = hashlib.sha256(f.read()).hexdigest()
            return out
        self.assertEqual(digest(out1), digest(out2))
        with open(os.path.join(out1, "labels.csv")) as f:
            rows = list(csv.DictReader(f))
        self.assertEqual(len(rows), 5)
        self.assertTrue(all(r["source"].startswith("compose seed=3") for r in rows))
        with self.assertRaises(SystemExit):
            gen.main([out1, "--bank", self.bank_dir, "--regions", "nj"])


class GeneratedFoldersTest(unittest.TestCase):
    """folder_to_npz.py takes generated folders only: a real crop folder
    there would bypass the crc32 split extract_real.py keeps."""

    def run_tool(self, out, folder):
        tool = os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tools/train_ocr/folder_to_npz.py")
        return subprocess.run([sys.executable, tool, out, folder], capture_output=True, text=True)

    def test_generated_folder_becomes_inputs_and_a_real_one_is_refused(self):
        with tempfile.TemporaryDirectory() as tmp:
            folder = os.path.join(tmp, "gen")
            os.makedirs(folder)
            img, _ = drawn_plate("AB12")
            for name in ("a.png", "b.png"):
                cv2.imwrite(os.path.join(folder, name), img)
            with open(os.path.join(folder, "labels.csv"), "w") as f:
                f.write("file,state,plate,source\na.png,nj,AB12,compose seed=1 index=0\n"
                        "b.png,pa,CD34,plategen seed=1 index=1\n")
            out = os.path.join(tmp, "gen.npz")
            done = self.run_tool(out, folder)
            self.assertEqual(done.returncode, 0, done.stderr)
            d = np.load(out)
            self.assertEqual(d["x"].shape, (2, 32, 128))
            self.assertEqual(list(d["y"]), ["AB12", "CD34"])
            with open(os.path.join(folder, "labels.csv"), "a") as f:
                f.write("a.png,nj,XY99,github:openalpr/benchmarks us_crops\n")
            refused = self.run_tool(os.path.join(tmp, "real.npz"), folder)
            self.assertNotEqual(refused.returncode, 0)
            self.assertIn("not a generated crop", refused.stderr)
            self.assertFalse(os.path.exists(os.path.join(tmp, "real.npz")))


if __name__ == "__main__":
    unittest.main()
