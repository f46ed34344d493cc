// Helpers of the tests that convert files written by real encoders and
// compare them with a second decoder: the tools they need, pictures as a
// decoder shows them, and the outputs the program must make of such a
// picture.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/command_line.h"

namespace veldrix_test {

/// The console's line end.
inline const std::string nl(veldrix::native_rules.line_end);

/// The first python3 here for which `python3 -c code` succeeds; empty when
/// none does. Debian's Pillow belongs to Debian's python3, which need not
/// be the first python3 on the PATH.
std::string python_where(const std::string& code);

/// A python3 with Pillow; empty when no python3 here has it.
const std::string& pillow_python();

/// tools: commands separated by spaces; "pillow" (or "Pillow") stands for
/// python_with_pillow. Returns the missing ones as spelt, each after a
/// space; empty when all are here.
std::string missing_tools(const std::string& tools,
                          const std::string& python_with_pillow = pillow_python());

/// A picture as shown, top row first, red, green, blue.
struct Shown {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;
};

/// Where pixel (x, row) of a picture width wide starts in its bytes.
std::size_t at_pixel(int width, int x, int row);

/// The gray level the program gives the pixel at column x, row top_row.
unsigned gray_at(const Shown& shown, int x, int top_row);

/// What every PIX file starts with.
extern const char pix_head[];

/// The PIX file of a picture shown so: PIX row 0 is its bottom row.
std::string expected_pix(const Shown& shown);

/// The CSV file a PIX file goes with: its pixel lines.
std::string pixel_lines(const std::string& pix);

/// The console line that names the format and the picture's size.
std::string detail_line(const std::string& format, int width, int height);

/// Distinct, asymmetric values so that a swapped channel, row or column
/// shows.
Shown test_picture(int width, int height);

/// A binary PPM of the picture (maxval 255).
std::string to_ppm(const Shown& picture);

/// Reads the raw red, green, blue bytes in rgb and "width height" in size;
/// false unless they hold the whole picture.
bool read_raw_rgb(const std::filesystem::path& rgb, const std::filesystem::path& size,
                  Shown& shown);

/// Reads a binary PPM (P6, maxval 255); false unless it is one, whole.
bool from_ppm(const std::string& bytes, Shown& shown);

/// Reads "width height\n" and then the raw red, green, blue bytes; false
/// unless they are a whole picture.
bool from_sized_rgb(const std::string& bytes, Shown& shown);

/// How many pixels of copy (of shown's size) are not red = green = blue =
/// the gray level of the same pixel of shown; the first `told` of them are
/// failures of their own.
int pixels_not_gray(const Shown& copy, const Shown& shown, int told);

/// Expects the copy to be the picture's size and each of its pixels red =
/// green = blue = the gray level of the same pixel of shown; stops at the
/// first that is not.
void assert_gray_copy(const Shown& copy, const Shown& shown);

/// Converts source in folder with -c -g and expects it read whole: nothing
/// on standard error, the detail line of format first, the PIX file of
/// shown and the CSV file of the same pixels.
void expect_converted(const std::filesystem::path& folder, const std::string& source,
                      const std::string& format, const Shown& shown);

/// The same for a source that holds more pictures: errors is the whole of
/// standard error ("veldrix: in.gif: frame 1 of 2 read\n"; empty for none).
void expect_converted(const std::filesystem::path& folder, const std::string& source,
                      const std::string& format, const Shown& shown, const std::string& errors);

/// Runs command in folder, which writes the picture output (PNG, PPM, ...)
/// of samples of bits bits, and reads it through ImageMagick at 16 bits,
/// each sample scaled to 8 by rounding, (v * 255 + maxval / 2) / maxval.
/// Returns false if a command fails.
bool decode_scaled(const std::filesystem::path& folder, const std::string& command,
                   const std::string& output, int bits, Shown& shown);

/// A file the program does not read whole, and what it must say of it.
struct Told {
  std::string what;
  std::string source;  // the file's bytes
  int status;
  std::string console;
  std::string errors;  // on standard error, after "veldrix: NAME: "
};

/// Converts each source, as name, with -c -g in a folder of its own and
/// expects its status and texts, and nothing made and nothing left: no
/// outputs, no temporary or spool file.
void expect_told_and_nothing_left(const std::string& name, const std::vector<Told>& cases);

}  // namespace veldrix_test
