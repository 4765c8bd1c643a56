"""The package answers exactly as the C++ programs do: pelorin-read on the
shared photos, and the C++ client on video frames (timing fields aside)."""

from __future__ import annotations

import json
import os
import pathlib
import subprocess
from typing import Any, Dict, List

import pytest

import pelorin
from conftest import comparable, environment_path

cv2 = pytest.importorskip("cv2")
reference = pytest.importorskip("_pelorin_reference")


def test_photos_match_pelorin_read(us_photos: List[pathlib.Path]) -> None:
    pelorin_read = environment_path("PELORIN_READ")
    folder = us_photos[0].parent
    run = subprocess.run([str(pelorin_read), "--json", "--country", "us", "--topn", "10", "-j", "2", str(folder)],
                         capture_output=True, text=True, check=False, timeout=3600)
    assert run.returncode == 0, run.stderr
    expected: Dict[str, Any] = {}
    for line in run.stdout.splitlines():
        answer = json.loads(line)
        expected[os.path.basename(answer["file"])] = comparable(line)
    photos = sorted(folder.iterdir())
    pictures = [p for p in photos if p.name in expected]
    assert len(pictures) == len(expected) >= len(us_photos)
    results = pelorin.read_many(pictures, engines=2, country="us", top_n=10)
    mismatches = [p.name for p, r in zip(pictures, results) if comparable(r.json) != expected[p.name]]
    assert not mismatches, f"{len(mismatches)} of {len(pictures)} differ, e.g. {mismatches[:5]}"
    assert sum(len(r.plates) for r in results) > len(results) // 2, "the photos hold plates"


@pytest.fixture(scope="module")
def video_file(sample_dir: pathlib.Path) -> pathlib.Path:
    shared = os.environ.get("PELORIN_SHARED_DATA")
    if shared and (pathlib.Path(shared) / "video" / "video.mp4").is_file():
        return pathlib.Path(shared) / "video" / "video.mp4"
    return sample_dir / "video.mp4"


def frames(path: pathlib.Path, count: int) -> List[Any]:
    capture = cv2.VideoCapture(str(path))
    got = []
    while len(got) < count:
        ok, frame = capture.read()
        if not ok:
            break
        got.append(frame)
    capture.release()
    assert got, f"no frames in {path}"
    return got


@pytest.mark.parametrize("gap_ms", [0, 60000], ids=["frames alone", "frames as one video"])
def test_video_frames_match_the_cxx_client(video_file: pathlib.Path, sample_dir: pathlib.Path,
                                           tmp_path: pathlib.Path, gap_ms: int) -> None:
    # The engine blends a frame with the one before when it follows within
    # video_frame_gap_ms; fixing the gap takes timing out of the comparison.
    conf = (sample_dir / "openalpr.conf").read_text()
    assert "video_frame_gap_ms = 250" in conf
    config = tmp_path / "openalpr.conf"
    config.write_text(conf.replace("video_frame_gap_ms = 250", f"video_frame_gap_ms = {gap_ms}"))
    country = "eu" if video_file.parent.name == "video" else "us"
    engine = pelorin.Engine(country, top_n=10, config=config, runtime=sample_dir / "runtime_data")
    client = reference.CxxClient(engine.library, country, str(config), 10, False)
    read_plates = 0
    for index, frame in enumerate(frames(video_file, 48)):
        result = engine.read(frame)
        _, plates, cxx_answer = client.read_pixels(frame)
        assert comparable(result.json) == comparable(cxx_answer), f"frame {index}"
        read_plates += plates
    assert read_plates > 0
