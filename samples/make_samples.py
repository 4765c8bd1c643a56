#!/usr/bin/python3
"""Makes the project's own sample media: image.jpg (a US plate on a car,
photo-like) and video.mp4 (a few seconds, 640x480, European plates moving
slowly). Everything is synthetic and reproducible (fixed random seed).

Needs Debian's python3-opencv, python3-pil, python3-numpy and
fonts-dejavu-core. Run from anywhere: writes beside this script.
"""
import os

import cv2
import numpy as np
from PIL import Image, ImageDraw, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
FONT_DIR = "/usr/share/fonts/truetype/dejavu"
BOLD_CONDENSED = os.path.join(FONT_DIR, "DejaVuSansCondensed-Bold.ttf")
BOLD = os.path.join(FONT_DIR, "DejaVuSans-Bold.ttf")
if not os.path.exists(BOLD_CONDENSED):  # fonts-dejavu-core alone ships Sans-Bold
    BOLD_CONDENSED = BOLD

rng = np.random.default_rng(20261215)


def vertical_gradient(height, width, top, bottom):
    """BGR float image blending from colour `top` to `bottom`."""
    t = np.linspace(0.0, 1.0, height)[:, None, None]
    top = np.array(top, dtype=np.float32)[None, None, :]
    bottom = np.array(bottom, dtype=np.float32)[None, None, :]
    return np.repeat(top * (1 - t) + bottom * t, width, axis=1).astype(np.float32)


