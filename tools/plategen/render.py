"""Draws one plate of a region's layout and damages it as a camera would.

Every random choice of a sample comes from one generator seeded by
(seed, index), so a sample does not depend on how many came before it and a
run can be cut into chunks that give the same files.
"""
import hashlib
import os

import cv2
import numpy as np
from PIL import Image, ImageDraw, ImageFont

from .layouts import DIGITS, REGIONS

FONT_DIR = "/usr/share/fonts/truetype"
# Narrow bold grotesques, the look of stamped US characters; OSP-DIN is the
# DIN 1451 face of German and many EU plates.
US_FONTS = ["dejavu/DejaVuSansCondensed-Bold.ttf", "liberation/LiberationSansNarrow-Bold.ttf",
            "liberation/LiberationSans-Bold.ttf", "dejavu/DejaVuSans-Bold.ttf", "opendin/OSP-DIN.ttf"]
EU_FONTS = ["opendin/OSP-DIN.ttf", "dejavu/DejaVuSansCondensed-Bold.ttf", "liberation/LiberationSansNarrow-Bold.ttf"]
BAND_FONTS = ["dejavu/DejaVuSans-Bold.ttf", "liberation/LiberationSans-Bold.ttf", "dejavu/DejaVuSerif-Bold.ttf",
              "liberation/LiberationSerif-BoldItalic.ttf", "dejavu/DejaVuSansCondensed.ttf"]
FRAME_TEXTS = ["DEALER", "SMITH AUTO GROUP", "MOTORS", "AUTO MALL", "PRIVATE PROPERTY", "NOTICE"]

# Plate size in drawing pixels, width x height, per kind.
PLATE_SIZE = {"us": (480, 240), "eu": (520, 112), "br": (480, 156)}


def font_path(name):
    return os.path.join(FONT_DIR, name)


def missing_fonts():
    """The faces the generator draws with that are not installed."""
    return sorted({f for f in US_FONTS + EU_FONTS + BAND_FONTS if not os.path.exists(font_path(f))})


_font_cache = {}


def font(name, size):
    key = (name, size)
    if key not in _font_cache:
        _font_cache[key] = ImageFont.truetype(font_path(name), size)
    return _font_cache[key]


def sample_rng(seed, index):
    digest = hashlib.sha256(f"plategen:{seed}:{index}".encode()).digest()
    return np.random.default_rng(int.from_bytes(digest[:8], "little"))


def pick(rng, items, weights=None):
    if weights is None:
        return items[int(rng.integers(len(items)))]
    p = np.asarray(weights, dtype=np.float64)
    return items[int(rng.choice(len(items), p=p / p.sum()))]


def fill_slots(slots, region, rng):
    """[(kind, text)] of a layout: kind "char" (labelled), "stacked" (two
    small letters), or a separator ("-", " ", ".", "|")."""
    out = []
    for c in slots:
        if c == "L":
            out.append(("char", pick(rng, region.letters)))
        elif c == "D":
            out.append(("char", pick(rng, DIGITS)))
        elif c == "A":
            out.append(("char", pick(rng, region.letters + DIGITS)))
        elif c == "S":
            out.append(("stacked", pick(rng, region.letters) + pick(rng, region.letters)))
        elif c in "-. |":
            out.append((c, ""))
        else:
            out.append(("char", c))  # a letter the layout fixes (NY's TLC T...C)
    return out


def label_of(parts, region):
    text = ""
    for kind, chars in parts:
        if kind == "char" or (kind == "stacked" and region.stacked_counts):
            text += chars
    return text


def jitter_colour(rng, rgb, amount=18):
    return tuple(int(np.clip(v + rng.integers(-amount, amount + 1), 0, 255)) for v in rgb)


