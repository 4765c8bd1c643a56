"""Every kind of input reads the same picture to the same answer."""

from __future__ import annotations

import dataclasses
import json
import os
import pathlib
import shutil
from typing import Any, Callable

import numpy as np
import pytest

import pelorin
from conftest import SAMPLE_PLATE, comparable

cv2 = pytest.importorskip("cv2")


class PathLikeOnly:
    """An os.PathLike that is no str or pathlib.Path."""

    def __init__(self, path: pathlib.Path) -> None:
        self._path = path

    def __fspath__(self) -> str:
        return str(self._path)


ENCODED_KINDS: dict[str, Callable[[pathlib.Path, bytes], Any]] = {
    "str path": lambda path, data: str(path),
    "pathlib.Path": lambda path, data: path,
    "os.PathLike": lambda path, data: PathLikeOnly(path),
    "bytes": lambda path, data: data,
    "bytearray": lambda path, data: bytearray(data),
    "memoryview": lambda path, data: memoryview(data),
    "memoryview slice": lambda path, data: memoryview(b"xx" + data + b"yy")[2:-2],
    "1-D uint8 array": lambda path, data: np.frombuffer(data, dtype=np.uint8),
    "cv2.imencode output, raveled": lambda path, data: cv2.imencode(".png", cv2.imread(str(path)))[1].ravel(),
}


@pytest.mark.parametrize("kind", ENCODED_KINDS)
def test_paths_and_encoded_bytes_give_the_files_answer(engine: pelorin.Engine, sample_image: pathlib.Path,
                                                       sample_bytes: bytes, kind: str) -> None:
    expected = engine.read(sample_image)
    assert expected.plates[0].text == SAMPLE_PLATE
    got = engine.read(ENCODED_KINDS[kind](sample_image, sample_bytes))
    if kind.startswith("cv2.imencode"):
        # Lossless PNG of OpenCV's decoding: the same plate, not the same pixels.
        assert got.plates[0].text == SAMPLE_PLATE
    else:
        assert comparable(got.json) == comparable(expected.json)


def test_a_file_name_that_is_not_utf8(engine: pelorin.Engine, sample_image: pathlib.Path,
                                      tmp_path: pathlib.Path) -> None:
    name = os.path.join(os.fsencode(tmp_path), b"plate-\xff.jpg")
    shutil.copyfile(sample_image, name)
    assert engine.read(os.fsdecode(name)).plates[0].text == SAMPLE_PLATE


def _padded(picture: np.ndarray) -> np.ndarray:
    # The picture as a view into a larger one: rows are not packed.
    big = np.zeros((picture.shape[0] + 6, picture.shape[1] + 10) + picture.shape[2:], dtype=np.uint8)
    big[3:-3, 5:-5] = picture
    view = big[3:-3, 5:-5]
    assert not view.flags.c_contiguous
    return view


def _read_only(picture: np.ndarray) -> np.ndarray:
    picture = picture.copy()
    picture.setflags(write=False)
    return picture


# (detect_region, how the array is made from cv2.imread's BGR picture). The
# engine decodes files to grey unless it detects regions, so a grey array
# matches the file without region detection and a colour one with it.
ARRAY_KINDS: dict[str, tuple[bool, Callable[[np.ndarray], np.ndarray]]] = {
    "grey H x W": (False, lambda bgr: cv2.cvtColor(bgr, cv2.COLOR_BGR2GRAY)),
    "grey H x W x 1": (False, lambda bgr: cv2.cvtColor(bgr, cv2.COLOR_BGR2GRAY)[:, :, np.newaxis]),
    "grey, rows not packed (copied)": (False, lambda bgr: _padded(cv2.cvtColor(bgr, cv2.COLOR_BGR2GRAY))),
    "BGR": (True, lambda bgr: bgr),
    "BGRA": (True, lambda bgr: cv2.cvtColor(bgr, cv2.COLOR_BGR2BGRA)),
    "BGR read-only": (True, _read_only),
    "BGR, rows not packed (copied)": (True, _padded),
    "BGR, Fortran order (copied)": (True, np.asfortranarray),
    "BGR, channels as a strided view (copied)": (True, lambda bgr: np.ascontiguousarray(bgr[:, :, ::-1])[:, :, ::-1]),
}


@pytest.fixture(scope="module")
def engines_by_region() -> Any:
    engines = {False: pelorin.Engine("us", detect_region=False), True: pelorin.Engine("us", detect_region=True)}
    yield engines
    for one in engines.values():
        one.close()


@pytest.mark.parametrize("kind", ARRAY_KINDS)
def test_pixel_arrays_give_the_files_answer(engines_by_region: dict[bool, pelorin.Engine],
                                            sample_image: pathlib.Path, kind: str) -> None:
    detect_region, make = ARRAY_KINDS[kind]
    engine = engines_by_region[detect_region]
    pixels = make(cv2.imread(str(sample_image)))
    before = pixels.copy()
    # A file read just before makes the array a first frame, not a video's next.
    expected = engine.read(sample_image)
    got = engine.read(pixels)
    assert comparable(got.json) == comparable(expected.json)
    assert np.array_equal(pixels, before), "the engine must not write into the caller's pixels"


def test_a_told_state_is_typed_and_matches_the_answer(us_photos: list[pathlib.Path]) -> None:
    # The UCSD photos are Californian; detect_region=True must reach the
    # engine and its state come through as told.
    photos = [p for p in us_photos if p.name.startswith("ucsd_")][:10]
    if not photos:
        pytest.skip("no UCSD photos in the shared data")
    told = []
    with pelorin.Engine("us", detect_region=True) as engine:
        for photo in photos:
            result = engine.read(photo)
            for plate, raw in zip(result.plates, json.loads(result.json)["results"]):
                assert plate.region == (raw["region"] or None) and plate.region_confidence == raw["region_confidence"]
                if plate.region is not None:
                    assert 0 < plate.region_confidence <= 100
                    told.append(plate.region)
    assert told, "no state told on ten Californian photos"
    assert told.count("ca") > len(told) / 2, told


