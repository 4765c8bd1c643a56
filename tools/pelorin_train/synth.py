"""Synthetic plates: the reader's training crops, and plates the plate
finder's patches paste into photographs (Renderer().plate()).

Each sample imitates what the detector hands the reader: a whole plate
(text, separators, decorations, border, sometimes an EU strip) seen under a
perspective, cut out by an imperfect box, scaled down, blurred, noised and
JPEG-compressed, then resized to the model input. The label is the plate's
letters and digits only. train_ocr/render_synth.py writes them to files.
"""
import os
import random

import cv2
import numpy as np
from PIL import Image, ImageDraw, ImageFont

from .reader import to_input_grey

FONT_GLOBS = [
    "/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed-Bold.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSansCondensed.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf",
    "/usr/share/fonts/truetype/liberation/LiberationSans-Bold.ttf",
    "/usr/share/fonts/truetype/liberation/LiberationSansNarrow-Bold.ttf",
    "/usr/share/fonts/truetype/liberation/LiberationSansNarrow-Regular.ttf",
    "/usr/share/fonts/truetype/liberation/LiberationMono-Bold.ttf",
    "/usr/share/fonts/truetype/freefont/FreeSansBold.ttf",
    "/usr/share/fonts/truetype/freefont/FreeMonoBold.ttf",
    "/usr/share/fonts/truetype/open-sans/OpenSans-CondBold.ttf",
    "/usr/share/fonts/truetype/open-sans/OpenSans-Semibold.ttf",
    "/usr/share/fonts/truetype/opendin/OSP-DIN.ttf",
    "/usr/share/fonts/truetype/roboto/unhinted/RobotoCondensed-Bold.ttf",
    "/usr/share/fonts/truetype/roboto/unhinted/RobotoCondensed-Regular.ttf",
    "/usr/share/fonts/truetype/roboto/unhinted/RobotoCondensed-Medium.ttf",
    "/usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Medium.ttf",
    "/usr/share/fonts/opentype/b612/B612-Bold.otf",
    "/usr/share/fonts/opentype/b612/B612Mono-Bold.otf",
    "/usr/share/fonts/opentype/league-spartan/LeagueSpartan-SemiBold.otf",
]

LETTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
DIGITS = "0123456789"
GREEK_LATIN = "ABEHIKMNOPTXYZ"

# L letter, D digit, A either, G Greek-lookalike letter; anything else is a
# separator drawn but not labelled. "|" marks a gap with an emblem/sticker.
US_FORMATS = [
    "DLLLDDD", "DLLLDDD", "DLLLDDD", "LLL-DDDD", "LLL DDDD", "LLL-DDD", "LLL DDD",
    "DDD-LLL", "DDD LLL", "LLD-DDDD", "DLLDDD", "LLLDDD", "DDDLLL", "LL DDDDD",
    "DDDDDD", "DDD|LLL", "LLL|DDD", "DL|DDDD", "DDLL|DD", "AAAAA", "AAAAAA",
    "AAAAAAA", "LLLDDDD", "DDDDLL", "DLL DDD", "LL-DDDD", "LLL·DDD", "DDD·LLL",
]
EU_FORMATS = [
    "LL-DDD-L", "DD-LLL-D", "LL-DD-LL", "D-LLL-DD", "LLL-DD-L", "L-DDD-LL",  # NL
    "LL|DDDLL", "LL-DDDLL", "LL DDDLL", "LL|DDDLL",  # SK
    "DLD DDDD", "DLD DDDD", "DLL DDDD",  # CZ
    "LL LL DDD", "L LL DDDD", "LLL L DDD", "LL L DDDD",  # DE
    "LL DDD LL",  # IT
    "LL DDDD L", "L DDDDD L",  # AT
    "D-LLL-DDD",  # BE
    "GGG-DDDD",  # GR
    "LL DDDDD", "LLL DDLL", "LL DDDLL",  # PL
    "LL-DDD-LL",  # FR
    "DDDD LLL",  # ES
    "LLL-DDD",  # HU
    "LLDD LLL",  # UK
    "LLL DDD", "LL DDDD", "LLLDDDD",
]
US_WORDS = ["CALIFORNIA", "TEXAS", "FLORIDA", "NEW YORK", "ARIZONA", "OHIO", "ALASKA",
            "WASHINGTON", "NEVADA", "OREGON", "ILLINOIS", "GEORGIA", "IOWA", "UTAH",
            "dmv.ca.gov", "Sunshine State", "THE LAST FRONTIER", "EMPIRE STATE",
            "Grand Canyon State", "LAND OF LINCOLN", "Evergreen State"]
