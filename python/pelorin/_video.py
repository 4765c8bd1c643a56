"""Videos and cameras, frame by frame, and the passages of their plates."""

from __future__ import annotations

import importlib
import os
import time
from dataclasses import dataclass, field
from typing import TYPE_CHECKING, Iterator, List, Optional, Sequence, Tuple, Union

from ._results import Box, Plate, Result

if TYPE_CHECKING:
    from ._engine import Engine

# The recognition service's passage rules (service/passages.h): a plate
# unseen for longer than the gap has passed; passages less sure than the
# minimum are dropped; a plate whose box overlaps the last one this much is
# the same plate when its text is at most a few characters off.
DEFAULT_GAP_MS = 1500
DEFAULT_MIN_CONFIDENCE = 90.0
DEFAULT_MIN_OVERLAP = 0.3
MAX_MISREAD_EDITS = 2


@dataclass(frozen=True, slots=True)
class Reading:
    """A reading of a passage's plate: text and confidence."""

    text: str
    confidence: float


@dataclass(frozen=True, slots=True)
class Passage:
    """One plate's appearance over consecutive frames.

    `text`, `confidence`, `region`, `candidates` and `box` are those of the
    surest frame (`best_frame`, at `best_ms`); the plate was first seen in
    `first_frame` (at `first_ms`) and last in `last_frame` (at `last_ms`),
    in `frames` frames. Times are the video's own, in milliseconds (for a
    camera: since it was opened); frames count from 0.
    """

    text: str
    confidence: float
    region: Optional[str]
    candidates: Tuple[Reading, ...]
    box: Box
    first_frame: int
    last_frame: int
    best_frame: int
    first_ms: int
    last_ms: int
    best_ms: int
    frames: int


@dataclass(frozen=True, slots=True)
class VideoFrame:
    """One frame read: its number (from 0), its time, what the engine found,
    and the passages that ended with it (plates unseen for longer than the gap)."""

    index: int
    time_ms: int
    result: Result = field(repr=False)
    passages: Tuple[Passage, ...]

    @property
    def plates(self) -> Tuple[Plate, ...]:
        """The frame's plates (result.plates)."""
        return self.result.plates


def _edit_distance(a: str, b: str) -> int:
    # Levenshtein distance: characters changed, added or dropped.
    row = list(range(len(b) + 1))
    for i, ca in enumerate(a, 1):
        diagonal, row[0] = row[0], i
        for j, cb in enumerate(b, 1):
            diagonal, row[j] = row[j], min(row[j] + 1, row[j - 1] + 1, diagonal + (ca != cb))
    return row[len(b)]


def _overlap(a: Box, b: Box) -> float:
    # Intersection over union; 0 for empty boxes.
    left, top = max(a.x, b.x), max(a.y, b.y)
    right, bottom = min(a.x + a.width, b.x + b.width), min(a.y + a.height, b.y + b.height)
    if right <= left or bottom <= top:
        return 0.0
    inter = float(right - left) * (bottom - top)
    union = float(a.width) * a.height + float(b.width) * b.height - inter
    return inter / union if union > 0 else 0.0


class _Open:
    """A passage still in view."""

    __slots__ = ("plate", "first_frame", "first_ms", "last_frame", "last_ms", "best_frame", "best_ms", "frames",
                 "last_box")

    def __init__(self, plate: Plate, frame: int, now_ms: int) -> None:
        self.plate = plate
        self.first_frame = self.last_frame = self.best_frame = frame
        self.first_ms = self.last_ms = self.best_ms = now_ms
        self.frames = 1
        self.last_box = plate.box

    def passage(self) -> Passage:
        plate = self.plate
        return Passage(plate.text, plate.confidence, plate.region,
                       tuple(Reading(c.text, c.confidence) for c in plate.candidates), plate.box,
                       self.first_frame, self.last_frame, self.best_frame, self.first_ms, self.last_ms,
                       self.best_ms, self.frames)


