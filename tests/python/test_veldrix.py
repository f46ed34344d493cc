"""The Python module against the program: every call, the PIX text and the
gray levels of every format, errors, cancelling, threads, and a picture of
100 million pixels through pix_rows() in flat memory.

Run by CTest with VELDRIX_BINARY (the program) and the module on PYTHONPATH.
"""
import io
import os
import re
import signal
import subprocess
import sys
import threading
import time

import pytest

import veldrix

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
import bmp_fixtures  # noqa: E402

PROGRAM = os.environ.get("VELDRIX_BINARY", "veldrix")
np = pytest.importorskip("numpy")
try:
    from PIL import Image
except ImportError:
    Image = None


def colours(width, height):
    """Distinct blue, green and red in every pixel, so that a swap shows."""
    return [[((x * 37 + y * 11) % 256, (x * 5 + y * 71) % 256, (x * 113 + y * 3) % 256)
             for x in range(width)] for y in range(height)]


def pillow_picture(kind, width=7, height=5, orientation=None):
    if Image is None:
        pytest.skip("Pillow (python3-pil) is not installed")
    image = Image.new("RGB", (width, height))
    image.putdata([pixel for row in colours(width, height) for pixel in row])
    out = io.BytesIO()
    options = {}
    if kind == "JPEG":
        options["quality"] = 90
        if orientation is not None:
            exif = Image.Exif()
            exif[0x0112] = orientation
            options["exif"] = exif.tobytes()
    if kind == "WEBP":
        options["lossless"] = True
    image.save(out, kind, **options)
    return out.getvalue()


def pnm_picture(magic):
    width, height = 5, 3
    if magic == "P6":
        body = bytes(c for row in colours(width, height) for pixel in row for c in pixel)
    else:
        body = bytes((x * 50 + y * 20) % 256 for y in range(height) for x in range(width))
    return f"{magic}\n{width} {height}\n255\n".encode() + body


# Each format's pictures, by name: the bytes of the file.
PICTURES = {
    "bmp_bottom_up": lambda: bmp_fixtures.bitmap(5, 4, colours(5, 4)),
    "bmp_top_down": lambda: bmp_fixtures.bitmap(5, 4, colours(5, 4), top_down=True),
    "bmp_32_bits": lambda: bmp_fixtures.bitmap(3, 6, colours(3, 6), bits=32),
    "bmp_palette": lambda: bmp_fixtures.bitmap(
        4, 3, [bytes((x + y) % 4 for x in range(4)) for y in range(3)], bits=8,
        palette=[(200, 10, 30), (5, 250, 60), (90, 80, 70), (0, 0, 255)]),
    "pnm_p6": lambda: pnm_picture("P6"),
    "pnm_p5": lambda: pnm_picture("P5"),
    "png": lambda: pillow_picture("PNG"),
    "jpeg": lambda: pillow_picture("JPEG", 17, 9),
    "webp": lambda: pillow_picture("WEBP"),
    "tiff": lambda: pillow_picture("TIFF"),
}
PICTURES.update({f"jpeg_orientation_{n}": (lambda n=n: pillow_picture("JPEG", 9, 4, n))
                 for n in range(1, 9)})


def program_outputs(folder, name, data, *switches):
    """The program's files for the picture data saved as folder/name."""
    path = os.path.join(folder, name)
    with open(path, "wb") as file:
        file.write(data)
    run = subprocess.run([PROGRAM, *switches, name], cwd=folder, capture_output=True)
    assert run.returncode == 0, run
    return path


def pix_levels(pix, width, height):
    """The gray column of a PIX text as an array, top row first."""
    levels = np.full((height, width), -1, dtype=np.int16)
    for x, y, gray in re.findall(rb"^(\d+),(\d+),(\d+)\r$", pix, re.M):
        levels[height - 1 - int(y), int(x)] = int(gray)
    return levels


@pytest.mark.parametrize("kind", sorted(PICTURES))
def test_pix_and_gray_as_the_program(tmp_path, kind):
    data = PICTURES[kind]()
    path = program_outputs(str(tmp_path), "pic.img", data)
    with open(tmp_path / "pic.pix", "rb") as file:
        expected = file.read()
    assert veldrix.to_pix(path) == expected
    assert veldrix.to_pix(data) == expected
    assert veldrix.to_pix(bytearray(data)) == expected

    picture = veldrix.open(data)
    assert picture.format == veldrix.open(path).format
    levels = picture.gray()
    assert levels.shape == (picture.height, picture.width) and levels.dtype == np.uint8
    assert (levels == pix_levels(expected, picture.width, picture.height)).all()
    rows = list(picture.pix_rows())  # the source opened again
    assert len(rows) == picture.height
    assert (np.array(rows[::-1]) == levels).all()
    assert (picture.gray() == levels).all()


