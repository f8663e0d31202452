"""Builds the Python package payfile: its Python files from python/payfile and
the extension payfile._core made by the project's own CMake, for the Python
that runs this (``pip install .``, ``pip wheel .``).

The CMake build is the project's with only the module: no tests, tool or
install rules. CMAKE_BUILD_PARALLEL_LEVEL sets its jobs (default: the
processors, at most 8); CMAKE_ARGS adds options (``-DPAYFILE_SIMD=OFF``).
"""

import os
import re
import shlex
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))


def version():
    """The project's version, as CMakeLists.txt's project() names it."""
    with open(os.path.join(HERE, "CMakeLists.txt"), encoding="utf-8") as f:
        found = re.search(r"^project\(payfile VERSION ([0-9.]+)", f.read(), re.M)
    if not found:
        sys.exit("payfile: CMakeLists.txt names no project version")
    return found.group(1)


def missing():
    """What this Python lacks to build the module: the packages' names, with Debian's."""
    lacks = []
    for module, debian in (("numpy", "python3-numpy"), ("pybind11", "python3-pybind11"),
                           ("wheel", "python3-wheel")):
        try:
            __import__(module)
        except ImportError:
            lacks.append("%s (Debian: %s)" % (module, debian))
    return lacks


class CMakeExtension(Extension):
    """The extension that the project's CMake target `target` makes."""

    def __init__(self, name, target):
        super().__init__(name, sources=[])
        self.target = target


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        import pybind11

        build = os.path.abspath(os.path.join(self.build_temp, "cmake"))
        os.makedirs(build, exist_ok=True)
        configure = [
            "cmake", "-S", HERE, "-B", build,
            "-DCMAKE_BUILD_TYPE=" + ("Debug" if self.debug else "Release"),
            "-DPython3_EXECUTABLE=" + sys.executable,
            "-DPython_EXECUTABLE=" + sys.executable,
            "-Dpybind11_DIR=" + pybind11.get_cmake_dir(),
            "-DPAYFILE_BUILD_PYTHON=ON", "-DPAYFILE_PYTHON_REQUIRED=ON",
            "-DPAYFILE_BUILD_TESTS=OFF", "-DPAYFILE_BUILD_TOOLS=OFF", "-DPAYFILE_INSTALL=OFF",
        ] + shlex.split(os.environ.get("CMAKE_ARGS", ""))
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(
            self.parallel or min(os.cpu_count() or 1, 8))
        try:
            subprocess.run(configure, check=True)
            subprocess.run(["cmake", "--build", build, "--target", ext.target, "-j", jobs],
                           check=True)
        except FileNotFoundError:
            sys.exit("payfile: no cmake on the PATH, which building the module needs (3.21 or later)")
        except subprocess.CalledProcessError as e:
            sys.exit("payfile: the CMake build failed (%s)" % e)
        built = os.path.join(build, "python", "payfile", os.path.basename(self.get_ext_filename(ext.name)))
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(built, target)


# Told before setuptools' own words (a build without wheel is "invalid command
# 'bdist_wheel'"); a source archive needs none of them.
if not {"sdist", "egg_info", "clean", "--help", "--version"} & set(sys.argv[1:]):
    lacks = missing()
    if lacks:
        sys.exit("payfile: building the module needs %s, which %s lacks: install it, "
                 "or run pip with a Python that has it (a venv made with "
                 "--system-site-packages from one)" % (", ".join(lacks), sys.executable))

setup(
    version=version(),
    package_dir={"": "python"},
    packages=["payfile"],
    package_data={"payfile": ["*.pyi", "py.typed"]},
    ext_modules=[CMakeExtension("payfile._core", "payfile_python")],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
)
