// Helpers shared by the tests: bitmaps built in code, scratch folders, file
// access and running the built program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace veldrix_test {

struct Rgb {
  unsigned char blue;
  unsigned char green;
  unsigned char red;
};

/// The 54-byte header of a 24-bit bitmap of the given size whose pixel data
/// starts at 54.
std::string bitmap_header(std::int32_t width, std::int32_t height);

/// A whole 24-bit bitmap: pixel(x, y) gives each pixel in stored order, and
/// every alignment byte is 0xA0 + row (so a copy of zeros would show).
std::string make_bitmap(std::int32_t width, std::int32_t height,
                        const std::function<Rgb(std::int32_t, std::int32_t)>& pixel);

/// The 3 x 2 picture of the worked example, alignment bytes A1 A2 A3 and
/// B1 B2 B3.
std::string worked_example_bitmap();

/// Puts a little-endian value into bytes at offset.
void put_u32(std::string& bytes, std::size_t offset, std::uint32_t value);
void put_u16(std::string& bytes, std::size_t offset, std::uint16_t value);

/// The gray level computed the obvious way, as a reference.
unsigned reference_gray(Rgb pixel);

/// The PIX, CSV and grayscale files of a whole bitmap, formed the slow and
/// obvious way from the bytes of the source.
struct ReferenceOutputs {
  std::string pix;
  std::string csv;
  std::string gray;
};
ReferenceOutputs reference_outputs(const std::string& bitmap);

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

/// Names of the regular files in a folder (not recursive), sorted.
std::vector<std::string> files_in(const std::filesystem::path& folder);

struct ProgramResult {
  int status = -1;
  std::string console;
};

/// Runs the built program in folder with the given arguments, capturing its
/// standard output. shell_setup is shell text put before the program's name
/// (e.g. "ulimit -f 64 && " or "timeout 60"). When the environment variable
/// VELDRIX_TEST_WRAPPER is set, its value comes right before the program
/// (e.g. "valgrind --error-exitcode=99").
ProgramResult run_program(const std::filesystem::path& folder,
                          const std::vector<std::string>& arguments,
                          const std::string& shell_setup = "");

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

}  // namespace veldrix_test