def test_results_are_typed_immutable_and_match_the_answer(sample_image: pathlib.Path) -> None:
    with pelorin.Engine("us", top_n=5, detect_region=True) as engine:
        result = engine.read(sample_image)
    answer = json.loads(result.json)
    assert (result.width, result.height) == (answer["img_width"], answer["img_height"])
    assert result.processing_time_ms == answer["processing_time_ms"]
    assert result.regions_of_interest == (pelorin.Box(0, 0, result.width, result.height),)
    assert len(result.plates) == len(answer["results"]) >= 1
    for plate, raw in zip(result.plates, answer["results"]):
        assert plate.text == raw["plate"] and plate.confidence == raw["confidence"]
        assert plate.index == raw["plate_index"] and plate.matches_template == bool(raw["matches_template"])
        assert plate.region == (raw["region"] or None) and plate.region_confidence == raw["region_confidence"]
        assert plate.corners == tuple(pelorin.Point(p["x"], p["y"]) for p in raw["coordinates"])
        xs, ys = [p["x"] for p in raw["coordinates"]], [p["y"] for p in raw["coordinates"]]
        assert plate.box == pelorin.Box(min(xs), min(ys), max(xs) - min(xs), max(ys) - min(ys))
        assert [(c.text, c.confidence, c.matches_template) for c in plate.candidates] == [
            (c["plate"], c["confidence"], bool(c["matches_template"])) for c in raw["candidates"]]
        assert 1 <= len(plate.candidates) <= 5
    plate = result.plates[0]
    # The sample is a Californian plate whose look the state network takes
    # for Missouri's: look and layout disagree, and no state beats a wrong one.
    assert plate.region in (None, "ca"), "the sample plate is Californian"
    with pytest.raises(dataclasses.FrozenInstanceError):
        plate.text = "changed"  # type: ignore[misc]
    with pytest.raises(dataclasses.FrozenInstanceError):
        result.plates = ()  # type: ignore[misc]
    assert SAMPLE_PLATE in repr(result) and SAMPLE_PLATE in repr(plate) and result.json not in repr(result)
    as_dict = result.to_dict()
    assert json.loads(json.dumps(as_dict)) == as_dict
    assert as_dict["plates"][0]["text"] == SAMPLE_PLATE and "json" not in as_dict
    assert as_dict["plates"][0]["box"] == dataclasses.asdict(plate.box)
    assert len({result, result}) == 1, "results are hashable values"


ROIS = {
    "the plate's surroundings": ((300, 420, 360, 160), 1),
    "as a Box": (pelorin.Box(300, 420, 360, 160), 1),
    "the top half, without the plate": ((0, 0, 960, 360), 0),
    "reaching past the picture (clipped)": ((300, 420, 100000, 100000), 1),
    "wholly outside the picture": ((5000, 5000, 10, 10), 0),
}


@pytest.mark.parametrize("name", ROIS)
@pytest.mark.parametrize("as_pixels", [False, True], ids=["file", "pixels"])
def test_region_of_interest(engine: pelorin.Engine, sample_image: pathlib.Path, name: str, as_pixels: bool) -> None:
    roi, plates = ROIS[name]
    source: Any = cv2.imread(str(sample_image), cv2.IMREAD_GRAYSCALE) if as_pixels else sample_image
    engine.read(sample_image)  # the array, if any, is a first frame
    result = engine.read(source, roi=roi)
    assert [p.text for p in result.plates] == [SAMPLE_PLATE] * plates
    x, y, w, h = roi.as_tuple() if isinstance(roi, pelorin.Box) else roi
    searched = pelorin.Box(x, y, min(w, result.width - x), min(h, result.height - y))
    # The engine reports the searched part, clipped to the picture; none when empty.
    expected_regions = (searched,) if searched.width > 0 and searched.height > 0 else ()
    assert result.regions_of_interest == expected_regions


@pytest.mark.parametrize("roi, error", [
    ((0, 0, 0, 10), ValueError),
    ((0, 0, 10, -1), ValueError),
    ((1, 2, 3), ValueError),
    ((0, 0, 2**31, 10), ValueError),
    ((0.5, 0, 10, 10), TypeError),
    ("0,0,1,1", ValueError),
])
def test_bad_regions_of_interest(engine: pelorin.Engine, sample_image: pathlib.Path, roi: Any,
                                 error: type[Exception]) -> None:
    with pytest.raises(error):
        engine.read(sample_image, roi=roi)


def test_a_mask_limits_where_plates_are_searched(sample_image: pathlib.Path) -> None:
    with pelorin.Engine("us") as engine:
        picture = cv2.imread(str(sample_image), cv2.IMREAD_GRAYSCALE)
        mask = np.full(picture.shape, 255, np.uint8)
        mask[400:600, 300:700] = 0  # dark over the plate
        engine.set_mask(mask[::2, ::2].copy())  # scaled to each picture
        mask[:] = 255  # the engine keeps its own copy
        assert engine.read(sample_image).plates == ()
        engine.set_mask(np.full((10, 10, 3), 255, np.uint8))
        assert [p.text for p in engine.read(sample_image).plates] == [SAMPLE_PLATE]
        with pytest.raises(TypeError):
            engine.set_mask(np.zeros((10, 10), np.float32))
        with pytest.raises(ValueError):
            engine.set_mask(np.zeros((0, 10), np.uint8))
