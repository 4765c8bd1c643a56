"""Many pictures over several engines at once."""

from __future__ import annotations

import collections
import os
import queue
from concurrent.futures import Future, ThreadPoolExecutor
from typing import Any, Deque, Iterable, Iterator, List, Literal, Optional, Union, overload

from ._engine import Engine, Roi, Source
from ._results import Result


class Pool:
    """Several engines, one per worker thread, reading pictures in parallel.

    >>> with pelorin.Pool(engines=2, country="eu") as pool:
    ...     for result in pool.map(paths):
    ...         print(len(result.plates))

    `engines` is the number of engines and threads (default: one per CPU);
    the other arguments are Engine's, given to every engine. Each engine
    loads its own models, so each costs its own memory.
    """

    def __init__(self, engines: Optional[int] = None, country: str = "us", **options: Any) -> None:
        count = engines if engines is not None else (os.cpu_count() or 1)
        if count < 1:
            raise ValueError("a pool needs at least one engine")
        self._engines: List[Engine] = []
        try:
            for _ in range(count):
                self._engines.append(Engine(country, **options))
        except BaseException:
            for engine in self._engines:
                engine.close()
            raise
        self._idle: "queue.SimpleQueue[Engine]" = queue.SimpleQueue()
        for engine in self._engines:
            self._idle.put(engine)
        self._executor = ThreadPoolExecutor(max_workers=count, thread_name_prefix="pelorin")

    @property
    def engines(self) -> int:
        """How many engines (and threads) the pool has."""
        return len(self._engines)

    def _read(self, source: Source, roi: Optional[Roi]) -> Result:
        # As many threads as engines: an idle one is always there.
        engine = self._idle.get()
        try:
            return engine.read(source, roi=roi)
        finally:
            self._idle.put(engine)

    @overload
    def map(
        self, sources: Iterable[Source], *, roi: Optional[Roi] = ..., return_exceptions: Literal[False] = ...
    ) -> Iterator[Result]: ...

    @overload
    def map(
        self, sources: Iterable[Source], *, roi: Optional[Roi] = ..., return_exceptions: bool
    ) -> Iterator[Union[Result, Exception]]: ...

    def map(
        self, sources: Iterable[Source], *, roi: Optional[Roi] = None, return_exceptions: bool = False
    ) -> Iterator[Union[Result, Exception]]:
        """The results of `sources` (anything Engine.read takes), in their order.

        Reads ahead a few pictures per engine, not the whole iterable. A
        picture that fails raises its exception when its turn comes; with
        return_exceptions=True the exception takes the result's place instead
        and the others go on.
        """
        window = len(self._engines) * 4
        pending: Deque["Future[Result]"] = collections.deque()
        source_iter = iter(sources)

        def submit_next() -> None:
            for source in source_iter:
                pending.append(self._executor.submit(self._read, source, roi))
                return

        try:
            for _ in range(window):
                submit_next()
            while pending:
                future = pending.popleft()
                submit_next()
                try:
                    result: Union[Result, Exception] = future.result()
                except Exception as error:
                    if not return_exceptions:
                        raise
                    result = error
                yield result
        finally:
            for future in pending:
                future.cancel()

    @overload
    def read_many(
        self, sources: Iterable[Source], *, roi: Optional[Roi] = ..., return_exceptions: Literal[False] = ...
    ) -> List[Result]: ...

    @overload
    def read_many(
        self, sources: Iterable[Source], *, roi: Optional[Roi] = ..., return_exceptions: bool
    ) -> List[Union[Result, Exception]]: ...

    def read_many(
        self, sources: Iterable[Source], *, roi: Optional[Roi] = None, return_exceptions: bool = False
    ) -> Union[List[Result], List[Union[Result, Exception]]]:
        """The results of all `sources`, as a list in their order (see map)."""
        return list(self.map(sources, roi=roi, return_exceptions=return_exceptions))

    def close(self) -> None:
        """Waits for running reads, then frees the engines."""
        self._executor.shutdown(wait=True, cancel_futures=True)
        for engine in self._engines:
            engine.close()

    def __enter__(self) -> "Pool":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def __repr__(self) -> str:
        return f"<pelorin.Pool engines={len(self._engines)}>"


@overload
def read_many(
    sources: Iterable[Source],
    *,
    engines: Optional[int] = ...,
    country: str = ...,
    roi: Optional[Roi] = ...,
    return_exceptions: Literal[False] = ...,
    **options: Any,
) -> List[Result]: ...


@overload
def read_many(
    sources: Iterable[Source],
    *,
    engines: Optional[int] = ...,
    country: str = ...,
    roi: Optional[Roi] = ...,
    return_exceptions: bool,
    **options: Any,
) -> List[Union[Result, Exception]]: ...


def read_many(
    sources: Iterable[Source],
    *,
    engines: Optional[int] = None,
    country: str = "us",
    roi: Optional[Roi] = None,
    return_exceptions: bool = False,
    **options: Any,
) -> Union[List[Result], List[Union[Result, Exception]]]:
    """Reads many pictures over `engines` engines at once; results in input order.

    A shortcut for `with Pool(engines, country, **options) as pool:
    pool.read_many(sources, ...)`; `options` are Engine's keyword arguments.
    """
    with Pool(engines, country, **options) as pool:
        return pool.read_many(sources, roi=roi, return_exceptions=return_exceptions)