BR_CITIES = ["SAO PAULO", "RIO DE JANEIRO", "CURITIBA", "CAMPINAS", "SANTOS", "BELO HORIZONTE",
             "PORTO ALEGRE", "SALVADOR", "RECIFE", "FORTALEZA", "GOIANIA", "LONDRINA",
             "SOROCABA", "OSASCO", "GUARULHOS", "NITEROI", "JUNDIAI", "MARINGA", "BLUMENAU"]
BR_STATES = ["SP", "RJ", "PR", "MG", "RS", "BA", "PE", "CE", "GO", "SC", "ES", "DF"]
EU_COUNTRY = ["NL", "SK", "CZ", "D", "I", "A", "B", "GR", "PL", "F", "E", "H", "GB", "SLO", "HR"]


def make_text(fmt, rng):
    shown, label = [], []
    for ch in fmt:
        if ch == "L":
            c = rng.choice(LETTERS)
        elif ch == "G":
            c = rng.choice(GREEK_LATIN)
        elif ch == "D":
            c = rng.choice(DIGITS)
        elif ch == "A":
            c = rng.choice(LETTERS + DIGITS)
        else:
            shown.append(ch)
            continue
        shown.append(c)
        label.append(c)
    return shown, "".join(label)


def rand_light(rng):
    kind = rng.random()
    if kind < 0.55:
        v = rng.randint(190, 255)
        t = [v + rng.randint(-15, 5) for _ in range(3)]
    elif kind < 0.75:  # yellow
        t = [rng.randint(0, 90), rng.randint(170, 230), rng.randint(200, 255)]
    elif kind < 0.9:  # pale tints of US background art
        t = [rng.randint(150, 255) for _ in range(3)]
    else:
        v = rng.randint(120, 200)
        t = [v + rng.randint(-20, 20) for _ in range(3)]
    return tuple(int(np.clip(c, 0, 255)) for c in t)


def rand_dark(rng):
    kind = rng.random()
    if kind < 0.6:
        v = rng.randint(0, 60)
        t = [v, v, v]
    elif kind < 0.8:  # dark blue
        t = [rng.randint(80, 140), rng.randint(10, 60), rng.randint(0, 40)]
    elif kind < 0.9:  # dark red
        t = [rng.randint(0, 40), rng.randint(0, 40), rng.randint(90, 150)]
    else:
        t = [rng.randint(0, 110) for _ in range(3)]
    return tuple(int(c) for c in t)


