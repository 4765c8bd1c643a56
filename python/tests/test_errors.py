"""Bad input gets a clear exception, and the engine reads on afterwards."""

from __future__ import annotations

import os
import pathlib
import shutil
import struct
from typing import Any, Callable

import numpy as np
import pytest

import pelorin
from conftest import SAMPLE_PLATE


def bmp_header(width: int, height: int) -> bytes:
    # A 24-bit BMP header declaring a size, with no pixel rows after it.
    row = (width * 3 + 3) // 4 * 4
    size = min(54 + row * height, 0xFFFFFFFF)
    return (b"BM" + struct.pack("<IHHI", size, 0, 0, 54) +
            struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, 0, 2835, 2835, 0, 0))


# name: (bytes made from the sample JPEG, a word the engine's reason holds)
BAD_ENCODED: dict[str, tuple[Callable[[bytes], bytes], str]] = {
    "zero-length": (lambda jpeg: b"", "not a picture"),
    "not a picture": (lambda jpeg: b"hello, world" * 10, "not a picture"),
    "JPEG cut in half": (lambda jpeg: jpeg[: len(jpeg) // 2], "corrupt"),
    "JPEG header only": (lambda jpeg: jpeg[:200], "corrupt"),
    "JPEG with its middle zeroed": (lambda jpeg: jpeg[:600] + bytes(len(jpeg) - 1200) + jpeg[-600:], "corrupt"),
    "PNG signature only": (lambda jpeg: b"\x89PNG\r\n\x1a\n", "corrupt"),
    "BMP of 100000 x 100000 pixels, no rows": (lambda jpeg: bmp_header(100000, 100000), "too large"),
    "BMP of 100 x 100 pixels, no rows": (lambda jpeg: bmp_header(100, 100), "corrupt"),
}


@pytest.mark.parametrize("name", BAD_ENCODED)
def test_undecodable_and_oversized_pictures(engine: pelorin.Engine, sample_bytes: bytes,
                                            sample_image: pathlib.Path, tmp_path: pathlib.Path, name: str) -> None:
    make, reason = BAD_ENCODED[name]
    data = make(sample_bytes)
    with pytest.raises(pelorin.PictureError, match=reason) as raised:
        engine.read(data)
    assert isinstance(raised.value, ValueError)
    assert raised.value.answer is not None and str(raised.value) in raised.value.answer
    # The same from a file.
    path = tmp_path / "bad.jpg"
    path.write_bytes(data)
    with pytest.raises(pelorin.PictureError, match=reason):
        engine.read(path)
    assert engine.read(sample_image).plates[0].text == SAMPLE_PLATE


def test_files_that_cannot_be_read(engine: pelorin.Engine, tmp_path: pathlib.Path) -> None:
    with pytest.raises(FileNotFoundError) as missing:
        engine.read(tmp_path / "missing.jpg")
    assert missing.value.filename == str(tmp_path / "missing.jpg")
    with pytest.raises(IsADirectoryError):
        engine.read(tmp_path)
    # Neither a FIFO without a writer nor an endless device may hang or fill memory.
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    with pytest.raises(pelorin.PictureError, match="not a regular file"):
        engine.read(fifo)
    with pytest.raises(pelorin.PictureError, match="not a regular file"):
        engine.read("/dev/zero")
    unreadable = tmp_path / "unreadable.jpg"
    unreadable.write_bytes(b"x")
    unreadable.chmod(0)
    if os.geteuid() != 0:
        with pytest.raises(PermissionError):
            engine.read(unreadable)


def test_a_file_over_the_size_cap(engine: pelorin.Engine, tmp_path: pathlib.Path) -> None:
    big = tmp_path / "big.jpg"
    with open(big, "wb") as out:  # sparse: no disk is used
        out.truncate((512 << 20) + 1)
    with pytest.raises(pelorin.PictureError, match="larger than 512 MiB"):
        engine.read(big)


# name: (the array, the exception, what its message says)
BAD_ARRAYS: dict[str, tuple[Callable[[], Any], type[Exception], str]] = {
    "uint16": (lambda: np.zeros((64, 64, 3), np.uint16), TypeError, "uint8"),
    "float32": (lambda: np.zeros((64, 64), np.float32), TypeError, "uint8"),
    "int8": (lambda: np.zeros((64, 64), np.int8), TypeError, "uint8"),
    "bool": (lambda: np.zeros((64, 64), bool), TypeError, "uint8"),
    "2 channels": (lambda: np.zeros((64, 64, 2), np.uint8), ValueError, "channels"),
    "5 channels": (lambda: np.zeros((64, 64, 5), np.uint8), ValueError, "channels"),
    "4-dimensional": (lambda: np.zeros((2, 64, 64, 3), np.uint8), ValueError, "4-dimensional"),
    "no rows": (lambda: np.zeros((0, 64, 3), np.uint8), pelorin.PictureError, "invalid pixel buffer"),
    "no columns, not packed": (lambda: np.zeros((64, 0, 3), np.uint8)[::2], pelorin.PictureError,
                               "invalid pixel buffer"),
    "72 megapixels, packed": (lambda: np.zeros((9000, 8000), np.uint8), pelorin.PictureError, "too large"),
    "1.6 gigapixels, broadcast (never copied)": (lambda: np.broadcast_to(np.uint8(0), (40000, 40000, 3)),
                                                 ValueError, "too large"),
    "rows wider than 2 GiB": (lambda: np.broadcast_to(np.uint8(0), (1, 2**30, 3)), ValueError, "too large"),
    "not a buffer": (lambda: {"pixels": 1}, TypeError, "NumPy array"),
    "a number": (lambda: 42, TypeError, "NumPy array"),
}


@pytest.mark.parametrize("name", BAD_ARRAYS)
def test_bad_arrays(engine: pelorin.Engine, sample_image: pathlib.Path, name: str) -> None:
    make, error, words = BAD_ARRAYS[name]
    with pytest.raises(error, match=words):
        engine.read(make())
    assert engine.read(sample_image).plates[0].text == SAMPLE_PLATE


def test_a_non_contiguous_memoryview_of_bytes_is_refused(engine: pelorin.Engine, sample_bytes: bytes) -> None:
    with pytest.raises((ValueError, BufferError)):
        engine.read(memoryview(sample_bytes)[::2])


def _engine_tree(tmp_path: pathlib.Path, sample_dir: pathlib.Path) -> pathlib.Path:
    """A copy of the build's configuration and data, to take parts away from."""
    tree = tmp_path / "data"
    tree.mkdir()
    shutil.copyfile(sample_dir / "openalpr.conf", tree / "openalpr.conf")
    shutil.copytree(sample_dir / "runtime_data", tree / "runtime_data")
    return tree


def test_engines_that_do_not_load_say_what_is_missing(tmp_path: pathlib.Path, sample_dir: pathlib.Path) -> None:
    tree = _engine_tree(tmp_path, sample_dir)
    config, runtime = tree / "openalpr.conf", tree / "runtime_data"
    assert pelorin.Engine("us", config=config, runtime=runtime).read(sample_dir / "image.jpg").plates

    with pytest.raises(pelorin.EngineError, match="no-such-engine.so") as no_library:
        pelorin.Engine("us", library=tmp_path / "no-such-engine.so")
    assert isinstance(no_library.value, RuntimeError)
    not_a_library = tmp_path / "libopenalpr.so"
    not_a_library.write_text("not a library")
    with pytest.raises(pelorin.EngineError, match=str(not_a_library)):
        pelorin.Engine("us", library=not_a_library)

    with pytest.raises(pelorin.EngineError, match="configuration file .*missing.conf"):
        pelorin.Engine("us", config=tree / "missing.conf", runtime=runtime)
    with pytest.raises(pelorin.EngineError, match="runtime data folder .*no_data"):
        pelorin.Engine("us", config=config, runtime=tree / "no_data")
    with pytest.raises(pelorin.EngineError, match="'xx'"):
        pelorin.Engine("xx", config=config, runtime=runtime)


def test_the_installed_data_is_named_when_missing(tmp_path: pathlib.Path, sample_dir: pathlib.Path) -> None:
    # An engine library alone in a tree without share/pelorin beside it.
    lib = tmp_path / "lib"
    lib.mkdir()
    engine_file = pelorin.Engine("us").library
    shutil.copyfile(engine_file, lib / "libopenalpr.so")
    with pytest.raises(pelorin.EngineError, match=r"share/pelorin/openalpr.conf \(the installed one\)"):
        pelorin.Engine("us", library=lib / "libopenalpr.so")


def test_unknown_country_later_and_closed_engines(sample_image: pathlib.Path) -> None:
    engine = pelorin.Engine("us")
    with pytest.raises(pelorin.EngineError, match="'xx'"):
        engine.set_country("xx")
    with pytest.raises(pelorin.EngineError, match="not loaded"):
        engine.read(sample_image)
    engine.set_country("us")
    assert engine.read(sample_image).plates[0].text == SAMPLE_PLATE
    engine.close()
    engine.close()
    assert engine.closed and "closed" in repr(engine)
    with pytest.raises(ValueError, match="closed"):
        engine.read(sample_image)
    with pytest.raises(ValueError, match="closed"):
        engine.set_top_n(3)


def test_option_values(engine: pelorin.Engine, sample_image: pathlib.Path) -> None:
    for bad in (0, -5, 2**40):
        with pytest.raises(ValueError):
            engine.set_top_n(bad)
    with pytest.raises(TypeError):
        engine.set_top_n(2.5)  # type: ignore[arg-type]
    engine.set_top_n(3)
    assert 1 <= len(engine.read(sample_image).plates[0].candidates) <= 3
    engine.set_top_n(10)
