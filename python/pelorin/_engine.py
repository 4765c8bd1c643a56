"""The engine: one instance of the recognition engine library."""

from __future__ import annotations

import operator
import os
from typing import TYPE_CHECKING, Any, Optional, Sequence, Tuple, Union

from . import _location, _pelorin
from ._results import Box, Result, _result

if TYPE_CHECKING:
    from ._video import Video

EngineError = _pelorin.EngineError
PictureError = _pelorin.PictureError

StrPath = Union[str, "os.PathLike[str]"]
# What read() takes: a path, encoded bytes, or pixels in OpenCV's layout.
Source = Union[str, "os.PathLike[str]", bytes, bytearray, memoryview, Any]
Roi = Union[Box, Sequence[int]]

_ENGINE_NAME = "libopenalpr.so"


def default_library() -> str:
    """The engine library Engine() loads when it is given none.

    In this order: $PELORIN_ENGINE_LIBRARY when set; the library this package
    was built beside (the build tree's, or the one installed in the same
    tree), when it is there; else the bare name libopenalpr.so, which the
    system's library search finds among the installed libraries.
    """
    from_environment = os.environ.get("PELORIN_ENGINE_LIBRARY")
    if from_environment:
        return from_environment
    if _location.ENGINE_LIBRARY:
        beside = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), _location.ENGINE_LIBRARY))
        if os.path.isfile(beside):
            return beside
    return _ENGINE_NAME


def _roi(roi: Optional[Roi]) -> Optional[Tuple[int, int, int, int]]:
    if roi is None:
        return None
    if isinstance(roi, Box):
        return roi.as_tuple()
    values = tuple(roi)
    if len(values) != 4:
        raise ValueError(f"roi is (x, y, width, height), not {len(values)} values")
    x, y, w, h = (operator.index(v) for v in values)
    return (x, y, w, h)


