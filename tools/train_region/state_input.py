"""What the engine's state judge must reproduce: the network's input
(recognizer/read/region_judge.*; export.py writes the same into us.conf).
The split of the US crops is pelorin_train/splits.py's crop_bucket.
"""
import numpy as np

from pelorin_train.crops import resize_to_input

INPUT_W, INPUT_H = 96, 48


def normalise(bgr_u8):
    """uint8 [N, H, W, 3] BGR -> float32 [N, 3, H, W] in -1..1, as the engine's
    cv::dnn::blobFromImage(crop, 1 / 127.5, size, 127.5) computes."""
    x = bgr_u8.astype(np.float32)
    x = (x - 127.5) / 127.5
    return np.ascontiguousarray(x.transpose(0, 3, 1, 2))


def resize(bgr):
    """To the input size, aspect not kept, as the engine resizes."""
    return resize_to_input(bgr, INPUT_W, INPUT_H)
