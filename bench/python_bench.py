#!/usr/bin/env python3
"""Python's cost over the C++ client, side by side in one run.

    python3 bench/python_bench.py --build build
    python3 bench/python_bench.py --build build --photos ../shared/data/us --video ../shared/data/video/video.mp4

Photos: each is read by pelorin.Engine.read(path) and by the C++ client (a
C++ loop over the same engine client: read the file, recognise, read the
answer into plates, timed inside C++), in turns whose order alternates, on
the same engine instance: two instances differ in speed by more than
Python's share. Video: the first --frames frames, decoded beforehand, are
read as NumPy arrays by both the same way (each frame twice, so the engine
blends it with itself or the one before: answers may differ there).

Prints, per set, the median time per item of each, the median of the
per-item differences (Python's overhead) and that as a share of the C++
client's median; and the Python-side work alone (turning answers into
result objects), timed apart. Also checks that both gave the same answers.
"""

from __future__ import annotations

import argparse
import json
import os
import pathlib
import statistics
import sys
import time
from typing import Any, Callable, Dict, List, Tuple


def comparable(answer: str) -> Dict[str, Any]:
    data: Dict[str, Any] = json.loads(answer)
    for key in ("epoch_time", "processing_time_ms"):
        data.pop(key, None)
    for plate in data.get("results", []):
        plate.pop("processing_time_ms", None)
    return data


def side_by_side(items: List[Any], python_read: Callable[[Any], Any],
                 cxx_read: Callable[[Any], Tuple[int, int, str]]) -> Tuple[List[float], List[float], int]:
    """Per item (Python ms, C++ ms); and how many answers differed."""
    py_ms: List[float] = []
    cxx_ms: List[float] = []
    differ = 0
    for i, item in enumerate(items):
        def run_python() -> str:
            start = time.perf_counter_ns()
            result = python_read(item)
            py_ms.append((time.perf_counter_ns() - start) / 1e6)
            return str(result.json)

        def run_cxx() -> str:
            elapsed_ns, _, answer = cxx_read(item)
            cxx_ms.append(elapsed_ns / 1e6)
            return answer

        if i % 2 == 0:
            py_answer, cxx_answer = run_python(), run_cxx()
        else:
            cxx_answer, py_answer = run_cxx(), run_python()
        differ += comparable(py_answer) != comparable(cxx_answer)
    return py_ms, cxx_ms, differ


def report(name: str, count: int, py_ms: List[float], cxx_ms: List[float], differ: int, convert_ms: float) -> None:
    py, cxx = statistics.median(py_ms), statistics.median(cxx_ms)
    overhead = statistics.median(p - c for p, c in zip(py_ms, cxx_ms))
    print(f"{name}: {count} items, answers differing: {differ}")
    print(f"  median per item: Python {py:.2f} ms, C++ client {cxx:.2f} ms")
    print(f"  Python overhead (median of per-item differences): {overhead:+.3f} ms = {100 * overhead / cxx:+.2f}%")
    print(f"  ratio of medians Python / C++: {py / cxx:.4f}")
    print(f"  Python-side result building alone: {convert_ms * 1000:.1f} us per item "
          f"= {100 * convert_ms / cxx:.3f}% of the C++ client's median")


def conversion_ms(engine: Any, sources: List[Any]) -> float:
    """Mean time of turning the native answers into result objects."""
    from pelorin import _results

    natives = [engine._native.read_file(s, os.fsencode(s), None) if isinstance(s, (str, os.PathLike))
               else engine._native.read_buffer(s, None) for s in sources]
    rounds = 20
    start = time.perf_counter_ns()
    for _ in range(rounds):
        for native in natives:
            _results._result(native)
    return (time.perf_counter_ns() - start) / 1e6 / rounds / len(natives)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", type=pathlib.Path, default=pathlib.Path("build"))
    data = pathlib.Path(__file__).resolve().parent.parent.parent / "shared" / "data"
    parser.add_argument("--photos", type=pathlib.Path, default=data / "us")
    parser.add_argument("--country", default="us")
    parser.add_argument("--video", type=pathlib.Path, default=data / "video" / "video.mp4")
    parser.add_argument("--video-country", default="eu")
    parser.add_argument("--frames", type=int, default=240)
    parser.add_argument("--rounds", type=int, default=1, help="read the photos this many times (less noise)")
    args = parser.parse_args()

    sys.path[:0] = [str(args.build / "python")]
    import pelorin
    import _pelorin_reference as reference

    photos = sorted(str(p) for p in args.photos.glob("*.jpg"))
    if photos:
        engine = pelorin.Engine(args.country, top_n=10)
        client = reference.CxxClient(engine.library, engine._native._instance_handle)
        for photo in photos[:3]:  # warm both up
            engine.read(photo)
            client.read_file(photo)
        py_ms, cxx_ms, differ = side_by_side(photos * args.rounds, engine.read, client.read_file)
        report(f"photos {args.photos}", len(photos) * args.rounds, py_ms, cxx_ms, differ, conversion_ms(engine, photos[:40]))
        engine.close()
    else:
        print(f"no photos in {args.photos}: skipped")

    if args.video.is_file():
        import cv2

        capture = cv2.VideoCapture(str(args.video))
        frames = []
        while len(frames) < args.frames:
            ok, frame = capture.read()
            if not ok:
                break
            frames.append(frame)
        capture.release()
        engine = pelorin.Engine(args.video_country, top_n=10)
        client = reference.CxxClient(engine.library, engine._native._instance_handle)
        py_ms, cxx_ms, differ = side_by_side(frames, engine.read, client.read_pixels)
        report(f"video frames {args.video} (NumPy arrays)", len(frames), py_ms, cxx_ms, differ,
               conversion_ms(engine, frames[:40]))
    else:
        print(f"no video at {args.video}: skipped")
    return 0


if __name__ == "__main__":
    sys.exit(main())
