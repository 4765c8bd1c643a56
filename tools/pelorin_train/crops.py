"""Crop preparation the reader and the state network share, as the engine
does it: resize to the input size without keeping the aspect ratio, area
averaging when a side shrinks, else bilinear."""
import cv2


def resize_to_input(img, width, height):
    h, w = img.shape[:2]
    interp = cv2.INTER_AREA if w > width or h > height else cv2.INTER_LINEAR
    return cv2.resize(img, (width, height), interpolation=interp)