def draw_emblem(draw, kind, box, ink, rng):
    x0, y0, x1, y1 = box
    cx, cy, w, h = (x0 + x1) / 2, (y0 + y1) / 2, x1 - x0, y1 - y0
    if kind == "keystone":
        draw.polygon([(x0, y0), (x1, y0), (cx + w * 0.32, y1), (cx - w * 0.32, y1)], fill=ink)
    elif kind == "outline":  # a state's silhouette: a lumpy polygon
        n = 9
        angles = np.linspace(0, 2 * np.pi, n, endpoint=False)
        radii = rng.uniform(0.6, 1.0, n)
        draw.polygon([(cx + np.cos(a) * r * w / 2, cy + np.sin(a) * r * h / 2.6) for a, r in zip(angles, radii)],
                     fill=ink)
    elif kind in ("orange", "peach"):
        colour = (240, 140, 20) if kind == "orange" else (245, 160, 120)
        r = min(w, h) * 0.38
        draw.ellipse([cx - r, cy - r, cx + r, cy + r], fill=colour)
        draw.ellipse([cx, cy - r * 1.5, cx + r * 0.9, cy - r * 0.8], fill=(40, 130, 40))
    elif kind == "flag":
        draw.rectangle([x0, cy - h * 0.3, x1, cy + h * 0.3], fill=(200, 40, 40))
        draw.rectangle([x0, cy - h * 0.3, cx, cy], fill=(240, 200, 40))
    elif kind == "tree":
        draw.polygon([(cx, y0), (x1, y1 - h * 0.2), (x0, y1 - h * 0.2)], fill=(30, 100, 40))
    elif kind == "crest":
        draw.rectangle([x0 + w * 0.1, y0 + h * 0.15, x1 - w * 0.1, y1 - h * 0.25], fill=(200, 30, 40))
        draw.line([(cx, y0 + h * 0.2), (cx, y1 - h * 0.3)], fill=(240, 240, 240), width=max(2, int(w * 0.12)))
    else:  # a registration sticker
        colour = tuple(int(v) for v in rng.integers(30, 250, 3))
        draw.rectangle([x0, y0 + h * 0.1, x1, y1 - h * 0.1], fill=colour)


def draw_text_fit(draw, text, box, font_name, colour, anchor="mm"):
    x0, y0, x1, y1 = box
    size = max(6, int(y1 - y0))
    f = font(font_name, size)
    while size > 6 and draw.textlength(text, font=f) > (x1 - x0):
        size = int(size * 0.9)
        f = font(font_name, size)
    draw.text(((x0 + x1) / 2, (y0 + y1) / 2), text, fill=colour, font=f, anchor=anchor)


# OpenCV's stroke faces: plain, single-line characters unlike any plate font,
# so the reader learns the emblems and stacked letters apart from one face.
STROKE_FONTS = [cv2.FONT_HERSHEY_SIMPLEX, cv2.FONT_HERSHEY_DUPLEX, cv2.FONT_HERSHEY_TRIPLEX]


def draw_stroke_text(img, text, centre, height, colour, face):
    """Draws text centred on `centre` in an OpenCV stroke face `height` pixels
    tall; returns the new PIL image."""
    thickness = max(1, int(round(height / 9)))
    scale = cv2.getFontScaleFromHeight(face, int(height), thickness)
    (w, h), _ = cv2.getTextSize(text, face, scale, thickness)
    arr = np.array(img)
    origin = (int(round(centre[0] - w / 2)), int(round(centre[1] + h / 2)))
    cv2.putText(arr, text, origin, face, scale, tuple(int(c) for c in colour), thickness, cv2.LINE_AA)
    return Image.fromarray(arr)