def test_formats_and_facts():
    listed = subprocess.run([PROGRAM, "--version"], capture_output=True, text=True).stdout
    assert "Reads " + ", ".join(veldrix.formats()) + "\n" in listed
    assert veldrix.formats()[:2] == ["BMP", "PNM"]
    picture = veldrix.open(PICTURES["pnm_p6"]())
    assert (picture.format, picture.width, picture.height) == ("PNM", 5, 3)
    assert repr(picture) == "<veldrix.Picture PNM 5 x 3>"
    assert veldrix.__version__ == re.search(r"veldrix (\S+)", listed).group(1)


@pytest.mark.parametrize("switches, options", [
    ((), {}),
    (("-c", "-g"), {"csv": True, "gray_copy": True}),
    (("-g", "--long-names"), {"gray_copy": True, "long_names": True}),
    (("-c", "-g", "-o", "out"), {"csv": True, "gray_copy": True, "output_dir": "out"}),
])
def test_convert_writes_the_programs_files(tmp_path, switches, options):
    data = PICTURES["bmp_top_down"]()
    theirs, ours = tmp_path / "program", tmp_path / "module"
    for folder in (theirs, ours):
        (folder / "out").mkdir(parents=True)
    program_outputs(str(theirs), "scan.picture.bmp", data, *switches)
    (ours / "scan.picture.bmp").write_bytes(data)
    if "output_dir" in options:
        options = dict(options, output_dir=str(ours / options["output_dir"]))
    result = veldrix.convert(ours / "scan.picture.bmp", **options)

    def files(folder):
        return {str(p.relative_to(folder)): p.read_bytes() for p in folder.rglob("*") if p.is_file()}
    assert files(ours) == files(theirs)
    written = [p for p in result if p is not None]
    assert sorted(os.path.relpath(p, ours) for p in written) == sorted(
        name for name in files(ours) if name != "scan.picture.bmp")
    assert (result.csv is None) == ("csv" not in options)


def test_convert_bytes_and_progress(tmp_path):
    data = PICTURES["bmp_bottom_up"]()
    with pytest.raises(TypeError):
        veldrix.convert(data)
    heard = []
    result = veldrix.convert(data, name=str(tmp_path / "x.bmp"), csv=True,
                             progress=lambda done, total: heard.append((done, total)))
    assert result == (str(tmp_path / "x.pix"), str(tmp_path / "x.csv"), None)
    assert (tmp_path / "x.pix").read_bytes() == veldrix.to_pix(data)
    assert heard[0] == (0, 4) and heard[-1] == (4, 4)


def truncated_bmp():
    return PICTURES["bmp_bottom_up"]()[:-7]


def damaged_pnm():
    return b"P5\n2 1\n100\n\x05\xff"


# source, class, code, message, subject, detail part
ERRORS = [
    (b"hello", veldrix.RefusedError, 2, "BMP file open error.", "", "not a BMP file"),
    ("no/such.bmp", veldrix.RefusedError, 1, "BMP file open error.", "no/such.bmp", "No such"),
    (truncated_bmp(), veldrix.TruncatedError, 21, "BMP file is truncated.", "", ""),
    (damaged_pnm(), veldrix.DamagedError, 22, "PNM file is damaged.", "", ""),
]


@pytest.mark.parametrize("source, cls, code, message, subject, detail", ERRORS)
def test_errors(tmp_path, source, cls, code, message, subject, detail):
    for call in (veldrix.to_pix, lambda s: veldrix.open(s).gray(),
                 lambda s: list(veldrix.open(s).pix_rows())):
        with pytest.raises(cls) as caught:
            call(source)
        error = caught.value
        assert isinstance(error, veldrix.Error)
        assert (error.code, error.message, error.subject) == (code, message, subject)
        assert str(error) == message
        assert detail in error.detail and error.detail


def test_progress_exception_cancels_and_leaves_nothing(tmp_path):
    data = bmp_fixtures.bitmap(30, 40, colours(30, 40))
    (tmp_path / "big.bmp").write_bytes(data)

    def stop(done, total):
        if done >= 10:
            raise ValueError("enough")
    with pytest.raises(ValueError, match="enough"):
        veldrix.convert(tmp_path / "big.bmp", csv=True, gray_copy=True, progress=stop)
    assert sorted(os.listdir(tmp_path)) == ["big.bmp"]


