"""Builds the compiled half of the kestrovan package with the project's CMake (target
kestrovan_python, no desktop program, tests or benchmarks) and puts it into the package."""
import os
import pathlib
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = pathlib.Path(self.build_temp).resolve() / "cmake"
        build.mkdir(parents=True, exist_ok=True)
        jobs = os.environ.get("KESTROVAN_BUILD_JOBS", str(os.cpu_count() or 1))
        configure = ["cmake", "-S", str(ROOT), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                     "-DKESTROVAN_PYTHON=ON", "-DKESTROVAN_UI=OFF", "-DKESTROVAN_BENCH=OFF",
                     f"-DPython3_EXECUTABLE={sys.executable}"]
        if subprocess.run(["ninja", "--version"], capture_output=True).returncode == 0:
            configure += ["-G", "Ninja"]
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "kestrovan_python",
                        "-j", jobs], check=True)
        built = build / "python" / "kestrovan" / pathlib.Path(self.get_ext_filename(ext.name)).name
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        self.copy_file(str(built), str(target))


# setuptools' own folders go beside the CMake build folders, not into the source tree.
SETUPTOOLS_DIR = ROOT / "build-python"
SETUPTOOLS_DIR.mkdir(exist_ok=True)
setup(ext_modules=[Extension("kestrovan._core", sources=[])], cmdclass={"build_ext": CMakeBuild},
      options={"build": {"build_base": str(SETUPTOOLS_DIR)},
               "egg_info": {"egg_base": str(SETUPTOOLS_DIR)}})