def draw_plate(region, layout, parts, rng, stroke_share=0.0):
    """The plate face, RGB uint8, unperspective. With probability
    `stroke_share` the characters are drawn in a stroke face (no random draw
    is made when it is 0, so older seeds give the same plates)."""
    W, H = PLATE_SIZE[region.kind]
    ground = jitter_colour(rng, layout.ground or region.ground, 12)
    ink = jitter_colour(rng, layout.ink or region.ink, 14)
    band_ink = jitter_colour(rng, region.band_ink or ink, 14)
    img = Image.new("RGB", (W, H), ground)
    draw = ImageDraw.Draw(img)
    if rng.random() < 0.4:  # a printed gradient or scene behind the characters
        top = np.array(jitter_colour(rng, ground, 40), np.float32)
        arr = np.asarray(img, np.float32)
        ramp = np.linspace(0, 1, H, dtype=np.float32)[:, None, None]
        img = Image.fromarray(np.clip(arr * ramp + top * (1 - ramp), 0, 255).astype(np.uint8))
        draw = ImageDraw.Draw(img)
    mercosur = region.kind == "br" and "-" not in layout.slots
    left = 8
    right = W - 8
    char_top, char_bottom = 0.28 * H, 0.80 * H
    if region.kind == "us":
        top_texts = layout.top or region.top
        bottom_texts = layout.bottom or region.bottom
        top_text = pick(rng, top_texts) if top_texts else ""
        bottom_text = pick(rng, bottom_texts) if bottom_texts else ""
        if top_text:
            draw_text_fit(draw, top_text, (W * 0.12, H * 0.04, W * 0.88, H * 0.22), pick(rng, BAND_FONTS), band_ink)
        if bottom_text:
            draw_text_fit(draw, bottom_text, (W * 0.15, H * 0.83, W * 0.85, H * 0.96), pick(rng, BAND_FONTS),
                          band_ink)
    elif region.kind == "eu":
        char_top, char_bottom = 0.14 * H, 0.88 * H
        if region.eu_code:
            strip = int(W * 0.085)
            draw.rectangle([0, 0, strip, H], fill=(20, 50, 160))
            for a in np.linspace(0, 2 * np.pi, 12, endpoint=False):
                sx, sy = strip / 2 + np.cos(a) * strip * 0.28, H * 0.3 + np.sin(a) * strip * 0.28
                draw.ellipse([sx - 2, sy - 2, sx + 2, sy + 2], fill=(250, 210, 20))
            draw_text_fit(draw, region.eu_code, (2, H * 0.58, strip - 2, H * 0.92), EU_FONTS[0], (240, 240, 240))
            left = strip + 8
        if region.code == "fr":  # the department strip on the right: never part of the number
            strip = int(W * 0.085)
            draw.rectangle([W - strip, 0, W, H], fill=(20, 50, 160))
            draw_text_fit(draw, f"{int(rng.integers(1, 96)):02d}", (W - strip + 2, H * 0.55, W - 2, H * 0.9),
                          EU_FONTS[0], (240, 240, 240))
            right = W - strip - 8
    else:
        if mercosur:
            draw.rectangle([0, 0, W, int(H * 0.22)], fill=(20, 50, 160))
            draw_text_fit(draw, "BRASIL", (W * 0.3, H * 0.02, W * 0.7, H * 0.2), BAND_FONTS[0], (240, 240, 240))
            draw_text_fit(draw, "BR", (6, H * 0.3, W * 0.08, H * 0.45), BAND_FONTS[0], ink)
            left = int(W * 0.09)
        else:
            img = Image.new("RGB", (W, H), jitter_colour(rng, (175, 178, 180), 10))
            draw = ImageDraw.Draw(img)
            draw_text_fit(draw, pick(rng, region.top), (W * 0.15, H * 0.03, W * 0.85, H * 0.2), BAND_FONTS[0], ink)
        char_top, char_bottom = 0.27 * H, 0.9 * H
    # Characters: each in a cell, separators narrower.
    font_name = pick(rng, US_FONTS if region.kind == "us" else EU_FONTS)
    squeeze = rng.uniform(0.85, 1.1)
    char_h = char_bottom - char_top
    widths = []
    for kind, _ in parts:
        widths.append({"char": 0.58, "stacked": 0.34, "-": 0.3, " ": 0.25, ".": 0.2, "|": 0.55}[kind] * char_h * squeeze)
    scale = min(1.0, (right - left) / sum(widths))
    x = left + ((right - left) - sum(widths) * scale) / 2
    f = font(font_name, max(8, int(char_h * 1.05 * min(1.0, scale * 1.05))))
    stroke = pick(rng, STROKE_FONTS) if stroke_share > 0 and rng.random() < stroke_share else None
    for (kind, chars), w in zip(parts, widths):
        w *= scale
        cx = x + w / 2
        mid = (char_top + char_bottom) / 2
        if kind == "char" and stroke is not None:
            img = draw_stroke_text(img, chars, (cx, mid), char_h * 0.72 * min(1.0, scale * 1.05), ink, stroke)
            draw = ImageDraw.Draw(img)
        elif kind == "char":
            draw.text((cx, mid), chars, fill=ink, font=f, anchor="mm")
        elif kind == "stacked" and stroke is not None:
            for row, ch in ((0.25, chars[0]), (0.75, chars[1])):
                img = draw_stroke_text(img, ch, (cx, char_top + char_h * row), char_h * 0.32, ink, stroke)
            draw = ImageDraw.Draw(img)
        elif kind == "stacked":
            small = font(font_name, max(6, int(char_h * 0.42)))
            draw.text((cx, char_top + char_h * 0.25), chars[0], fill=ink, font=small, anchor="mm")
            draw.text((cx, char_top + char_h * 0.75), chars[1], fill=ink, font=small, anchor="mm")
        elif kind == "-":
            draw.rectangle([cx - w * 0.3, mid - char_h * 0.05, cx + w * 0.3, mid + char_h * 0.05], fill=ink)
        elif kind == ".":
            r = char_h * 0.05
            draw.ellipse([cx - r, mid - r, cx + r, mid + r], fill=ink)
        elif kind == "|":
            draw_emblem(draw, region.emblem, (x + w * 0.1, char_top + char_h * 0.15, x + w * 0.9,
                                              char_bottom - char_h * 0.1), ink, rng)
        x += w
    if region.kind == "us" and rng.random() < 0.5:  # stickers in the top corners
        for sx in ([W * 0.03] if rng.random() < 0.5 else [W * 0.03, W * 0.83]):
            colour = tuple(int(v) for v in rng.integers(30, 250, 3))
            draw.rectangle([sx, H * 0.04, sx + W * 0.13, H * 0.2], fill=colour)
            draw.text((sx + W * 0.065, H * 0.12), str(int(rng.integers(10, 30))), fill=(20, 20, 20),
                      font=font(BAND_FONTS[0], int(H * 0.1)), anchor="mm")
    if rng.random() < 0.6:  # bolts
        for bx in (W * 0.22, W * 0.78):
            r = H * 0.025
            for by in ([H * 0.11] if rng.random() < 0.6 else [H * 0.11, H * 0.89]):
                draw.ellipse([bx - r, by - r, bx + r, by + r], fill=(120, 120, 118), outline=(60, 60, 60))
    draw.rectangle([0, 0, W - 1, H - 1], outline=jitter_colour(rng, ink, 30), width=max(1, int(H * 0.015)))
    return np.asarray(img)


