"""Pictures (BMP, PNM, PNG, JPEG, WebP, TIFF) to PIX text, CSV text, a
grayscale BMP copy, or gray levels in memory.

    >>> import veldrix
    >>> picture = veldrix.open("photo.jpg")
    >>> picture.format, picture.width, picture.height
    ('JPEG', 4000, 3000)
    >>> levels = picture.gray()          # numpy array (height, width) of uint8
    >>> veldrix.convert("photo.jpg", csv=True).pix
    'photo.pix'

A source is a path (str or os.PathLike) or bytes-like. Every failure is a
veldrix.Error (RefusedError, TruncatedError, DamagedError for the source's),
or MemoryError for "Not enough memory."; Ctrl-C (KeyboardInterrupt) stops a
conversion and leaves no file behind. The library works with the GIL
released, so threads convert side by side.
"""
import os
import tempfile
from typing import Any, Callable, Iterator, List, NamedTuple, Optional, Union

from . import _veldrix
from ._veldrix import DamagedError, Error, RefusedError, TruncatedError

try:
    import numpy as _numpy
except ImportError:  # the levels come as memoryviews then
    _numpy = None

__all__ = ["convert", "open", "to_pix", "formats", "Picture", "Result", "Error", "RefusedError",
           "TruncatedError", "DamagedError", "__version__"]
__version__ = _veldrix.library_version

Source = Union[str, "os.PathLike[str]", bytes, bytearray, memoryview]

# Rows handed out by the pull form at once: about 1 MiB of levels.
_ROWS_BYTES = 1 << 20


class Result(NamedTuple):
    """The files a conversion wrote (None for one not asked for)."""
    pix: str
    csv: Optional[str]
    gray: Optional[str]


