"""Shared fixtures. CTest sets the environment (python/tests/CMakeLists.txt):
PYTHONPATH to the build tree's package, PELORIN_SAMPLE_DIR, PELORIN_READ,
PELORIN_SHARED_DATA, PELORIN_BUILD_DIR."""

from __future__ import annotations

import json
import os
import pathlib
from typing import Any, Dict, Iterator

import pytest

import pelorin

SAMPLE_PLATE = "7ABC123"


def environment_path(name: str) -> pathlib.Path:
    value = os.environ.get(name)
    if not value:
        pytest.skip(f"{name} is not set (run through ctest)")
    return pathlib.Path(value)


@pytest.fixture(scope="session")
def sample_dir() -> pathlib.Path:
    return environment_path("PELORIN_SAMPLE_DIR")


@pytest.fixture(scope="session")
def sample_image(sample_dir: pathlib.Path) -> pathlib.Path:
    return sample_dir / "image.jpg"


@pytest.fixture(scope="session")
def sample_bytes(sample_image: pathlib.Path) -> bytes:
    return sample_image.read_bytes()


@pytest.fixture(scope="session")
def us_photos() -> list[pathlib.Path]:
    folder = environment_path("PELORIN_SHARED_DATA") / "us"
    photos = sorted(folder.glob("*.jpg"))
    if not photos:
        pytest.skip(f"no photos in {folder}")
    return photos


@pytest.fixture(scope="module")
def engine() -> Iterator[pelorin.Engine]:
    with pelorin.Engine("us", top_n=10) as shared:
        yield shared


def comparable(answer: str) -> Dict[str, Any]:
    """The engine's answer without its timing fields."""
    data: Dict[str, Any] = json.loads(answer)
    for key in ("epoch_time", "processing_time_ms", "file", "frame"):
        data.pop(key, None)
    for plate in data.get("results", []):
        plate.pop("processing_time_ms", None)
    return data
