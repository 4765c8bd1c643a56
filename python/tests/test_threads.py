"""Engines on several threads: same answers as one thread, the GIL let go,
no crash when threads share or close an engine."""

from __future__ import annotations

import pathlib
import threading
import time
from typing import Any, List

import pytest

import pelorin
from conftest import SAMPLE_PLATE, comparable


@pytest.fixture(scope="module")
def photos(request: pytest.FixtureRequest, sample_image: pathlib.Path) -> List[pathlib.Path]:
    # A dozen real photos when the shared data is there, else the sample.
    try:
        us = request.getfixturevalue("us_photos")
    except pytest.skip.Exception:
        return [sample_image] * 6
    return list(us[:: max(1, len(us) // 12)][:12])


@pytest.fixture(scope="module")
def one_thread_answers(photos: List[pathlib.Path]) -> List[Any]:
    with pelorin.Engine("us") as engine:
        return [comparable(engine.read(photo).json) for photo in photos]


def test_threads_with_their_own_engines_match_one_thread(photos: List[pathlib.Path],
                                                         one_thread_answers: List[Any]) -> None:
    answers: dict[int, List[Any]] = {}
    errors: List[BaseException] = []

    def work(worker: int) -> None:
        try:
            with pelorin.Engine("us") as engine:
                # Each thread reads the photos in another order.
                order = list(range(len(photos)))[worker:] + list(range(len(photos)))[:worker]
                got: List[Any] = [None] * len(photos)
                for i in order:
                    got[i] = comparable(engine.read(photos[i]).json)
                answers[worker] = got
        except BaseException as error:  # reported by the main thread
            errors.append(error)

    threads = [threading.Thread(target=work, args=(n,)) for n in range(3)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not errors
    for worker in range(3):
        assert answers[worker] == one_thread_answers


def test_one_engine_shared_by_threads(photos: List[pathlib.Path], one_thread_answers: List[Any]) -> None:
    # The engine serialises the calls: slower than an engine each, but sound.
    with pelorin.Engine("us") as engine:
        got: dict[tuple[int, int], Any] = {}

        def work(worker: int) -> None:
            for i, photo in enumerate(photos[:4]):
                got[(worker, i)] = comparable(engine.read(photo).json)

        threads = [threading.Thread(target=work, args=(n,)) for n in range(4)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    assert len(got) == 16
    for (worker, i), answer in got.items():
        assert answer == one_thread_answers[i], (worker, i)


def test_recognition_lets_other_python_threads_run(sample_image: pathlib.Path) -> None:
    # While a read runs, this thread keeps taking the GIL: some of its ticks
    # must fall strictly inside a read. With the GIL held throughout a read,
    # none could.
    with pelorin.Engine("us") as engine:
        spans: List[tuple[float, float]] = []
        done = threading.Event()

        def reader() -> None:
            for _ in range(5):
                start = time.perf_counter()
                engine.read(sample_image)
                spans.append((start, time.perf_counter()))
            done.set()

        ticks: List[float] = []
        thread = threading.Thread(target=reader)
        thread.start()
        while not done.is_set():
            ticks.append(time.perf_counter())
            time.sleep(0.001)
        thread.join()
    inside = sum(1 for t in ticks if any(start < t < end for start, end in spans))
    assert inside > 0


def test_closing_an_engine_that_another_thread_reads_with(sample_image: pathlib.Path) -> None:
    engine = pelorin.Engine("us")
    outcomes: List[str] = []
    started = threading.Event()

    def reader() -> None:
        started.set()
        for _ in range(20):
            try:
                outcomes.append(engine.read(sample_image).plates[0].text)
            except ValueError as error:
                outcomes.append(str(error))
                return

    thread = threading.Thread(target=reader)
    thread.start()
    started.wait()
    time.sleep(0.05)
    engine.close()
    thread.join()
    # Reads that began before the close finish; the next one is refused.
    assert outcomes[-1] == "the engine is closed"
    assert all(text == SAMPLE_PLATE for text in outcomes[:-1])


def test_read_many_keeps_the_input_order(photos: List[pathlib.Path], one_thread_answers: List[Any]) -> None:
    results = pelorin.read_many(photos, engines=2, country="us")
    assert [comparable(r.json) for r in results] == one_thread_answers


def test_pool_errors_in_place_or_raised(photos: List[pathlib.Path], one_thread_answers: List[Any],
                                       tmp_path: pathlib.Path) -> None:
    missing = tmp_path / "missing.jpg"
    sources: List[Any] = [photos[0], missing, b"not a picture", photos[1]]
    with pelorin.Pool(engines=2) as pool:
        assert pool.engines == 2
        mixed = pool.read_many(sources, return_exceptions=True)
        assert isinstance(mixed[0], pelorin.Result) and isinstance(mixed[3], pelorin.Result)
        assert isinstance(mixed[1], FileNotFoundError) and isinstance(mixed[2], pelorin.PictureError)
        with pytest.raises(FileNotFoundError):
            pool.read_many(sources)
        # A long stream is read ahead only a little and still in order.
        count = 0
        for i, result in enumerate(pool.map(photos[i % len(photos)] for i in range(30))):
            assert comparable(result.json) == one_thread_answers[i % len(photos)]
            count += 1
        assert count == 30


def test_a_pool_that_cannot_load_frees_what_it_made(tmp_path: pathlib.Path) -> None:
    with pytest.raises(pelorin.EngineError):
        pelorin.Pool(engines=2, library=tmp_path / "missing.so")
    with pytest.raises(ValueError):
        pelorin.Pool(engines=0)