def test_keyboard_interrupt_cancels(tmp_path):
    if threading.current_thread() is not threading.main_thread():
        pytest.skip("signals reach the main thread only")
    data = bmp_fixtures.bitmap(1200, 900, [[(1, 2, 3)] * 1200] * 900)
    (tmp_path / "big.bmp").write_bytes(data)
    timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline:
                veldrix.convert(tmp_path / "big.bmp", csv=True)
    finally:
        timer.cancel()
    left = set(os.listdir(tmp_path)) - {"big.bmp", "big.pix", "big.csv"}
    assert not left  # no temporary file stays


def test_eight_threads_at_once():
    sources = [bmp_fixtures.bitmap(64 + n, 48, colours(64 + n, 48)) for n in range(8)]
    expected = [veldrix.to_pix(s) for s in sources]
    got = [None] * 8
    errors = []

    def work(n):
        try:
            for _ in range(5):
                pix = veldrix.to_pix(sources[n])
                levels = veldrix.open(sources[n]).gray()
                assert pix == expected[n]
                assert (levels == pix_levels(pix, 64 + n, 48)).all()
            got[n] = pix
        except Exception as error:  # noqa: BLE001 (reported below)
            errors.append(error)
    threads = [threading.Thread(target=work, args=(n,)) for n in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not errors and got == expected


def test_gray_after_rows_begun():
    picture = veldrix.open(PICTURES["pnm_p5"]())
    rows = picture.pix_rows()
    bottom = next(rows)
    levels = picture.gray()  # opens the source again
    assert (levels[-1] == bottom).all() and levels.shape == (3, 5)


def test_gray_without_numpy():
    script = ("import sys; sys.modules['numpy'] = None; import veldrix; "
              "p = veldrix.open(sys.stdin.buffer.read()); g = p.gray(); "
              "print(type(g).__name__, g.shape, g[2, 4], list(p.pix_rows())[0][4])")
    run = subprocess.run([sys.executable, "-c", script], input=pnm_picture("P5"),
                         capture_output=True, text=False, check=True)
    levels = (4 * 50 + 2 * 20) % 256
    assert run.stdout.decode() == f"memoryview (3, 5) {levels} {levels}\n"


def test_hundred_million_pixels_in_flat_memory(tmp_path):
    width, height = 10000, 10000
    path = tmp_path / "big.pgm"
    with open(path, "wb") as file:
        file.write(f"P5\n{width} {height}\n255\n".encode())
        row = bytes(range(256)) * (width // 256) + bytes(width % 256)
        for _ in range(height):
            file.write(row)
    script = ("import sys, resource, veldrix\n"
              "def rss():\n"
              "    for line in open('/proc/self/status'):\n"
              "        if line.startswith('VmHWM'): return int(line.split()[1])\n"
              "p = veldrix.open(sys.argv[1]); before = rss(); count = 0; first = None\n"
              "for row in p.pix_rows():\n"
              "    count += 1; first = first if first is not None else int(row[300])\n"
              "print(count, first, rss() - before)\n")
    run = subprocess.run([sys.executable, "-c", script, str(path)], capture_output=True,
                         text=True, check=True)
    count, first, grown_kib = map(int, run.stdout.split())
    assert (count, first) == (height, 300 % 256)
    assert grown_kib < 32 * 1024, f"peak memory grew by {grown_kib} KiB"


def test_help_shows_the_docstrings():
    assert "gray levels" in veldrix.__doc__
    assert "PIX order" in veldrix.Picture.pix_rows.__doc__
    assert veldrix.convert.__doc__ and veldrix.to_pix.__doc__ and veldrix.open.__doc__


def test_limits():
    data = PICTURES["jpeg"]()  # 17 x 9
    assert veldrix.open(data, most_pixels=153).gray().shape == (9, 17)
    with pytest.raises(veldrix.RefusedError) as caught:
        veldrix.open(data, most_pixels=152)
    assert caught.value.detail == "17 x 9 pixels, more than the limit of 152"
    assert caught.value.message == "JPEG file error."
    if Image is None:
        pytest.skip("Pillow (python3-pil) is not installed")
    out = io.BytesIO()
    Image.new("RGB", (3000, 2000), (10, 200, 30)).save(out, "JPEG", progressive=True)
    progressive = out.getvalue()
    assert veldrix.open(progressive).gray().shape == (2000, 3000)
    # Its coefficients take about 17 MiB: refused under 1 MiB of decoder memory.
    with pytest.raises(veldrix.Error) as caught:
        veldrix.open(progressive, most_bytes=1 << 20).gray()
    assert "1 MiB" in caught.value.detail
