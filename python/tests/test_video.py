"""Videos frame by frame, and passages grouped exactly as the recognition
service groups them (its C++ tracker, service/passages.cc, is the reference)."""

from __future__ import annotations

import json
import pathlib
import random
from typing import Any, List, Tuple

import pytest

import pelorin
from pelorin import Box, Candidate, Plate, Point

cv2 = pytest.importorskip("cv2")
reference = pytest.importorskip("_pelorin_reference")

Frame = List[Tuple[str, float, Box, List[Tuple[str, float]]]]


def test_the_defaults_are_the_services() -> None:
    tracker = pelorin.PassageTracker()
    assert (tracker.gap_ms, tracker.min_confidence, tracker.min_overlap) == reference.PASSAGE_DEFAULTS


def answer_json(frame: Frame) -> str:
    results = []
    for index, (text, confidence, box, candidates) in enumerate(frame):
        corners = [(box.x, box.y), (box.x + box.width, box.y), (box.x + box.width, box.y + box.height),
                   (box.x, box.y + box.height)]
        results.append({
            "plate": text, "confidence": confidence, "matches_template": 0, "plate_index": index, "region": "",
            "region_confidence": 0, "processing_time_ms": 1.0,
            "coordinates": [{"x": x, "y": y} for x, y in corners],
            "candidates": [{"plate": t, "confidence": c, "matches_template": 0} for t, c in candidates],
        })
    return json.dumps({"version": 2, "data_type": "alpr_results", "img_width": 1000, "img_height": 1000,
                       "processing_time_ms": 1.0, "regions_of_interest": [], "results": results})


def plates(frame: Frame) -> List[Plate]:
    made = []
    for index, (text, confidence, box, candidates) in enumerate(frame):
        corners = (Point(box.x, box.y), Point(box.x + box.width, box.y),
                   Point(box.x + box.width, box.y + box.height), Point(box.x, box.y + box.height))
        made.append(Plate(text, confidence, False, index, None, 0.0, 1.0, corners, box,
                          tuple(Candidate(t, c, False) for t, c in candidates)))
    return made


def as_service(passage: pelorin.Passage) -> Tuple[Any, ...]:
    return (passage.text, passage.confidence, passage.region or "",
            tuple((r.text, r.confidence) for r in passage.candidates), passage.box.as_tuple(),
            passage.first_ms, passage.last_ms, passage.best_ms, passage.frames)


def random_frames(seed: int, count: int) -> List[Frame]:
    """Cars crossing the view, read with mistakes, sometimes unseen or unread."""
    rng = random.Random(seed)
    texts = ["ABC123", "ABC128", "XYZ789", "KLM456", "ABD123"]
    cars: List[List[Any]] = []  # [text, x, y, speed]
    frames: List[Frame] = []
    for _ in range(count):
        if rng.random() < 0.08:
            cars.append([rng.choice(texts), rng.randrange(0, 200), rng.randrange(0, 800), rng.randrange(5, 60)])
        frame: Frame = []
        for car in cars:
            car[1] += car[3]
            if rng.random() < 0.2:
                continue  # missed in this frame
            text = car[0]
            if rng.random() < 0.25:  # a misread, with the truth among the candidates or not
                text = text[:-1] + rng.choice("0123456789")
            candidates = [(text, 0.0)] + ([(car[0], 50.0)] if rng.random() < 0.5 else [])
            confidence = round(rng.uniform(60, 99), 3)
            candidates[0] = (text, confidence)
            if rng.random() < 0.03:
                text, candidates = "", []  # a plate found but not read
            box = Box(car[1] + rng.randrange(-3, 4), car[2], rng.randrange(60, 120), rng.randrange(20, 40))
            frame.append((text, confidence, box, candidates))
        cars = [car for car in cars if car[1] < 1000]
        frames.append(frame)
    return frames


@pytest.mark.parametrize("seed", range(8))
@pytest.mark.parametrize("options", [(1500, 80.0, 0.3), (200, 0.0, 0.5), (5000, 90.0, 0.0)],
                         ids=["service defaults", "short gap, keep all", "long gap, no overlap needed"])
def test_passages_match_the_services_tracker(seed: int, options: Tuple[int, float, float]) -> None:
    ours = pelorin.PassageTracker(*options)
    service = reference.ServicePassageTracker(*options)
    rng = random.Random(seed + 100)
    now_ms = 0
    got: List[Any] = []
    expected: List[Any] = []
    for index, frame in enumerate(random_frames(seed, 300)):
        now_ms += rng.choice([40, 80, 83, 400, 2000])
        ended = ours.update(plates(frame), index, now_ms)
        got.extend(as_service(p) for p in ended)
        expected.extend(service.update(answer_json(frame), now_ms))
        assert len(got) == len(expected), f"frame {index}"
    got.extend(as_service(p) for p in ours.flush())
    expected.extend(service.flush())
    assert got == expected
    assert len(got) > 5 and ours.open == 0


