/*
 * Turns pictures into the text the program must write for them, and runs the program to compare.
 * The decoders' output is read into a Shown, whose bytes at_pixel addresses for the rest of the
 * code. gray_at gives a pixel's level, expected_pix builds the PIX text from those levels, and
 * pixel_lines cuts a PIX text down to its CSV. expect_converted ties these together for files read
 * whole, expect_told_and_nothing_left covers the refused and cut ones.
 */
#include "formats/codec_support.h"

#include <gtest/gtest.h>

#include <sstream>

#include "test_support.h"

namespace veldrix_test {

// The shell receives code between single quotes, so code must hold none of its own. A candidate
// counts only when its exit status is 0, which a missing interpreter and a failed import both
// prevent.
std::string python_where(const std::string& code) {
  for (const char* candidate : {"python3", "/usr/bin/python3"}) {
    if (run_shell(std::string(candidate) + " -c '" + code + "' >/dev/null 2>&1") == 0) {
      return candidate;
    }
  }
  return std::string();
}

const std::string& pillow_python() {
  // The search starts interpreters, so its result is kept for the whole run, an empty one
  // included.
  static const std::string python = python_where("import PIL");
  return python;
}

std::string missing_tools(const std::string& tools, const std::string& python_with_pillow) {
#if defined(_WIN32)
  // The encoders and decoders are driven through a POSIX shell.
  (void)tools;
  (void)python_with_pillow;
  return " a POSIX shell (not on Windows)";
#else
  std::string missing;
  std::istringstream names(tools);
  for (std::string tool; names >> tool;) {
    // Pillow is a Python module and no command, so it is judged by the interpreter handed in.
    const bool present =
        tool == "pillow" || tool == "Pillow" ? !python_with_pillow.empty() : have_command(tool);
    if (!present) {
      missing += " " + tool;
    }
  }
  return missing;
#endif
}

// The casts come before the product, so it is not worked out in int. With x = 0 and row = height
// the result is the size of the whole picture, which the readers below compare against: 4 x 2
// pixels give 3 * (2 * 4 + 0) = 24 bytes.
std::size_t at_pixel(int width, int x, int row) {
  return 3 * (static_cast<std::size_t>(row) * static_cast<std::size_t>(width) +
              static_cast<std::size_t>(x));
}

unsigned gray_at(const Shown& shown, int x, int top_row) {
  const std::size_t at = at_pixel(shown.width, x, top_row);
  // The bytes are handed over blue first, the reverse of their order in Shown.
  return reference_gray({shown.rgb[at + 2], shown.rgb[at + 1], shown.rgb[at]});
}

const char pix_head[] = "VERSION=6\r\nT\r\nO\r\nO\r\nL\r\n1\r\nS\r\n";

std::string expected_pix(const Shown& shown) {
  std::string pix = pix_head;
  for (int y = 0; y < shown.height; ++y) {
    for (int x = 0; x < shown.width; ++x) {
      // y counts from the bottom while gray_at counts from the top: with height 3, y = 0 takes top
      // row 2 and y = 2 takes top row 0.
      pix += std::to_string(x) + "," + std::to_string(y) + "," +
             std::to_string(gray_at(shown, x, shown.height - 1 - y)) + "\r\n";
    }
    pix += "S\r\n";
  }
  return pix;
}

std::string pixel_lines(const std::string& pix) {
  std::string lines;
  // sizeof counts the closing NUL of pix_head, hence the - 1. pix must be at least as long as the
  // head, or substr throws.
  std::istringstream in(pix.substr(sizeof pix_head - 1));
  for (std::string line; std::getline(in, line);) {
    // getline takes off the \n and leaves the \r, so a row's end mark arrives as "S\r". Adding
    // "\n" to the other lines restores their full line end.
    if (line != "S\r") {
      lines += line + "\n";
    }
  }
  return lines;
}

std::string detail_line(const std::string& format, int width, int height) {
  return format + " detail : width=" + std::to_string(width) +
         ", height=" + std::to_string(height) + nl;
}

Shown test_picture(int width, int height) {
  Shown picture{width, height, {}};
  for (int row = 0; row < height; ++row) {
    for (int x = 0; x < width; ++x) {
      // The casts wrap modulo 256: at row 0 the red of x = 7 is 264, stored as 8, and the green of
      // x = 16 is -8, stored as 248.
      picture.rgb.push_back(static_cast<unsigned char>(37 * x + 11 * row + 5));
      picture.rgb.push_back(static_cast<unsigned char>(200 - 13 * x + 7 * row));
      picture.rgb.push_back(static_cast<unsigned char>(91 * row + 3 * x + 40));
    }
  }
  return picture;
}

std::string to_ppm(const Shown& picture) {
  std::string bytes =
      "P6\n" + std::to_string(picture.width) + " " + std::to_string(picture.height) + "\n255\n";
  bytes.append(picture.rgb.begin(), picture.rgb.end());
  return bytes;
}

bool read_raw_rgb(const std::filesystem::path& rgb, const std::filesystem::path& size,
                  Shown& shown) {
  std::istringstream sides(read_file(size));
  sides >> shown.width >> shown.height;
  const std::string raw = read_file(rgb);
  shown.rgb.assign(raw.begin(), raw.end());
  return shown.rgb.size() == at_pixel(shown.width, 0, shown.height);
}

bool from_ppm(const std::string& bytes, Shown& shown) {
  std::istringstream in(bytes);
  std::string magic;
  int maxval = 0;
  in >> magic >> shown.width >> shown.height >> maxval;
  if (magic != "P6" || maxval != 255 || !in) {
    return false;
  }
  // Only one byte may go: the first sample can itself have the value of a whitespace character.
  // For "P6\n4 2\n255\n" the raster then starts at byte 11.
  in.get();  // the single whitespace before the raster
  const auto start = static_cast<std::size_t>(in.tellg());
  shown.rgb.assign(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.end());
  return shown.rgb.size() == at_pixel(shown.width, 0, shown.height);
}

bool from_sized_rgb(const std::string& bytes, Shown& shown) {
  std::istringstream head(bytes);
  head >> shown.width >> shown.height;
  const std::size_t start = bytes.find('\n') + 1;
  shown.rgb.assign(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.end());
  // Without the width test, empty input would pass as a whole picture of 0 x 0 pixels.
  return shown.width > 0 && shown.rgb.size() == at_pixel(shown.width, 0, shown.height);
}

int pixels_not_gray(const Shown& copy, const Shown& shown, int told) {
  int wrong = 0;
  for (int row = 0; row < shown.height; ++row) {
    for (int x = 0; x < shown.width; ++x) {
      const std::size_t at = at_pixel(shown.width, x, row);
      const unsigned gray = gray_at(shown, x, row);
      if (copy.rgb[at] != gray || copy.rgb[at + 1] != gray || copy.rgb[at + 2] != gray) {
        // wrong goes up before the comparison, so pixels past the first told are still counted,
        // just not reported.
        if (++wrong <= told) {
          ADD_FAILURE() << "copy pixel x=" << x << " top row " << row;
        }
      }
    }
  }
  return wrong;
}

void assert_gray_copy(const Shown& copy, const Shown& shown) {
  // The sizes come first because the loop indexes copy by shown's width. A failed ASSERT leaves
  // only this function; the caller goes on.
  ASSERT_EQ(copy.width, shown.width);
  ASSERT_EQ(copy.height, shown.height);
  for (int row = 0; row < shown.height; ++row) {
    for (int x = 0; x < shown.width; ++x) {
      const std::size_t at = at_pixel(shown.width, x, row);
      const unsigned gray = gray_at(shown, x, row);
      ASSERT_EQ(copy.rgb[at], gray) << x << "," << row;
      ASSERT_EQ(copy.rgb[at + 1], gray) << x << "," << row;
      ASSERT_EQ(copy.rgb[at + 2], gray) << x << "," << row;
    }
  }
}

void expect_converted(const std::filesystem::path& folder, const std::string& source,
                      const std::string& format, const Shown& shown) {
  expect_converted(folder, source, format, shown, "");
}

bool decode_scaled(const std::filesystem::path& folder, const std::string& command,
                   const std::string& output, int bits, Shown& shown) {
  if (run_shell("cd '" + folder.string() + "' && (" + command + ") >/dev/null 2>&1 && convert " +
                output + " -depth 16 -endian MSB rgb:scaled.rgb && identify -format '%w %h' " +
                output + " > scaled.size") != 0) {
    return false;
  }
  std::istringstream size(read_file(folder / "scaled.size"));
  const std::string wide = read_file(folder / "scaled.rgb");
  if (!(size >> shown.width >> shown.height) ||
      wide.size() !=
          6 * static_cast<std::size_t>(shown.width) * static_cast<std::size_t>(shown.height)) {
    return false;
  }
  // With bits = 10, maxval is 1023 and shift is 6. A sample read as 32800 gives v = 512, and
  // (130560 + 511) / 1023 stores 128. bits must lie between 1 and 16, or the shift below is out of
  // range.
  const std::uint64_t maxval = (std::uint64_t{1} << bits) - 1;
  const int shift = 16 - bits;
  shown.rgb.resize(wide.size() / 2);
  for (std::size_t i = 0; i < shown.rgb.size(); ++i) {
    const std::uint64_t p = std::uint64_t{static_cast<unsigned char>(wide[2 * i])} << 8 |
                            static_cast<unsigned char>(wide[2 * i + 1]);
    // Back to the stored value, whether the decoder scaled, shifted or
    // repeated its bits.
    const std::uint64_t v = p >> shift;
    shown.rgb[i] = static_cast<unsigned char>((v * 255 + maxval / 2) / maxval);
  }
  return true;
}

void expect_converted(const std::filesystem::path& folder, const std::string& source,
                      const std::string& format, const Shown& shown, const std::string& errors) {
  const auto result = run_program(folder, {"-c", "-g", source});
  ASSERT_EQ(result.status, 0) << result.console << result.errors;
  EXPECT_EQ(result.errors, errors);
  const std::string detail = detail_line(format, shown.width, shown.height);
  EXPECT_EQ(result.console.substr(0, detail.size()), detail);
  const std::string stem = source.substr(0, source.rfind('.'));
  const std::string pix = read_file(folder / (stem + ".pix"));
  EXPECT_TRUE(pix == expected_pix(shown)) << "the PIX file differs from the second decoder's";
  // The CSV is held against the PIX file the program itself wrote, which the line before has
  // compared with the expected text.
  EXPECT_TRUE(read_file(folder / (stem + ".csv")) == pixel_lines(pix)) << "the CSV file differs";
}

void expect_told_and_nothing_left(const std::string& name, const std::vector<Told>& cases) {
  for (const Told& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder folder;
    write_file(folder.path / name, c.source);
    const auto result = run_program(folder.path, {"-c", "-g", name});
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.console, c.console);
    EXPECT_EQ(result.errors, "veldrix: " + name + ": " + c.errors + "\n");
    // The folder is new for each case, so the source must be the one file in it.
    EXPECT_EQ(files_in(folder.path), std::vector<std::string>{name});
  }
}

}  // namespace veldrix_test
