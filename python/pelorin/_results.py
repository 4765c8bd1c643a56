"""The typed, immutable results of a recognition."""

from __future__ import annotations

import dataclasses
from dataclasses import dataclass, field
from typing import Any, Optional, Tuple


def _plain(value: Any) -> Any:
    """Dataclasses as dicts and tuples as lists, all the way down."""
    if dataclasses.is_dataclass(value) and not isinstance(value, type):
        return {f.name: _plain(getattr(value, f.name)) for f in dataclasses.fields(value)}
    if isinstance(value, tuple):
        return [_plain(item) for item in value]
    return value


@dataclass(frozen=True, slots=True)
class Point:
    """A corner of a plate, in pixels of the whole picture."""

    x: int
    y: int


@dataclass(frozen=True, slots=True)
class Box:
    """An upright rectangle in pixels: left, top, width, height."""

    x: int
    y: int
    width: int
    height: int

    def as_tuple(self) -> Tuple[int, int, int, int]:
        """(x, y, width, height), as roi= and OpenCV take it."""
        return (self.x, self.y, self.width, self.height)


@dataclass(frozen=True, slots=True)
class Candidate:
    """One reading of a plate, with the engine's confidence (0 to 100)."""

    text: str
    confidence: float
    matches_template: bool


@dataclass(frozen=True, slots=True)
class Plate:
    """A plate found in the picture.

    `text` and `confidence` are the best reading; `candidates` lists all
    readings the engine kept (up to top_n), best first. `corners` are the
    plate's four corners as the engine gives them and `box` their bounds.
    `region` is the plate's region (a state, for instance) when the engine
    told one, else None; `region_confidence` is 0 then.
    """

    text: str
    confidence: float
    matches_template: bool
    index: int
    region: Optional[str]
    region_confidence: float
    processing_time_ms: float
    corners: Tuple[Point, ...]
    box: Box
    candidates: Tuple[Candidate, ...]

    def __repr__(self) -> str:
        return (
            f"Plate(text={self.text!r}, confidence={self.confidence}, box={self.box.as_tuple()}, "
            f"region={self.region!r}, candidates={len(self.candidates)})"
        )

    def to_dict(self) -> dict[str, Any]:
        """The plate as plain dicts, lists and numbers (ready for json.dumps)."""
        plain: dict[str, Any] = _plain(self)
        return plain


@dataclass(frozen=True, slots=True)
class Result:
    """What the engine found in one picture.

    `plates` are in the engine's order. `width` and `height` are the
    picture's, `regions_of_interest` the parts searched (clipped to the
    picture), `processing_time_ms` the engine's time for the whole picture.
    `json` is the engine's answer text exactly as it gave it.
    """

    plates: Tuple[Plate, ...]
    width: int
    height: int
    processing_time_ms: Optional[float]
    regions_of_interest: Tuple[Box, ...]
    json: str = field(repr=False)

    def to_dict(self) -> dict[str, Any]:
        """The result as plain dicts, lists and numbers (ready for json.dumps), without `json`."""
        plain: dict[str, Any] = _plain(self)
        del plain["json"]
        return plain


def _bounds(corners: Tuple[Point, ...]) -> Box:
    # As the service bounds a plate: the smallest box holding every corner.
    if not corners:
        return Box(0, 0, 0, 0)
    left = min(p.x for p in corners)
    top = min(p.y for p in corners)
    return Box(left, top, max(p.x for p in corners) - left, max(p.y for p in corners) - top)


def _result(native: tuple[Any, ...]) -> Result:
    """The Result for the native module's answer tuple."""
    text, width, height, time_ms, regions, plates = native
    made = []
    for (plate_text, confidence, matches, index, region, region_confidence, plate_ms, corners, candidates) in plates:
        points = tuple(Point(x, y) for x, y in corners)
        made.append(
            Plate(
                plate_text,
                confidence,
                matches,
                index,
                region or None,
                region_confidence,
                plate_ms,
                points,
                _bounds(points),
                tuple(Candidate(*c) for c in candidates),
            )
        )
    return Result(tuple(made), width, height, time_ms, tuple(Box(*r) for r in regions), text)