def text_plate(size, background, ink, text, font_path, text_height, border=None, eu_strip=False, header=None):
    """A flat plate picture (BGR uint8) with the text centred."""
    width, height = size
    plate = Image.new("RGB", size, background[::-1])
    draw = ImageDraw.Draw(plate)
    if border:
        draw.rounded_rectangle([2, 2, width - 3, height - 3], radius=height // 10, outline=border[::-1], width=3)
    left = 0
    if eu_strip:
        strip = int(height * 0.38)
        draw.rectangle([3, 3, strip, height - 4], fill=(0, 51, 153))
        small = ImageFont.truetype(BOLD, int(height * 0.3))
        draw.text((3 + strip / 2, height * 0.78), "NL", font=small, fill=(255, 255, 255), anchor="mm")
        left = strip
    if header:
        small = ImageFont.truetype(BOLD, int(height * 0.15))
        draw.text((width / 2, height * 0.14), header, font=small, fill=(30, 30, 160), anchor="mm")
    # The text fills the plate's width less a margin, at most text_height tall.
    font = ImageFont.truetype(font_path, text_height)
    while text_height > 8 and draw.textlength(text, font=font) > (width - left) * 0.86:
        text_height -= 2
        font = ImageFont.truetype(font_path, text_height)
    centre_y = height * (0.58 if header else 0.52)
    draw.text((left + (width - left) / 2, centre_y), text, font=font, fill=ink[::-1], anchor="mm")
    return cv2.cvtColor(np.array(plate), cv2.COLOR_RGB2BGR)


def paste_warped(scene, plate, corners):
    """Warps `plate` onto the quadrilateral `corners` of `scene` (in place)."""
    h, w = plate.shape[:2]
    source = np.float32([[0, 0], [w, 0], [w, h], [0, h]])
    matrix = cv2.getPerspectiveTransform(source, np.float32(corners))
    size = (scene.shape[1], scene.shape[0])
    warped = cv2.warpPerspective(plate.astype(np.float32), matrix, size, flags=cv2.INTER_LINEAR)
    mask = cv2.warpPerspective(np.ones((h, w), np.float32), matrix, size, flags=cv2.INTER_LINEAR)[..., None]
    scene[:] = scene * (1 - mask) + warped * mask


def car_rear(scene, x, y, width, height, body):
    """A simple car rear: a shaded body, a rear window, lights and a bumper."""
    body_img = vertical_gradient(height, width, [c * 1.25 for c in body], [c * 0.55 for c in body])
    scene[y:y + height, x:x + width] = body_img
    window = vertical_gradient(height // 3, int(width * 0.76), (90, 80, 70), (40, 35, 30))
    wx, wy = x + int(width * 0.12), y + int(height * 0.05)
    scene[wy:wy + window.shape[0], wx:wx + window.shape[1]] = window
    light_h, light_w = height // 9, width // 7
    for lx in (x + width // 25, x + width - width // 25 - light_w):
        scene[y + height // 2 - light_h: y + height // 2, lx:lx + light_w] = (30, 30, 200)
    bumper_y = y + int(height * 0.78)
    scene[bumper_y:y + height, x - 6:x + width + 6] = vertical_gradient(y + height - bumper_y, width + 12,
                                                                        (60, 60, 60), (25, 25, 25))


def finish(scene, noise):
    scene += rng.normal(0, noise, scene.shape).astype(np.float32)
    return np.clip(scene, 0, 255).astype(np.uint8)


def make_image(path):
    height, width = 720, 960
    scene = vertical_gradient(height, width, (170, 160, 150), (95, 100, 105))  # wall behind, asphalt below
    scene[int(height * 0.8):] = vertical_gradient(height - int(height * 0.8), width, (80, 85, 90), (60, 62, 66))
    # Shadow under the car.
    cv2.ellipse(scene, (480, 640), (400, 40), 0, 0, 360, (35, 35, 38), -1)
    scene[:] = cv2.GaussianBlur(scene, (31, 31), 0)
    car_rear(scene, 130, 120, 700, 500, (40, 40, 150))
    plate = text_plate((480, 240), (245, 245, 245), (25, 25, 25), "7ABC123", BOLD_CONDENSED, 130,
                       border=(40, 40, 40), header="CALIFORNIA")
    # Slight perspective: the car is seen a little from the left and above.
    corners = [[356, 424], [604, 431], [601, 553], [354, 544]]
    paste_warped(scene, plate, corners)
    scene[:] = cv2.GaussianBlur(scene, (3, 3), 0)
    cv2.imwrite(path, finish(scene, 4.0), [cv2.IMWRITE_JPEG_QUALITY, 90])


def make_video(path):
    width, height, fps, seconds = 640, 480, 12, 5
    writer = cv2.VideoWriter(path, cv2.VideoWriter_fourcc(*"mp4v"), fps, (width, height))
    if not writer.isOpened():
        raise SystemExit("cannot write " + path)
    background = vertical_gradient(height, width, (150, 150, 145), (85, 88, 92))
    background[int(height * 0.75):] = vertical_gradient(height - int(height * 0.75), width, (75, 78, 82),
                                                        (55, 57, 60))
    dutch = text_plate((520, 112), (20, 200, 250), (20, 20, 20), "52-HKT-9", BOLD_CONDENSED, 84,
                       border=(20, 20, 20), eu_strip=True)
    white = text_plate((520, 112), (245, 245, 245), (20, 20, 20), "TX-482-BV", BOLD_CONDENSED, 84,
                       border=(20, 20, 20), eu_strip=True)
    frames = fps * seconds
    for i in range(frames):
        scene = background.copy()
        t = i / (frames - 1)
        # Two parked cars; the camera pans slowly to the left, so they drift right.
        drift = int(16 * t)
        for x, body, plate in ((12 + drift, (140, 120, 40), dutch), (322 + drift, (60, 60, 60), white)):
            car_rear(scene, x, 150, 290, 250, body)
            px, py = x + 40, 318
            paste_warped(scene, plate, [[px, py], [px + 210, py + 2], [px + 210, py + 47], [px, py + 45]])
        writer.write(finish(cv2.GaussianBlur(scene, (3, 3), 0), 3.0))
    writer.release()


if __name__ == "__main__":
    make_image(os.path.join(HERE, "image.jpg"))
    make_video(os.path.join(HERE, "video.mp4"))
