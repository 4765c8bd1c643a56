"""The package as its users meet it: help on every public name, types that
mypy --strict checks, and the example script."""

from __future__ import annotations

import csv
import inspect
import os
import pathlib
import shutil
import subprocess
import sys
import textwrap

import pytest

import pelorin
from conftest import SAMPLE_PLATE

EXAMPLE = pathlib.Path(__file__).resolve().parent.parent / "examples" / "plates_to_csv.py"


def test_every_public_name_has_help() -> None:
    missing = []
    for name in pelorin.__all__:
        value = getattr(pelorin, name)
        if not inspect.getdoc(value):
            missing.append(name)
        if inspect.isclass(value):
            for member, attribute in vars(value).items():
                if member.startswith("_") or not callable(attribute) and not isinstance(attribute, property):
                    continue
                if not inspect.getdoc(attribute):
                    missing.append(f"{name}.{member}")
    assert not missing


def run_mypy(script: pathlib.Path) -> subprocess.CompletedProcess[str]:
    if shutil.which("mypy") is None:
        pytest.skip("mypy is not installed")
    env = dict(os.environ)
    # mypy finds the package as the interpreter does.
    env["MYPYPATH"] = os.pathsep.join(p for p in sys.path if p and os.path.isdir(os.path.join(p, "pelorin")))
    return subprocess.run(["mypy", "--strict", "--no-incremental", "--cache-dir", os.devnull, str(script)],
                          capture_output=True, text=True, env=env, check=False)


def test_mypy_strict_accepts_the_example_and_typed_use(tmp_path: pathlib.Path) -> None:
    check = run_mypy(EXAMPLE)
    assert check.returncode == 0, check.stdout + check.stderr
    use = tmp_path / "use.py"
    use.write_text(textwrap.dedent("""
        import pathlib
        from typing import List, Optional, Union
        import pelorin

        def texts(folder: pathlib.Path) -> List[str]:
            with pelorin.Engine("us", top_n=5, detect_region=True) as engine:
                result: pelorin.Result = engine.read(folder / "car.jpg", roi=(0, 0, 100, 100))
                region: Optional[str] = result.plates[0].region
                box: pelorin.Box = result.plates[0].box
                confidence: float = result.plates[0].candidates[0].confidence
                for frame in engine.read_video(folder / "gate.mp4", every=2):
                    index: int = frame.index
                    passages: tuple[pelorin.Passage, ...] = frame.passages
            many: List[pelorin.Result] = pelorin.read_many([folder / "a.jpg"], engines=2)
            mixed: List[Union[pelorin.Result, Exception]] = pelorin.read_many([b""], return_exceptions=True)
            return [plate.text for r in many for plate in r.plates]
    """))
    check = run_mypy(use)
    assert check.returncode == 0, check.stdout + check.stderr


def test_mypy_strict_sees_the_types(tmp_path: pathlib.Path) -> None:
    # The types are real: misuse is caught, not waved through as Any.
    wrong = tmp_path / "wrong.py"
    wrong.write_text(textwrap.dedent("""
        import pelorin
        engine = pelorin.Engine("us")
        count: int = engine.read("car.jpg").plates[0].text
        engine.read("car.jpg", roi="everything")
        pelorin.Engine("us", top_n="ten")
    """))
    check = run_mypy(wrong)
    assert check.returncode == 1
    assert check.stdout.count("error:") == 3, check.stdout


def test_the_example_writes_csv(sample_image: pathlib.Path, tmp_path: pathlib.Path) -> None:
    photos = tmp_path / "photos"
    (photos / "gate").mkdir(parents=True)
    shutil.copyfile(sample_image, photos / "gate" / "car.jpg")
    (photos / "broken.jpg").write_bytes(b"\xff\xd8 not really")
    (photos / "notes.txt").write_text("not a picture, skipped")
    out = tmp_path / "plates.csv"
    run = subprocess.run([sys.executable, str(EXAMPLE), str(photos), str(out), "--engines", "2"],
                         capture_output=True, text=True, check=False)
    assert run.returncode == 1
    assert "broken.jpg" in run.stderr and "notes.txt" not in run.stderr
    rows = list(csv.DictReader(out.open()))
    assert [(r["file"], r["plate"]) for r in rows] == [(os.path.join("gate", "car.jpg"), SAMPLE_PLATE)]
    assert float(rows[0]["confidence"]) > 90 and int(rows[0]["width"]) > 0