def add_frame(face, rng):
    """A dealer's frame: a dark rim with a word on its lower edge."""
    H, W = face.shape[:2]
    pad_x, pad_top, pad_bottom = int(W * 0.04), int(H * 0.06), int(H * 0.16)
    colour = tuple(int(v) for v in rng.integers(10, 60, 3))
    framed = np.empty((H + pad_top + pad_bottom, W + 2 * pad_x, 3), np.uint8)
    framed[:] = colour
    framed[pad_top:pad_top + H, pad_x:pad_x + W] = face
    img = Image.fromarray(framed)
    draw_text_fit(ImageDraw.Draw(img), pick(rng, FRAME_TEXTS),
                  (W * 0.2, pad_top + H + pad_bottom * 0.1, W * 0.9, pad_top + H + pad_bottom * 0.9),
                  BAND_FONTS[0], (225, 225, 225))
    return np.asarray(img)


def dirty(face, rng):
    out = face.astype(np.float32)
    H, W = face.shape[:2]
    for _ in range(int(rng.integers(1, 6))):
        mask = np.zeros((H, W), np.float32)
        cx, cy = rng.uniform(0, W), rng.uniform(0, H)
        cv2.ellipse(mask, (int(cx), int(cy)), (int(rng.uniform(5, W * 0.25)), int(rng.uniform(3, H * 0.25))),
                    float(rng.uniform(0, 180)), 0, 360, 1.0, -1)
        mask = cv2.GaussianBlur(mask, (0, 0), max(1.0, H * 0.03)) * rng.uniform(0.2, 0.6)
        mud = np.array([rng.uniform(60, 110), rng.uniform(50, 90), rng.uniform(30, 70)], np.float32)
        out = out * (1 - mask[..., None]) + mud * mask[..., None]
    return np.clip(out, 0, 255).astype(np.uint8)