def test_passages_keep_their_frames() -> None:
    box = Box(100, 100, 80, 30)
    tracker = pelorin.PassageTracker(gap_ms=100, min_confidence=0)
    sequence = [[("AB123", 70.0, box, [])], [("AB123", 90.0, box, [])], [("AB128", 80.0, box, [])], [], [], []]
    ended: List[pelorin.Passage] = []
    for index, frame in enumerate(sequence):
        ended += tracker.update(plates(frame), index, 1000 + index * 60)
    assert len(ended) == 1 and tracker.open == 0
    passage = ended[0]
    assert (passage.text, passage.confidence, passage.frames) == ("AB123", 90.0, 3)
    assert (passage.first_frame, passage.best_frame, passage.last_frame) == (0, 1, 2)
    assert (passage.first_ms, passage.best_ms, passage.last_ms) == (1000, 1060, 1120)


@pytest.fixture(scope="module")
def video_engine() -> Any:
    # The sample video's plates are European.
    with pelorin.Engine("eu") as engine:
        yield engine


def test_a_video_frame_by_frame(video_engine: pelorin.Engine, sample_dir: pathlib.Path) -> None:
    path = sample_dir / "video.mp4"
    capture = cv2.VideoCapture(str(path))
    count = int(capture.get(cv2.CAP_PROP_FRAME_COUNT))
    capture.release()
    video = video_engine.read_video(path)
    service = reference.ServicePassageTracker(*reference.PASSAGE_DEFAULTS)
    indices, times, expected = [], [], []
    ended_with_frames = []
    for frame in video:
        indices.append(frame.index)
        times.append(frame.time_ms)
        assert frame.plates == frame.result.plates
        expected.extend(service.update(frame.result.json, frame.time_ms))
        ended_with_frames.extend(frame.passages)
    expected.extend(service.flush())
    assert indices == list(range(count))
    assert all(later > earlier for earlier, later in zip(times, times[1:]))
    assert [as_service(p) for p in video.passages] == expected
    assert video.passages[: len(ended_with_frames)] == ended_with_frames
    assert video.passages, "the sample video shows plates"
    for passage in video.passages:
        assert passage.first_frame <= passage.best_frame <= passage.last_frame
        assert times[passage.first_frame] == passage.first_ms and times[passage.last_frame] == passage.last_ms
        assert passage.confidence >= reference.PASSAGE_DEFAULTS[1]


def test_every_nth_frame(video_engine: pelorin.Engine, sample_dir: pathlib.Path) -> None:
    seen = [frame.index for frame in video_engine.read_video(sample_dir / "video.mp4", every=7)]
    assert seen and seen == list(range(0, seen[-1] + 1, 7))


def test_videos_that_cannot_be_read(video_engine: pelorin.Engine, tmp_path: pathlib.Path) -> None:
    with pytest.raises(FileNotFoundError):
        list(video_engine.read_video(tmp_path / "missing.mp4"))
    not_a_video = tmp_path / "notes.mp4"
    not_a_video.write_text("not a video")
    with pytest.raises(OSError, match="cannot open"):
        list(video_engine.read_video(not_a_video))
    with pytest.raises(ValueError):
        video_engine.read_video(not_a_video, every=0)


def test_a_camera_url(video_engine: pelorin.Engine, sample_dir: pathlib.Path) -> None:
    # An IP camera as many are: MJPEG over HTTP (multipart JPEG frames), from
    # a real server on 127.0.0.1; read as a camera, timed since it was opened.
    import http.server
    import threading

    capture = cv2.VideoCapture(str(sample_dir / "video.mp4"))
    jpegs = []
    while True:
        ok, frame = capture.read()
        if not ok:
            break
        jpegs.append(cv2.imencode(".jpg", frame)[1].tobytes())
    capture.release()

    class Camera(http.server.BaseHTTPRequestHandler):
        def do_GET(self) -> None:
            self.send_response(200)
            self.send_header("Content-Type", "multipart/x-mixed-replace; boundary=frame")
            self.end_headers()
            for jpeg in jpegs:
                self.wfile.write(b"--frame\r\nContent-Type: image/jpeg\r\nContent-Length: %d\r\n\r\n%s\r\n"
                                 % (len(jpeg), jpeg))

        def log_message(self, *args: Any) -> None:
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Camera)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        video = video_engine.read_video(f"http://127.0.0.1:{server.server_address[1]}/camera.mjpg", every=3)
        frames = list(video)
    finally:
        server.shutdown()
        server.server_close()
    assert [f.index for f in frames] == list(range(0, len(jpegs), 3))
    assert any(f.plates for f in frames)
    assert all(later.time_ms > earlier.time_ms for earlier, later in zip(frames, frames[1:]))
    assert frames[0].time_ms < 60000
