// Helpers shared by the tests: bitmaps built in code, scratch folders, file
// access and running the built program.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "veldrix.h"

namespace veldrix_test {

struct Rgb {
  unsigned char blue;
  unsigned char green;
  unsigned char red;
};

/// The 54-byte header of a 24-bit bitmap of the given size whose pixel data
/// starts at 54 (the layout of the program's grayscale copies), written by
/// any_bitmap_head().
std::string bitmap_header(std::int32_t width, std::int32_t height, std::int32_t x_resolution = 2835,
                          std::int32_t y_resolution = 2835);

/// A whole 24-bit bitmap: pixel(x, y) gives each pixel in stored order, and
/// every alignment byte is 0xA0 + row (so a copy of zeros would show).
std::string make_bitmap(std::int32_t width, std::int32_t height,
                        const std::function<Rgb(std::int32_t, std::int32_t)>& pixel);

/// The 3 x 2 picture of the worked example, alignment bytes A1 A2 A3 and
/// B1 B2 B3.
std::string worked_example_bitmap();

/// Why the program's address space cannot be limited for a test here
/// (Windows, AddressSanitizer, a wrapper in front of the program), or null
/// when it can.
const char* address_limit_refused();

/// Puts a little-endian value into bytes at offset.
void put_u32(std::string& bytes, std::size_t offset, std::uint32_t value);
void put_u16(std::string& bytes, std::size_t offset, std::uint16_t value);

/// The little-endian value at offset (bytes past the end read as 0).
std::uint32_t read_u32(const std::string& bytes, std::size_t offset);

/// The big-endian value at offset (PNG's byte order), and putting one there.
std::uint32_t read_be32(const std::string& bytes, std::size_t offset);
void put_be32(std::string& bytes, std::size_t offset, std::uint32_t value);

/// Appends a PNG chunk (length, type, data, CRC) to png.
void append_png_chunk(std::string& png, const std::string& type, const std::string& data);

/// Makes the CRC of the chunk that starts at offset (its length field) right
/// again after a change.
void fix_png_crc(std::string& png, std::size_t offset);

/// A small RGB PNG file, pixel (x, y) of red 40x + 3, green 50y + 7, blue
/// 11(x + y), its rows in one stored (uncompressed) deflate block, so that
/// the picture library and its inflater allocate as they read.
std::string make_png(std::uint32_t width, std::uint32_t height);

/// A PNG file of that colour type and bit depth whose filtered rows (each
/// with its filter byte) are rows, stored uncompressed, with chunks (type,
/// data) between its IHDR and IDAT chunks.
std::string png_of(std::uint32_t width, std::uint32_t height, unsigned colour_type, unsigned depth,
                   const std::string& rows,
                   const std::vector<std::pair<std::string, std::string>>& chunks);

/// Any BMP layout the program reads (or one field off it), for
/// make_any_bitmap() and any_bitmap_head().
struct BitmapLayout {
  std::uint32_t header_size = 40;  // 12, 16, 40, 52, 56, 64, 108 or 124
  std::uint32_t bits = 24;
  std::uint32_t compression = 0;  // 1 and 2: the rows are run-length encoded
  bool top_down = false;          // rows stored top first, height negative
  // Red, green, blue (and alpha) masks, written for compression 3 and 6:
  // inside the header from 52 bytes on, after a 40-byte one.
  std::vector<std::uint32_t> masks;
  std::vector<Rgb> palette;        // the entries written
  std::uint32_t colours_used = 0;  // the field as written
  std::size_t gap = 0;             // zero bytes between the palette and the pixel data
  std::int32_t x_resolution = 2835;
  std::int32_t y_resolution = 3780;
};

/// What a pixel stores, given its column and its row counted from the top:
/// a palette index (up to 8 bits and RLE), the pixel's bits (16 and 32) or
/// 0xRRGGBB (24).
using StoredPixel = std::function<std::uint32_t(std::int32_t x, std::int32_t top_row)>;

/// A whole file of that layout: headers, masks, palette, gap, then the rows
/// (RLE: runs of three or more as runs, the rest as literals, or runs of one
/// or two where a literal would be shorter than three; an end of line after
/// each row, an end of picture after the last).
std::string make_any_bitmap(std::int32_t width, std::int32_t height, const BitmapLayout& layout,
                            const StoredPixel& pixel);

/// Everything before the pixel data, for data_size bytes of it (a stream
/// made by hand goes after it).
std::string any_bitmap_head(std::int32_t width, std::int32_t height, const BitmapLayout& layout,
                            std::size_t data_size);

/// A file of that layout whose pixel data is data as given (a stream made
/// by hand, or rows cut short).
std::string bitmap_with_data(std::int32_t width, std::int32_t height, const BitmapLayout& layout,
                             const std::string& data);

/// The layouts of the files cut short that several tests share; the
/// palette ones have 6 entries, of which 0, 1 and 5 give gray levels 20, 175
/// and 75.
struct CutLayouts {
  BitmapLayout rle8;
  BitmapLayout rle4;
  BitmapLayout four_bits;
  BitmapLayout eight_bits;
  BitmapLayout fields;    // 16 bits, 5-6-5
  BitmapLayout top_down;  // 24 bits
};
const CutLayouts& cut_layouts();

/// The same picture stored top-down: an uncompressed bitmap's rows in
/// reverse order and its height negated.
std::string top_down_copy(const std::string& bitmap);

/// The gray level computed the obvious way, as a reference.
unsigned reference_gray(Rgb pixel);

/// The PIX, CSV and grayscale files of a bitmap of any accepted layout,
/// formed the slow and obvious way from the bytes of the source: decoded
/// into a whole picture first, then written out. A canonical bitmap must be
/// whole (its cut forms are tested on their own); any other may end early,
/// and then the outputs end as the program ends them, with whole = false.
struct ReferenceOutputs {
  std::string pix;
  std::string csv;
  std::string gray;
  bool whole = true;
};
ReferenceOutputs reference_outputs(const std::string& bitmap);

/// Adds the pixel at column x of row y with gray level gray to each output:
/// its line to the PIX and CSV texts, its three bytes to the copy.
void add_reference_pixel(ReferenceOutputs& out, std::int64_t x, std::int64_t y, unsigned gray);

void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_file(const std::filesystem::path& path);

/// A fresh empty folder, removed again when the object goes.
struct ScratchFolder {
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  std::filesystem::path path;
};

/// A new context (never null) that has converted the file source to the
/// PIX file pix and nothing else, the file console is open on protected
/// when given: its last error tells how that went. Free it with
/// veldrix_context_free().
veldrix_context* converted_context(const std::string& source, const std::string& pix,
                                   std::FILE* console = nullptr);

/// Names of the regular files in a folder (not recursive), sorted.
std::vector<std::string> files_in(const std::filesystem::path& folder);

struct ProgramResult {
  int status = -1;
  std::string console;  // standard output
  std::string errors;   // standard error
};

/// Runs the built program in folder with the given arguments, capturing its
/// standard output and standard error. shell_setup is shell text put before the program's name
/// (e.g. "ulimit -f 64 && " or "timeout 60"). When the environment variable
/// VELDRIX_TEST_WRAPPER is set, its value comes right before the program
/// (e.g. "valgrind --error-exitcode=99").
/// program: another build of it to run instead (empty: the program).
ProgramResult run_program(const std::filesystem::path& folder,
                          const std::vector<std::string>& arguments,
                          const std::string& shell_setup = "", const std::string& program = "");

/// As run_program, with input's bytes written into the program's standard
/// input through a pipe.
ProgramResult run_program_fed(const std::filesystem::path& folder,
                              const std::vector<std::string>& arguments, const std::string& input);

/// The program's "BMP detail" console line, with the platform's line end.
std::string detail_line(std::int32_t width, std::int32_t height);

/// The built program's absolute path.
const std::string& program_path();

/// text quoted as one word for the shell (sh, or cmd on Windows).
std::string quoted(const std::string& text);

/// Runs a shell command; returns its exit status.
int run_shell(const std::string& command);

/// True when a command of that name is on the PATH.
bool have_command(const std::string& name);

#if !defined(_WIN32)
/// The blocks a file takes on its disk, in bytes; the largest value if it
/// cannot be read.
std::uint64_t disk_bytes(const std::filesystem::path& name);

/// How far the blocks of a finished file may lie from those of a plain write
/// of the same bytes: the file system's own blocks for the map of the file's
/// pieces, which a file placed in many pieces needs (seen with many tests
/// writing at once) and a file whose blocks are not placed yet does not
/// show. Blocks left reserved past the end would be far more.
constexpr std::uint64_t extent_map_bytes = 2 * 4096;
#endif

#if defined(__linux__)
/// True when files in folder can have blocks reserved as the program does
/// (never on tmpfs).
bool reserves_blocks(const std::filesystem::path& folder);
#endif

}  // namespace veldrix_test