class PassageTracker:
    """Groups frames' plates into passages, by the recognition service's rules.

    A frame's plate continues an open passage when its text or one of its
    candidates matches the passage's, or when it is a near misreading of it
    (at most two characters off) whose box overlaps the box where the
    passage was last seen by at least `min_overlap` (intersection over
    union): the next car stopping in the same spot is a passage of its own.
    Each passage takes at most one plate per frame. A passage keeps
    its surest reading and ends when unseen for longer than `gap_ms`;
    passages less sure than `min_confidence` are dropped.
    """

    def __init__(self, gap_ms: int = DEFAULT_GAP_MS, min_confidence: float = DEFAULT_MIN_CONFIDENCE,
                 min_overlap: float = DEFAULT_MIN_OVERLAP) -> None:
        self.gap_ms = gap_ms
        self.min_confidence = min_confidence
        self.min_overlap = min_overlap
        self._open: List[_Open] = []

    @property
    def open(self) -> int:
        """How many passages are still in view."""
        return len(self._open)

    def _continues(self, passage: _Open, plate: Plate) -> bool:
        seen = passage.plate
        if plate.text == seen.text or any(c.text == seen.text for c in plate.candidates) or any(
                c.text == plate.text for c in seen.candidates):
            return True
        return (_overlap(plate.box, passage.last_box) >= self.min_overlap
                and _edit_distance(plate.text, seen.text) <= MAX_MISREAD_EDITS)

    def _close(self, every: bool, now_ms: int) -> List[Passage]:
        ended: List[Passage] = []
        kept: List[_Open] = []
        for passage in self._open:
            if every or now_ms - passage.last_ms > self.gap_ms:
                if passage.plate.confidence >= self.min_confidence:
                    ended.append(passage.passage())
            else:
                kept.append(passage)
        self._open = kept
        return ended

    def update(self, plates: Sequence[Plate], frame: int, now_ms: int) -> List[Passage]:
        """Takes one frame's plates; returns the passages that ended before it."""
        ended = self._close(False, now_ms)
        known = len(self._open)
        taken = [False] * known
        for plate in plates:
            if not plate.text:
                continue
            match = next((i for i in range(known) if not taken[i] and self._continues(self._open[i], plate)), None)
            if match is None:
                self._open.append(_Open(plate, frame, now_ms))
                continue
            taken[match] = True
            passage = self._open[match]
            passage.last_frame, passage.last_ms, passage.last_box = frame, now_ms, plate.box
            passage.frames += 1
            if plate.confidence > passage.plate.confidence:
                passage.plate, passage.best_frame, passage.best_ms = plate, frame, now_ms
        return ended

    def flush(self) -> List[Passage]:
        """Ends every open passage (the video ended)."""
        return self._close(True, 0)


def _is_camera(source: Union[str, int]) -> bool:
    return isinstance(source, int) or "://" in source


class Video:
    """A video file, camera URL (rtsp://...) or camera number, read frame by frame.

    >>> video = engine.read_video("gate.mp4")
    >>> for frame in video:
    ...     for plate in frame.plates:
    ...         print(frame.index, plate.text)
    >>> for passage in video.passages:
    ...     print(passage.text, passage.first_ms, passage.last_ms)

    Frames come from OpenCV (the cv2 module; Debian's python3-opencv). Every
    `every`-th frame is read (the others are skipped undecoded). Each frame
    yields a VideoFrame; `passages` gathers the passages as they end, and
    holds all of them once the video has been read to its end. A video
    file's times are its own; a camera's are the time since it was opened.

    Raises FileNotFoundError for a missing file and OSError when OpenCV
    cannot open the source.
    """

    def __init__(self, engine: "Engine", source: Union[str, "os.PathLike[str]", int], *, every: int = 1,
                 gap_ms: Optional[int] = None, min_confidence: Optional[float] = None,
                 min_overlap: Optional[float] = None) -> None:
        if every < 1:
            raise ValueError("every must be at least 1")
        self._engine = engine
        self._source: Union[str, int] = source if isinstance(source, int) else os.fspath(source)
        self._every = every
        self._tracker = PassageTracker(
            DEFAULT_GAP_MS if gap_ms is None else gap_ms,
            DEFAULT_MIN_CONFIDENCE if min_confidence is None else min_confidence,
            DEFAULT_MIN_OVERLAP if min_overlap is None else min_overlap)
        self.passages: List[Passage] = []
        """The passages ended so far, in the order they ended."""

    def __iter__(self) -> Iterator[VideoFrame]:
        try:
            cv2 = importlib.import_module("cv2")
        except ImportError as error:
            raise ImportError("reading videos needs OpenCV's Python module (Debian: python3-opencv)") from error
        source = self._source
        if not _is_camera(source) and not os.path.exists(source):
            raise FileNotFoundError(2, "No such file or directory", source)
        capture = cv2.VideoCapture(source)
        try:
            if not capture.isOpened():
                raise OSError(f"OpenCV cannot open the video {source!r}")
            camera = _is_camera(source)
            fps = capture.get(cv2.CAP_PROP_FPS)
            opened = time.monotonic()
            index = -1
            last_ms = -1
            while True:
                index += 1
                if index % self._every != 0:
                    if not capture.grab():
                        break
                    continue
                ok, frame = capture.read()
                if not ok or frame is None:
                    break
                if camera:
                    now = (time.monotonic() - opened) * 1000.0
                else:
                    now = capture.get(cv2.CAP_PROP_POS_MSEC)
                    if now <= last_ms and fps > 0:
                        now = index * 1000.0 / fps
                # The tracker needs time to move on, even where the container's does not.
                now_ms = max(int(round(now)), last_ms + 1)
                last_ms = now_ms
                result = self._engine.read(frame)
                ended = tuple(self._tracker.update(result.plates, index, now_ms))
                self.passages.extend(ended)
                yield VideoFrame(index, now_ms, result, ended)
        finally:
            capture.release()
        self.passages.extend(self._tracker.flush())

    def __repr__(self) -> str:
        return f"<pelorin.Video {self._source!r} every={self._every}>"