class Engine:
    """A licence-plate recognition engine for one country's plates.

    >>> engine = pelorin.Engine("us", top_n=10, detect_region=True)
    >>> for plate in engine.read("car.jpg").plates:
    ...     print(plate.text, plate.confidence)

    `country` names the plates to read ("us", "eu", "br"). `top_n`,
    `detect_region`, `default_region` and `prewarp` set the engine's options;
    left as None they keep the configuration's values. `config` (the
    openalpr.conf file) and `runtime` (the runtime_data folder) default to the
    ones installed with the engine library; `library` is the engine library
    to load, by path or name (default: see default_library()).

    Raises EngineError (a RuntimeError) naming what is missing when the
    library, the configuration, the data or the country's data cannot be
    loaded.

    Threads: recognition releases the GIL, so engines on several threads run
    in parallel. Give each thread an Engine of its own (or use Pool). An
    Engine shared by threads is safe but serialises them: the engine runs one
    call per instance at a time, and its options and its memory of recent
    video frames are shared by all callers.

    Video frames: pixel arrays read less than the configuration's
    video_frame_gap_ms (250 ms by default) after the previous one are taken as
    the next frames of one video and blended with it; an Engine reading two
    videos at once mixes them. Files and bytes are always read on their own.
    """

    def __init__(
        self,
        country: str = "us",
        *,
        top_n: Optional[int] = None,
        detect_region: Optional[bool] = None,
        default_region: Optional[str] = None,
        prewarp: Optional[str] = None,
        config: StrPath = "",
        runtime: StrPath = "",
        library: Optional[StrPath] = None,
    ) -> None:
        library_name = os.fspath(library) if library is not None else default_library()
        config_path = os.fspath(config)
        runtime_path = os.fspath(runtime)
        try:
            native = _pelorin.NativeEngine(library_name, country, config_path, runtime_path)
        except EngineError as error:
            raise EngineError(
                f"{error} (give Engine(library=...) or set PELORIN_ENGINE_LIBRARY to the engine's path)"
            ) from None
        if not native.is_loaded():
            message = _not_loaded(native.library_file, country, config_path, runtime_path)
            native.close()
            raise EngineError(message)
        self._native = native
        self._country = country
        if top_n is not None:
            self.set_top_n(top_n)
        if detect_region is not None:
            self.set_detect_region(detect_region)
        if default_region is not None:
            self.set_default_region(default_region)
        if prewarp is not None:
            self.set_prewarp(prewarp)

    def read(self, source: Source, *, roi: Optional[Roi] = None) -> Result:
        """Recognises the plates in one picture and returns the Result.

        `source` is one of:
          - a path (str or os.PathLike) of a JPEG, PNG or BMP file;
          - the bytes of such a file (bytes, bytearray, memoryview, or a 1-D
            uint8 array; for cv2.imencode's N x 1 array pass .ravel());
          - the pixels in OpenCV's layout: a uint8 array of H x W (grey),
            H x W x 3 (BGR) or H x W x 4 (BGRA). An array whose rows are
            packed (C-contiguous, as cv2.imread and VideoCapture give them)
            is read in place, without a copy; any other (a slice of a
            picture, a transposed view) is first copied into packed rows.
            To search part of a picture without a copy, pass the whole
            picture and roi=.
        `roi` = (x, y, width, height) (or a Box) limits the search to that
        rectangle; the engine clips it to the picture.

        Raises FileNotFoundError (or another OSError) when a file cannot be
        opened; PictureError (a ValueError) with the engine's reason when the
        picture cannot be read (not a picture, truncated, too large);
        TypeError and ValueError for arrays of another type or shape;
        EngineError when the engine fails; ValueError once closed.
        """
        region = _roi(roi)
        if isinstance(source, (str, os.PathLike)):
            path = os.fspath(source)
            return _result(self._native.read_file(path, os.fsencode(path), region))
        return _result(self._native.read_buffer(source, region))

    def read_video(
        self,
        source: Union[StrPath, int],
        *,
        every: int = 1,
        gap_ms: Optional[int] = None,
        min_confidence: Optional[float] = None,
        min_overlap: Optional[float] = None,
    ) -> "Video":
        """The frames of a video file, camera URL or camera number, read one by one.

        Iterate over the returned Video to get each frame's plates; its
        `passages` then hold every plate's passage. See pelorin.Video.
        """
        from ._video import Video

        return Video(
            self, source, every=every, gap_ms=gap_ms, min_confidence=min_confidence, min_overlap=min_overlap
        )

    @property
    def country(self) -> str:
        """The country whose plates are read."""
        return self._country

    @property
    def library(self) -> str:
        """The engine library's file, as the system's search found it."""
        return str(self._native.library_file)

    @property
    def closed(self) -> bool:
        """True once close() was called."""
        return bool(self._native.closed)

    def set_country(self, country: str) -> None:
        """Reads another country's plates from now on; EngineError when there is no data for it."""
        self._native.set_country(country)
        self._country = country
        if not self._native.is_loaded():
            raise EngineError(f"the engine has no data for country {country!r}; it reads nothing until another is set")

    def set_top_n(self, top_n: int) -> None:
        """Keeps up to `top_n` readings per plate (the engine caps it)."""
        self._native.set_top_n(operator.index(top_n))

    def set_detect_region(self, detect_region: bool) -> None:
        """Whether the engine tells each plate's region (a state, for instance)."""
        self._native.set_detect_region(bool(detect_region))

    def set_default_region(self, region: str) -> None:
        """The region to assume for plates whose region is not detected."""
        self._native.set_default_region(region)

    def set_prewarp(self, prewarp: str) -> None:
        """The camera's perspective correction, in the engine's prewarp text ("" for none)."""
        self._native.set_prewarp(prewarp)

    def set_mask(self, mask: Any) -> None:
        """Searches only where `mask` (a uint8 array like a picture, scaled to each picture) is bright.

        The mask is copied; the array may change afterwards.
        """
        self._native.set_mask(mask)

    def close(self) -> None:
        """Frees the engine now (calls still running finish first); reading afterwards raises ValueError."""
        self._native.close()

    def __enter__(self) -> "Engine":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def __repr__(self) -> str:
        state = " closed" if self.closed else ""
        return f"<pelorin.Engine country={self._country!r} library={self.library!r}{state}>"


def _not_loaded(library_file: str, country: str, config: str, runtime: str) -> str:
    """Why an engine instance did not load, naming what is missing."""
    # An empty path means the data installed with the library:
    # <libdir>/../share/pelorin/ (the build tree mirrors that).
    share = os.path.normpath(os.path.join(os.path.dirname(library_file), "..", "share", "pelorin"))
    config_file = config or os.path.join(share, "openalpr.conf")
    runtime_dir = runtime or os.path.join(share, "runtime_data")
    installed = " (the installed one)"
    missing = []
    if not os.path.isfile(config_file):
        missing.append(f"configuration file {config_file}{'' if config else installed}")
    if not os.path.isdir(runtime_dir):
        missing.append(f"runtime data folder {runtime_dir}{'' if runtime else installed}")
    if missing:
        return f"the engine {library_file} did not load: no " + " and no ".join(missing)
    return (
        f"the engine {library_file} did not load country {country!r}: no data for it in {runtime_dir}, "
        f"or the configuration {config_file} is unreadable"
    )
