"""Builds the native module against an installed Pelorin SDK, found with
pkg-config (pelorin.pc); PELORIN_PREFIX=<prefix> adds that prefix's
pkg-config folders to the search. The package then loads the engine
library of that SDK by default."""

import os
import shlex
import subprocess
import sys

from pybind11.setup_helpers import Pybind11Extension, build_ext
from setuptools import setup
from setuptools.command.build_py import build_py


def pkg_config(*args: str) -> str:
    env = dict(os.environ)
    prefix = os.environ.get("PELORIN_PREFIX")
    if prefix:
        folders = [os.path.join(prefix, lib, "pkgconfig") for lib in ("lib", "lib64", "lib/x86_64-linux-gnu")]
        env["PKG_CONFIG_PATH"] = os.pathsep.join(folders + [env.get("PKG_CONFIG_PATH", "")])
    try:
        return subprocess.run(["pkg-config", *args, "pelorin"], env=env, check=True, capture_output=True,
                              text=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError) as error:
        sys.exit("pelorin: the Pelorin SDK was not found by pkg-config (install pelorin-dev, or set "
                 f"PELORIN_PREFIX to where it is installed): {error}")


cflags = shlex.split(pkg_config("--cflags"))
libs = shlex.split(pkg_config("--libs"))
engine_library = os.path.join(pkg_config("--variable=libdir"), "libopenalpr.so")


class build_py_with_location(build_py):
    """Records the SDK's engine library as the package's default."""

    def run(self) -> None:
        super().run()
        target = os.path.join(self.build_lib, "pelorin", "_location.py")
        with open(target, "w", encoding="utf-8") as out:
            out.write("# Written by setup.py: the engine library of the SDK this package was built against.\n")
            out.write(f"ENGINE_LIBRARY = {os.path.normpath(engine_library)!r}\n")


module = Pybind11Extension(
    "pelorin._pelorin",
    ["src/module.cc"],
    cxx_std=20,
    extra_compile_args=[flag for flag in cflags if not flag.startswith("-std=")],
    extra_link_args=["-Wl,--as-needed"] + libs,
)

setup(ext_modules=[module], cmdclass={"build_ext": build_ext, "build_py": build_py_with_location})