def photograph(face_rgb, rng):
    """The face on car paint seen by a camera: perspective, light, blur,
    scale and JPEG. Returns (BGR crop, flags)."""
    flags = []
    face = cv2.cvtColor(face_rgb, cv2.COLOR_RGB2BGR)
    H, W = face.shape[:2]
    margin = int(max(W, H) * 0.35)
    # Car paint: mostly black, white, grey and silver, sometimes a colour.
    if rng.random() < 0.7:
        paint = np.full(3, rng.uniform(15, 235), np.float32) + rng.normal(0, 6, 3).astype(np.float32)
    else:
        paint = rng.uniform(20, 220, 3).astype(np.float32)
    canvas = np.empty((H + 2 * margin, W + 2 * margin, 3), np.float32)
    canvas[:] = paint
    canvas += rng.normal(0, 6, canvas.shape).astype(np.float32)
    src = np.float32([[0, 0], [W, 0], [W, H], [0, H]])
    tilt = rng.uniform(0, 0.12)
    dst = src + rng.uniform(-tilt, tilt, (4, 2)).astype(np.float32) * np.float32([W, H]) + margin
    angle = np.deg2rad(rng.uniform(-6, 6))
    centre = dst.mean(axis=0)
    rot = np.float32([[np.cos(angle), -np.sin(angle)], [np.sin(angle), np.cos(angle)]])
    dst = (dst - centre) @ rot.T + centre
    M = cv2.getPerspectiveTransform(src, dst.astype(np.float32))
    warped = cv2.warpPerspective(face, M, (canvas.shape[1], canvas.shape[0]), flags=cv2.INTER_LINEAR)
    inside = cv2.warpPerspective(np.ones((H, W), np.float32), M, (canvas.shape[1], canvas.shape[0]))[..., None]
    img = canvas * (1 - inside) + warped.astype(np.float32) * inside
    if rng.random() < 0.35:  # a shadow across part of the plate
        flags.append("shadow")
        mask = np.zeros(img.shape[:2], np.float32)
        pts = dst + rng.uniform(-0.4, 0.4, (4, 2)).astype(np.float32) * np.float32([W, H])
        pts[int(rng.integers(4))] = dst.mean(axis=0)
        cv2.fillConvexPoly(mask, pts.astype(np.int32), 1.0)
        mask = cv2.GaussianBlur(mask, (0, 0), H * 0.05)
        img *= 1 - mask[..., None] * rng.uniform(0.3, 0.65)
    if rng.random() < 0.15:  # night: dark, tinted, noisy, headlamp-lit
        flags.append("night")
        img = img * rng.uniform(0.15, 0.4) * np.float32([rng.uniform(0.8, 1.0), 1.0, rng.uniform(1.0, 1.3)])
        img += rng.normal(0, 8, img.shape).astype(np.float32)
    else:
        img = img * rng.uniform(0.7, 1.2) + rng.uniform(-25, 25)
    img = np.clip(img, 0, 255).astype(np.uint8)
    # The crop box: the plate's bounds with a margin, as a finder cuts it.
    x0, y0 = dst.min(axis=0)
    x1, y1 = dst.max(axis=0)
    bw, bh = x1 - x0, y1 - y0
    mx = rng.uniform(-0.02, 0.12, 2) * bw
    my = rng.uniform(-0.04, 0.18, 2) * bh
    cx0, cy0 = int(max(0, x0 - mx[0])), int(max(0, y0 - my[0]))
    cx1, cy1 = int(min(img.shape[1], x1 + mx[1])), int(min(img.shape[0], y1 + my[1]))
    crop = img[cy0:cy1, cx0:cx1]
    target_h = int(rng.integers(18, 64))
    scale = target_h / crop.shape[0]
    crop = cv2.resize(crop, (max(8, int(crop.shape[1] * scale)), target_h), interpolation=cv2.INTER_AREA)
    if rng.random() < 0.35:
        flags.append("blur")
        # Small crops are blurred less: a tiny blurred plate is no longer legible.
        strength = min(1.0, target_h / 40)
        if rng.random() < 0.5:
            crop = cv2.GaussianBlur(crop, (0, 0), rng.uniform(0.4, 1.4) * strength)
        else:
            k = int(rng.integers(3, 3 + max(1, int(4 * strength))))
            kernel = np.zeros((k, k), np.float32)
            kernel[k // 2, :] = 1.0 / k
            crop = cv2.filter2D(crop, -1, kernel)
    quality = int(rng.integers(20, 96))
    ok, buf = cv2.imencode(".jpg", crop, [cv2.IMWRITE_JPEG_QUALITY, quality])
    crop = cv2.imdecode(buf, cv2.IMREAD_COLOR)
    return crop, flags


def make_sample(codes, seed, index, stroke_share=0.0):
    """(BGR crop, label text, region code, layout slots, flags) of sample
    `index`, its region drawn from `codes`."""
    rng = sample_rng(seed, index)
    region = REGIONS[pick(rng, list(codes))]
    layout = pick(rng, region.layouts, [lay.weight for lay in region.layouts])
    parts = fill_slots(layout.slots, region, rng)
    face = draw_plate(region, layout, parts, rng, stroke_share)
    flags = []
    if region.kind == "us" and rng.random() < 0.15:
        flags.append("frame")
        face = add_frame(face, rng)
    if rng.random() < 0.25:
        flags.append("dirt")
        face = dirty(face, rng)
    crop, more = photograph(face, rng)
    return crop, label_of(parts, region), region.code, layout.slots, flags + more