class Picture:
    """An open picture: its facts, and its gray levels read on demand.

    Reading the levels reads the source's rows; reading them again opens
    the source again.
    """

    def __init__(self, opened: "_veldrix.OpenPicture") -> None:
        self._opened = opened

    @property
    def format(self) -> str:
        """The format, as the program names it: "BMP", "PNG", ..."""
        return self._opened.format

    @property
    def width(self) -> int:
        """The width in pixels."""
        return self._opened.width

    @property
    def height(self) -> int:
        """The height in pixels."""
        return self._opened.height

    def __repr__(self) -> str:
        return f"<veldrix.Picture {self.format} {self.width} x {self.height}>"

    def gray(self) -> Any:
        """The gray levels, rows top first as the picture is shown: a numpy
        array of shape (height, width) and dtype uint8, or without numpy a
        memoryview of that shape. Equal to the PIX file's gray column."""
        levels = self._opened.read_gray()
        if _numpy is not None:
            return _numpy.frombuffer(levels, dtype=_numpy.uint8).reshape(self.height, self.width)
        view = memoryview(levels)
        if self.width == 0 or self.height == 0:
            return view
        return view.cast("B", [self.height, self.width])

    def pix_rows(self) -> Iterator[Any]:
        """The rows' gray levels in PIX order (the bottom row first), one
        row at a time (a numpy array of width bytes, or bytes without
        numpy), read in batches of about 1 MiB: for pictures too large for
        memory."""
        opened = self._opened
        opened.restart()
        width = self.width
        most = max(1, min(_ROWS_BYTES // max(width, 1), self.height or 1))
        while True:
            rows = opened.read_rows(most)
            if rows is None:
                return
            for start in range(0, len(rows), width):
                row = rows[start:start + width]
                yield _numpy.frombuffer(row, dtype=_numpy.uint8) if _numpy is not None else row


def open(source: Source, *, most_pixels: int = 0,  # noqa: A001 (the module's own open)
         most_bytes: int = 0) -> Picture:
    """Opens source (a path or bytes) and reads its header (a picture stored
    top row first is spooled, 3 bytes a pixel, in the temporary folder as
    its rows are read). most_pixels refuses a larger picture (RefusedError)
    before any row is read; most_bytes bounds the memory the JPEG and TIFF
    decoders may take (MemoryError or RefusedError beyond it); 0: the
    defaults. Raises
    veldrix.Error (a RefusedError for a file that is not a picture the
    library reads) or MemoryError."""
    return Picture(_veldrix.open(_source(source), tempfile.gettempdir(), most_pixels, most_bytes))


def to_pix(source: Source) -> bytes:
    """The PIX text of source, as the program writes it."""
    return _veldrix.to_pix(_source(source), tempfile.gettempdir())


def formats() -> List[str]:
    """The formats this build reads: ["BMP", "PNM", "PNG", ...]."""
    return _veldrix.formats()


def convert(source: Source, *, csv: bool = False, gray_copy: bool = False,
            output_dir: Optional[Union[str, "os.PathLike[str]"]] = None, long_names: bool = False,
            progress: Optional[Callable[[int, int], object]] = None,
            name: Optional[str] = None) -> Result:
    """Converts source as the program does ("veldrix [-c] [-g] [-o DIR]
    source"): the PIX file, with csv the CSV file, with gray_copy the
    grayscale BMP copy, named after the source (or after name, which a
    bytes source needs) in its folder or in output_dir. Each file replaces
    the one under its name only when whole. progress(done, total) hears the
    rows done from time to time; an exception it raises (and Ctrl-C) stops
    the conversion, leaving no file, and is raised again."""
    if isinstance(source, (bytes, bytearray, memoryview)):
        if name is None:
            raise TypeError("a source of bytes needs name= to name the outputs after")
        named = os.fsdecode(name)
    else:
        named = os.fsdecode(os.fspath(source))
    folder = os.fsdecode(os.fspath(output_dir)) if output_dir is not None else None
    pix, csv_name, gray_name = output_names(named, csv=csv, gray_copy=gray_copy,
                                            output_dir=folder, long_names=long_names)
    _veldrix.convert(_source(source), pix, csv_name, gray_name, progress,
                     name if name is not None else None)
    return Result(pix, csv_name, gray_name)


def output_names(source: str, *, csv: bool = False, gray_copy: bool = False,
                 output_dir: Optional[str] = None, long_names: bool = False) -> Result:
    """The names the program gives the outputs of source: the name up to and
    including its last "." with "pix" and "csv" after it; the copy "g_" and
    the first five characters of the file part (trailing dots dropped; with
    long_names all of it, less the final dot) and ".bmp", beside it; with
    output_dir, each in that folder."""
    dot = source.rfind(".")
    stem = source if dot < 0 else source[:dot + 1]
    directory, file = _split(stem)
    if long_names:
        base = "g_" + (file[:-1] if file.endswith(".") else file)
    else:
        base = ("g_" + _leading_characters(file, 5)).rstrip(".")
    names = [stem + "pix", stem + "csv" if csv else None,
             directory + base + ".bmp" if gray_copy else None]
    if output_dir is not None and output_dir != "":
        names = [_in_folder(output_dir, n) if n is not None else None for n in names]
    return Result(*names)


def _split(stem: str):
    cut = max(stem.rfind("/"), stem.rfind("\\"))
    return ("./", stem) if cut < 0 else (stem[:cut + 1], stem[cut + 1:])


def _in_folder(folder: str, name: str) -> str:
    file = _split(name)[1]
    return folder + file if folder[-1] in "/\\" else folder + "/" + file


def _leading_characters(file: str, count: int) -> str:
    # Characters of a name in valid UTF-8; bytes of any other (kept as
    # surrogate escapes by os.fsdecode).
    raw = os.fsencode(file)
    try:
        raw.decode("utf-8")
    except UnicodeDecodeError:
        return os.fsdecode(raw[:count])
    return file[:count]


def _source(source: Source):
    if isinstance(source, (bytes, bytearray, memoryview)):
        return source
    return os.fspath(source)
