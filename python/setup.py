"""The veldrix module: a C extension linking the static library libveldrix.a.

Where the library comes from:
  VELDRIX_BUILD_DIR  a CMake build folder of the veldrix sources (python/..)
                     holding libveldrix.a; otherwise the library is built here,
                     with CMake, in the extension's temporary build folder
                     (with Ninja when it is installed and CMAKE_GENERATOR
                     names none: the project's own build needs no make).
The headers are the sources' include/ and the build folder's (the version
header veldrix_version.h is made there).
"""
import os
import re
import shutil
import subprocess

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCES = os.path.dirname(HERE)


def version():
    with open(os.path.join(SOURCES, "CMakeLists.txt"), encoding="utf-8") as project:
        return re.search(r"project\(veldrix VERSION ([0-9.]+)", project.read()).group(1)


class BuildWithLibrary(build_ext):
    """Finds or builds libveldrix.a before compiling the module."""

    def build_folder(self):
        given = os.environ.get("VELDRIX_BUILD_DIR")
        if given:
            if not os.path.exists(os.path.join(given, "libveldrix.a")):
                raise SystemExit(f"VELDRIX_BUILD_DIR={given} holds no libveldrix.a")
            return given
        folder = os.path.join(os.path.abspath(self.build_temp), "libveldrix")
        generator = []
        if not os.environ.get("CMAKE_GENERATOR") and shutil.which("ninja"):
            generator = ["-G", "Ninja"]
        subprocess.run(["cmake", "-S", SOURCES, "-B", folder, "-DCMAKE_BUILD_TYPE=Release",
                        "-DBUILD_TESTING=OFF", *generator], check=True)
        subprocess.run(["cmake", "--build", folder, "--parallel", "--target", "libveldrix_static"],
                       check=True)
        return folder

    def build_extensions(self):
        folder = self.build_folder()
        for extension in self.extensions:
            extension.extra_objects.append(os.path.join(folder, "libveldrix.a"))
            extension.include_dirs.append(os.path.join(folder, "include"))
        super().build_extensions()


setup(
    version=version(),
    ext_modules=[
        Extension(
            "veldrix._veldrix",
            sources=[os.path.relpath(os.path.join(HERE, "src", "veldrix", "_veldrix.c"), HERE)],
            include_dirs=[os.path.join(SOURCES, "include")],
            # The library is C++ inside; its picture libraries are loaded
            # when first needed.
            libraries=["stdc++", "dl", "pthread"],
            extra_compile_args=["-Wall", "-Wextra"],
        )
    ],
    cmdclass={"build_ext": BuildWithLibrary},
)