class Renderer:
    def __init__(self, seed):
        self.rng = random.Random(seed)
        self.np_rng = np.random.default_rng(seed)
        self.fonts = [f for f in FONT_GLOBS if os.path.exists(f)]
        self.font_cache = {}
        self.stroke_font_share = 0.0
        self.br_share = 0.0

    def font(self, path, size):
        key = (path, size)
        if key not in self.font_cache:
            self.font_cache[key] = ImageFont.truetype(path, size)
        return self.font_cache[key]

    # Draws the character row on its own canvas (BGR), returns image and
    # text bounding box.
    def text_row(self, shown, fg, bg):
        rng = self.rng
        font_path = rng.choice(self.fonts)
        size = 44
        font = self.font(font_path, size)
        stroke = rng.choice([0, 0, 0, 1, 2])
        ascent, descent = font.getmetrics()
        pieces = []
        spacing = rng.uniform(-0.02, 0.18) * size
        x = 0
        for ch in shown:
            if ch == "|":
                pieces.append(("emblem", x, size * rng.uniform(0.4, 0.9)))
                x += size * rng.uniform(0.5, 1.0)
                continue
            if ch == " ":
                x += size * rng.uniform(0.15, 0.6)
                continue
            w = font.getlength(ch)
            pieces.append((ch, x, w))
            x += w + spacing
        width = int(x + size)
        height = int(ascent + descent + size * 0.3)
        img = Image.new("RGB", (width, height), bg[::-1])
        draw = ImageDraw.Draw(img)
        top = int(size * 0.15)
        for ch, px, w in pieces:
            if ch == "emblem":
                cx, r = px + w / 2, w * 0.4
                cy = top + ascent * 0.6
                col = tuple(rng.randint(0, 255) for _ in range(3))
                if rng.random() < 0.5:
                    draw.ellipse([cx - r, cy - r, cx + r, cy + r], fill=col)
                else:
                    draw.rectangle([cx - r, cy - r * 1.2, cx + r, cy + r * 1.2], fill=col)
                continue
            if ch in "-·":
                # A dash is drawn at glyph height; a centred dot for "·".
                if ch == "-":
                    draw.text((px, top), "-", font=font, fill=fg[::-1], stroke_width=stroke,
                              stroke_fill=fg[::-1])
                else:
                    cy = top + ascent * 0.55
                    r = size * 0.07
                    draw.ellipse([px + w / 2 - r, cy - r, px + w / 2 + r, cy + r], fill=fg[::-1])
                continue
            draw.text((px, top), ch, font=font, fill=fg[::-1], stroke_width=stroke,
                      stroke_fill=fg[::-1])
        arr = cv2.cvtColor(np.asarray(img), cv2.COLOR_RGB2BGR)
        # Tight box of the ink, for placement.
        diff = np.abs(arr.astype(np.int16) - np.array(bg, np.int16)).sum(axis=2) > 60
        ys, xs = np.nonzero(diff)
        if len(xs) == 0:
            return arr, (0, 0, width, height)
        x0, x1, y0, y1 = xs.min(), xs.max() + 1, ys.min(), ys.max() + 1
        return arr[y0:y1, x0:x1].copy(), (0, 0, x1 - x0, y1 - y0)

    # The characters in a stroke or an outline font, squeezed or stretched
    # (0.7 to widest times): font widths differ from plate fonts.
    def character_row(self, shown, fg, bg, widest):
        rng = self.rng
        if rng.random() < self.stroke_font_share:
            row = self.stroke_row(shown, fg, bg)
        else:
            row, _ = self.text_row(shown, fg, bg)
        sx = rng.uniform(0.7, widest)
        return cv2.resize(row, (max(8, int(row.shape[1] * sx)), row.shape[0]))

    # OpenCV's stroke fonts: flat-topped 3, open 4 and other glyph shapes
    # that plate fonts have and the outline fonts above lack.
    def stroke_row(self, shown, fg, bg):
        rng = self.rng
        font = rng.choice([cv2.FONT_HERSHEY_SIMPLEX, cv2.FONT_HERSHEY_DUPLEX, cv2.FONT_HERSHEY_COMPLEX])
        scale = 1.5
        thick = rng.randint(2, 6)
        (cw, ch), _ = cv2.getTextSize("0", font, scale, thick)
        spacing = int(rng.uniform(0.0, 0.25) * cw)
        width = int((cw + spacing) * len(shown) * 1.6) + 2 * cw
        height = int(ch * 1.6)
        row = np.empty((height, width, 3), np.uint8)
        row[:] = bg
        x, base = cw // 2, int(ch * 1.3)
        for c in shown:
            if c == " ":
                x += int(cw * rng.uniform(0.3, 0.8))
            elif c == "|":
                r = int(cw * 0.4)
                cv2.circle(row, (x + r, base - ch // 2), r, [rng.randint(0, 255) for _ in range(3)], -1)
                x += 2 * r + spacing
            elif c == "\u00b7":
                cv2.circle(row, (x + cw // 4, base - ch // 2), max(2, thick), fg, -1)
                x += cw // 2 + spacing
            else:
                (w, _), _ = cv2.getTextSize(c, font, scale, thick)
                cv2.putText(row, c, (x, base), font, scale, fg, thick, cv2.LINE_AA)
                x += w + spacing
        ink = np.abs(row.astype(np.int16) - np.array(bg, np.int16)).sum(axis=2) > 60
        ys, xs = np.nonzero(ink)
        if len(xs) == 0:  # ink as light as the ground
            return row
        return row[ys.min():ys.max() + 1, xs.min():xs.max() + 1].copy()

    def plate(self):
        """Returns (BGR plate image, label, text box (x0,y0,x1,y1) in it)."""
        rng = self.rng
        r = rng.random()
        if r < self.br_share:
            return self.br_plate()
        eu = r < self.br_share + (1 - self.br_share) / 2
        fmt = rng.choice(EU_FORMATS if eu else US_FORMATS)
        shown, label = make_text(fmt, rng)
        bg = rand_light(rng)
        fg = rand_dark(rng)
        if rng.random() < 0.04:
            bg, fg = fg, bg
        row = self.character_row(shown, fg, bg, 1.25)
        th, tw = row.shape[:2]
        frac = rng.uniform(0.62, 0.82) if eu else rng.uniform(0.42, 0.72)
        ph = int(th / frac)
        side = int(rng.uniform(0.04, 0.12) * tw)
        strip = int(ph * rng.uniform(0.35, 0.5)) if eu and rng.random() < 0.7 else 0
        pw = tw + 2 * side + strip
        plate = np.empty((ph, pw, 3), np.uint8)
        plate[:] = bg
        if rng.random() < 0.4:  # background art gradient
            grad = np.linspace(0, 1, ph)[:, None, None] * np.array(
                [rng.randint(-60, 60) for _ in range(3)])[None, None, :]
            plate = np.clip(plate.astype(np.int16) + grad.astype(np.int16), 0, 255).astype(np.uint8)
        if strip:
            plate[:, :strip] = (rng.randint(120, 180), rng.randint(40, 80), rng.randint(0, 30))
            cv2.putText(plate, rng.choice(EU_COUNTRY), (int(strip * 0.15), int(ph * 0.85)),
                        cv2.FONT_HERSHEY_SIMPLEX, strip / 60.0, (255, 255, 255), max(1, strip // 20))
            cx, cy, r = strip // 2, int(ph * 0.32), strip * 0.3
            for k in range(12):
                a = k * np.pi / 6
                cv2.circle(plate, (int(cx + r * np.cos(a)), int(cy + r * np.sin(a))),
                           max(1, strip // 25), (0, 200, 255), -1)
        ty = (ph - th) // 2 + int(rng.uniform(-0.08, 0.12) * ph)
        ty = int(np.clip(ty, 0, ph - th))
        tx = strip + side
        mask = np.abs(row.astype(np.int16) - np.array(bg, np.int16)).sum(axis=2) > 60
        region = plate[ty:ty + th, tx:tx + tw]
        region[mask] = row[mask]
        if not eu and rng.random() < 0.7:  # state name on top, slogan below
            word = rng.choice(US_WORDS)
            scale = (ty * 0.55) / 22.0
            if scale > 0.2:
                col = rand_dark(rng) if rng.random() < 0.5 else (
                    rng.randint(0, 255), rng.randint(0, 255), rng.randint(0, 255))
                cv2.putText(plate, word, (int(pw * rng.uniform(0.1, 0.35)), int(ty * 0.8)),
                            cv2.FONT_HERSHEY_DUPLEX if rng.random() < 0.5 else cv2.FONT_HERSHEY_SIMPLEX,
                            scale, col, max(1, int(scale * 1.5)))
            if rng.random() < 0.5:
                bottom = ph - (ty + th)
                scale = bottom * 0.45 / 22.0
                if scale > 0.2:
                    cv2.putText(plate, rng.choice(US_WORDS), (int(pw * rng.uniform(0.1, 0.4)),
                                int(ty + th + bottom * 0.75)), cv2.FONT_HERSHEY_SIMPLEX, scale,
                                rand_dark(rng), max(1, int(scale)))
        if rng.random() < 0.6:
            t = max(1, int(ph * rng.uniform(0.01, 0.04)))
            cv2.rectangle(plate, (0, 0), (pw - 1, ph - 1), fg if rng.random() < 0.7 else (20, 20, 20), t)
        return plate, label, (tx, ty, tx + tw, ty + th), eu

    def br_plate(self):
        """Brazilian plates: the old grey series (LLL-DDDD under a city
        line, red for hire cars) or Mercosur (LLLDLDD, white under a blue
        band reading BRASIL)."""
        rng = self.rng
        mercosur = rng.random() < 0.5
        if mercosur:
            shown, label = make_text("LLLDLDD", rng)
            v = rng.randint(215, 255)
            bg = (v - rng.randint(0, 10), v - rng.randint(0, 6), v)
            fg = (rng.randint(0, 40),) * 3
        else:
            shown, label = make_text(rng.choice(["LLL-DDDD", "LLL-DDDD", "LLL DDDD", "LLL·DDDD"]), rng)
            if rng.random() < 0.15:  # hire cars: red ground, white characters
                bg = (rng.randint(10, 50), rng.randint(10, 50), rng.randint(140, 200))
                fg = (rng.randint(220, 255),) * 3
            else:
                v = rng.randint(150, 215)
                bg = (v + rng.randint(-8, 8), v + rng.randint(-8, 8), v + rng.randint(-8, 8))
                fg = (rng.randint(0, 50),) * 3
        row = self.character_row(shown, fg, bg, 1.2)
        th, tw = row.shape[:2]
        ph = int(th / rng.uniform(0.5, 0.66))
        side = int(rng.uniform(0.04, 0.1) * tw)
        pw = tw + 2 * side
        plate = np.empty((ph, pw, 3), np.uint8)
        plate[:] = bg
        band = int(ph * rng.uniform(0.18, 0.26))
        if mercosur:
            plate[:band] = (rng.randint(120, 170), rng.randint(50, 90), rng.randint(0, 30))
            scale = band * 0.75 / 22.0
            cv2.putText(plate, "BRASIL", (int(pw * rng.uniform(0.33, 0.4)), int(band * 0.85)),
                        cv2.FONT_HERSHEY_SIMPLEX, scale, (255, 255, 255), max(1, int(scale * 1.5)))
            fx = int(pw * 0.88)
            cv2.rectangle(plate, (fx, int(band * 0.2)), (fx + band, int(band * 0.8)), (40, 160, 40), -1)
            cv2.circle(plate, (int(pw * 0.06), band // 2), max(2, band // 3), (40, 160, 220), -1)
            top_text = band
        else:
            city = rng.choice(BR_STATES) + " - " + rng.choice(BR_CITIES)
            scale = band * 0.7 / 22.0
            cv2.putText(plate, city, (int(pw * rng.uniform(0.15, 0.3)), int(band * 0.85)),
                        cv2.FONT_HERSHEY_SIMPLEX, scale, fg, max(1, int(scale * 1.5)))
            top_text = band
        ty = top_text + max(0, (ph - top_text - th) // 2 + int(rng.uniform(-0.05, 0.05) * ph))
        ty = int(np.clip(ty, 0, ph - th))
        tx = side
        mask = np.abs(row.astype(np.int16) - np.array(bg, np.int16)).sum(axis=2) > 60
        region = plate[ty:ty + th, tx:tx + tw]
        region[mask] = row[mask]
        t = max(1, int(ph * rng.uniform(0.01, 0.03)))
        cv2.rectangle(plate, (0, 0), (pw - 1, ph - 1), (30, 30, 30) if mercosur else fg, t)
        for hx in (0.2, 0.8):  # screw holes / seal
            if rng.random() < 0.5:
                cv2.circle(plate, (int(pw * hx), int(band + 2 * t)), max(1, band // 6), (90, 90, 90), -1)
        return plate, label, (tx, ty, tx + tw, ty + th), True

    def sample(self):
        rng = self.rng
        plate, label, tbox, eu = self.plate()
        ph, pw = plate.shape[:2]
        # Put the plate into a larger scene so loose boxes see car paint.
        pad = int(0.15 * pw + 0.3 * ph)
        sh, sw = ph + 2 * pad, pw + 2 * pad
        # Car paint: a flat colour with coarse texture, cheap to make.
        coarse = self.np_rng.normal(0, rng.uniform(2, 30), (sh // 8 + 1, sw // 8 + 1, 1))
        texture = cv2.resize(coarse.astype(np.float32), (sw, sh))[..., None]
        base = np.array([rng.randint(0, 255) for _ in range(3)], np.float32)
        scene = np.clip(base + texture, 0, 255).astype(np.uint8)
        scene[pad:pad + ph, pad:pad + pw] = plate
        # Box the detector might report: somewhere between the glyph row and
        # the whole plate.
        t = rng.random()
        px0, py0, px1, py1 = 0, 0, pw, ph
        tx0, ty0, tx1, ty1 = tbox
        bx0 = pad + t * px0 + (1 - t) * tx0 if rng.random() < 0.5 else pad + px0
        bx1 = pad + t * px1 + (1 - t) * tx1 if rng.random() < 0.5 else pad + px1
        if eu:
            bx0, bx1 = pad + px0, pad + px1
        by0 = pad + t * py0 + (1 - t) * ty0
        by1 = pad + t * py1 + (1 - t) * ty1
        corners = np.array([[bx0, by0], [bx1, by0], [bx1, by1], [bx0, by1]], np.float32)
        # Perspective: rotate, shear and tilt the scene around the plate.
        cx, cy = (bx0 + bx1) / 2, (by0 + by1) / 2
        ang = np.deg2rad(rng.uniform(-10, 10) if rng.random() < 0.5 else rng.uniform(-3, 3))
        shear = rng.uniform(-0.15, 0.15)
        A = np.array([[np.cos(ang), -np.sin(ang)], [np.sin(ang), np.cos(ang)]]) @ np.array([[1, shear], [0, 1]])
        src = corners
        dst = (src - [cx, cy]) @ A.T + [cx, cy]
        persp = rng.uniform(-0.08, 0.08) * (bx1 - bx0)
        dst = dst + np.array([[0, -persp / 4], [0, persp / 4], [0, -persp / 4], [0, persp / 4]])
        M = cv2.getPerspectiveTransform(src.astype(np.float32), dst.astype(np.float32))
        warped = cv2.warpPerspective(scene, M, (scene.shape[1], scene.shape[0]),
                                     borderMode=cv2.BORDER_REPLICATE)
        # The detector's box is axis-aligned around the tilted plate, with
        # margins of its own (a little negative sometimes).
        x0, y0 = dst.min(axis=0)
        x1, y1 = dst.max(axis=0)
        w, h = x1 - x0, y1 - y0
        if rng.random() < 0.15:  # some detectors straighten before cutting
            warped = scene
            x0, y0, x1, y1 = bx0, by0, bx1, by1
            w, h = x1 - x0, y1 - y0
        mx0, mx1 = rng.uniform(-0.01, 0.12) * w, rng.uniform(-0.01, 0.12) * w
        if rng.random() < 0.08:  # a tight cut that clips an end character
            if rng.random() < 0.5:
                mx0 = -rng.uniform(0.02, 0.05) * w
            else:
                mx1 = -rng.uniform(0.02, 0.05) * w
        my0, my1 = rng.uniform(-0.06, 0.2) * h, rng.uniform(-0.06, 0.2) * h
        X0 = int(np.clip(x0 - mx0, 0, warped.shape[1] - 2))
        X1 = int(np.clip(x1 + mx1, X0 + 2, warped.shape[1]))
        Y0 = int(np.clip(y0 - my0, 0, warped.shape[0] - 2))
        Y1 = int(np.clip(y1 + my1, Y0 + 2, warped.shape[0]))
        crop = warped[Y0:Y1, X0:X1]
        return self.degrade(crop), label

    def degrade(self, crop):
        rng = self.rng
        h, w = crop.shape[:2]
        # Low resolution: the camera saw the plate this tall.
        target_h = rng.randint(12, 44)
        target_w = max(8, int(w * target_h / h * rng.uniform(0.85, 1.15)))
        if rng.random() < 0.4:
            k = rng.choice([3, 5])
            crop = cv2.GaussianBlur(crop, (k, k), rng.uniform(0.3, 1.2))
        if rng.random() < 0.15:  # motion blur
            k = rng.randint(3, 9)
            kern = np.zeros((k, k), np.float32)
            kern[k // 2, :] = 1.0 / k
            crop = cv2.filter2D(crop, -1, kern)
        small = cv2.resize(crop, (target_w, target_h), interpolation=cv2.INTER_AREA)
        f = small.astype(np.float32)
        # Shadow band or gradient light.
        if rng.random() < 0.3:
            yy, xx = np.mgrid[0:target_h, 0:target_w]
            a = rng.uniform(0, np.pi)
            d = np.cos(a) * xx + np.sin(a) * yy
            thr = rng.uniform(d.min(), d.max())
            f[d > thr] *= rng.uniform(0.35, 0.8)
        if rng.random() < 0.12:  # glare: a bright patch of sunlight or flash
            yy, xx = np.mgrid[0:target_h, 0:target_w].astype(np.float32)
            cx, cy = rng.uniform(0, target_w), rng.uniform(0, target_h)
            rx, ry = rng.uniform(0.1, 0.5) * target_w, rng.uniform(0.3, 1.0) * target_h
            f += (np.exp(-((xx - cx) / rx) ** 2 - ((yy - cy) / ry) ** 2) * rng.uniform(40, 130))[..., None]
        gain = rng.uniform(0.5, 1.3)
        bias = rng.uniform(-50, 50)
        f = f * gain + bias
        if rng.random() < 0.3:
            f = np.clip(f, 0, 255)
            f = 255.0 * (f / 255.0) ** rng.uniform(0.5, 2.0)
        f += self.np_rng.normal(0, rng.uniform(0, 12), f.shape)
        small = np.clip(f, 0, 255).astype(np.uint8)
        if rng.random() < 0.7:
            ok, buf = cv2.imencode(".jpg", small, [cv2.IMWRITE_JPEG_QUALITY, rng.randint(20, 90)])
            small = cv2.imdecode(buf, cv2.IMREAD_COLOR)
        return to_input_grey(small)

