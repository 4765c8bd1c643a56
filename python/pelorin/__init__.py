"""Licence-plate recognition with the Pelorin engine.

>>> import pelorin
>>> engine = pelorin.Engine("us", top_n=10, detect_region=True)
>>> result = engine.read("car.jpg")          # a path, bytes, or a NumPy array
>>> for plate in result.plates:
...     print(plate.text, plate.confidence, plate.box, plate.region)

Engine reads pictures (files, encoded bytes, OpenCV/NumPy pixel arrays);
Engine.read_video reads videos and cameras frame by frame and groups their
plates into passages; Pool and read_many read many pictures over several
engines in parallel. Results are immutable: Result, Plate, Candidate, Box,
Point, and for videos VideoFrame, Passage, Reading.
"""

from ._engine import Engine, EngineError, PictureError, default_library
from ._pool import Pool, read_many
from ._results import Box, Candidate, Plate, Point, Result
from ._video import Passage, PassageTracker, Reading, Video, VideoFrame

__all__ = [
    "Box",
    "Candidate",
    "Engine",
    "EngineError",
    "Passage",
    "PassageTracker",
    "PictureError",
    "Plate",
    "Point",
    "Pool",
    "Reading",
    "Result",
    "Video",
    "VideoFrame",
    "default_library",
    "read_many",
]
__version__ = "0.1"
