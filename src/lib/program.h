// What the veldrix program needs of the library beyond veldrix.h, and no
// other caller: the exit status of each error, which messages standard
// output never hears of, a problem's words apart from the other file they
// name, the console that no output may be, the outputs as the command line
// names them and the checks between the files of one call compare them.
// None of it is in the shared library (it is built as veldrix_program); it
// is built on the library's calls and codes for the program alone, which
// lib/veldrix_program.h declares (exported, but never installed).
//
// Through this header the program also uses the platform layer's process
// (io/process.h: the standard descriptors, standard output as a buffered
// stream, standard error, holding and catching the stop signals) and its
// places of files (io/destination.h and io/file_identity.h: where a name
// leads, which regular file is there, whether two names are one place).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings.h"
#include "io/destination.h"
#include "io/file_identity.h"
#include "io/process.h"
#include "lib/veldrix_program.h"
#include "veldrix.h"

namespace veldrix {

/// The program's exit status: the highest of all files of a call.
enum class ExitStatus { complete = 0, rejected = 1, incomplete = 2 };

/// The status a file that ends with code gets (veldrix_error_status()).
ExitStatus exit_status_of(veldrix_error code);

/// The higher of two statuses.
inline ExitStatus worse(ExitStatus a, ExitStatus b) {
  return static_cast<int>(a) > static_cast<int>(b) ? a : b;
}

/// True when the message of code goes to standard error alone (standard
/// output is a file that must not be written, or cannot be written at all),
/// as the problem table says.
bool told_on_error_only(veldrix_error code);

/// The context's last problem in a few words, without the other file they
/// name (veldrix_error_other_file()); "" when none.
const char* error_words(const veldrix_context* context);

/// Protects the file console writes to (standard output) from becoming the
/// context's source or an output.
veldrix_error protect_console(veldrix_context* context, const ByteWriter& console);

/// The three outputs as the program names them, in the order PIX, CSV, copy.
constexpr std::size_t program_outputs = 3;

/// Whether settings asks for output kind, and its name there.
bool asks_for(const ConversionSettings& settings, std::size_t kind);
const std::string& output_name(const ConversionSettings& settings, std::size_t kind);
std::string& output_name(ConversionSettings& settings, std::size_t kind);

/// The output as standard error names it: "PIX file".
const char* output_what(std::size_t kind);

/// The error of output kind replacing another file of the same call.
veldrix_error in_call_error(std::size_t kind);

/// Composites the alpha of the context's next sources over background (when
/// it is wanted). Returns VELDRIX_OK, or VELDRIX_E_USAGE for no context.
veldrix_error set_background(veldrix_context* context, const Background& background);

/// Whether the regular file name starts as a PIX file does (one that cannot
/// be read does not, nor a pipe, FIFO or device, which are not read here).
bool is_pix_file(const std::string& name);

/// What --check found of a PIX or CSV file.
struct FileCheck {
  veldrix_error code = VELDRIX_OK;  // truncated, damaged, read or open error, no memory
  const char* format = "PIX";       // "PIX" or "CSV"; "" for a file that is neither
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::uint64_t line = 0;  // of the fault, from 1; 0 for none
  std::string message;     // the fault's: "PIX file is damaged."
  std::string detail;      // its words: "line 9: x is 3, 2 expected"
};

/// Reads the PIX or CSV file name (which by its first bytes) to its end
/// and writes nothing. Returns its size, or its first fault.
FileCheck check_text_file(const std::string& name);

/// The name of output kind formed from a source name's stem (up to and
/// including its last "."), split after its last separator into directory
/// and file part (core/outputs.h has the rules).
std::string formed_name(std::size_t kind, std::string_view stem, std::string_view directory,
                        std::string_view file, bool long_names);

/// What a file found in a folder is, by its first bytes: a picture of a
/// format this build reads, a PIX or CSV text as veldrix writes them, or
/// anything else (unreadable too).
enum class FoundKind { picture, own_text, other };
FoundKind kind_of_found(const std::string& name);

/// A folder's regular files and folders (links followed to files, not to
/// folders): each name (no folder part) and whether it is a folder, in byte
/// order of the names.
struct FolderEntry {
  std::string name;
  bool folder = false;
};
/// 0 and entries filled, or the system's error number. Throws std::bad_alloc.
int list_folder(const std::string& folder, std::vector<FolderEntry>& entries);

/// Makes the folder name and the missing ones above it: 0 when it is a
/// folder afterwards, else the system's error number (ENOTDIR when a file
/// stands in the way).
int make_folders(const std::string& name);

/// A veldrix_read_fn over standard input (user unused).
std::ptrdiff_t read_standard_input(void* user, void* buffer, std::size_t size);

/// Whether standard input is a regular file (redirected from one), which
/// veldrix_source_descriptor() reads as a file; else it is read as a stream.
bool standard_input_is_file();

/// A veldrix_write_fn onto standard output, written at once (user unused).
int write_standard_output(void* user, const void* bytes, std::size_t size);

/// A block sink onto standard error (ByteWriter.sink; user unused).
int write_standard_error(void* user, const void* bytes, std::size_t size);

/// Writes text to standard error at once with write(): async-signal safe.
void write_standard_error_at_once(const char* text, std::size_t length);

/// Whether standard error is a terminal.
bool standard_error_is_terminal();

/// The length of the valid UTF-8 character text (not empty) starts with, or
/// 0 when it starts with none.
std::size_t character_length(std::string_view text);

}  // namespace veldrix
