// The program's own part of the library (lib/program.h), read from the
// tables: the problems' and the outputs'.
#include "lib/program.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include "core/outputs.h"
#include "core/pix_text.h"
#include "formats/formats.h"
#include "formats/pix/pix_reader.h"
#include "io/byte_stream.h"
#include "lib/context.h"

namespace veldrix {

ExitStatus exit_status_of(veldrix_error code) {
  return static_cast<ExitStatus>(veldrix_error_status(code));
}

bool told_on_error_only(veldrix_error code) {
  // A code of no cause is the library's own, told as any other.
  const int number = static_cast<int>(code);
  return is_cause(number) && facts_of(static_cast<Cause>(number)).told == Told::error_only;
}

const char* error_words(const veldrix_context* context) {
  return context != nullptr ? context->problem.detail.c_str() : "";
}

namespace {

int descriptor_of(std::FILE* file) {
#if defined(_WIN32)
  return _fileno(file);
#else
  return fileno(file);
#endif
}

}  // namespace

veldrix_error protect_console(veldrix_context* context, const ByteWriter& console) {
  veldrix_error error = veldrix_protect_descriptor(context, -1);
  // Standard error too: an output that is its file would be replaced by
  // rename, and the later messages go to the unlinked earlier file.
  if (error == VELDRIX_OK) {
    error = veldrix_protect_descriptor(context, descriptor_of(stderr));
  }
  if (error == VELDRIX_OK && console.file != nullptr) {
    error = veldrix_protect_descriptor(context, descriptor_of(console.file));
  }
  return error;
}

bool asks_for(const ConversionSettings& settings, std::size_t kind) {
  return output_wanted(output_rules[kind], settings);
}

const std::string& output_name(const ConversionSettings& settings, std::size_t kind) {
  return settings.*output_rules[kind].name;
}

std::string& output_name(ConversionSettings& settings, std::size_t kind) {
  return settings.*output_rules[kind].name;
}

const char* output_what(std::size_t kind) { return output_rules[kind].what; }

veldrix_error in_call_error(std::size_t kind) { return code_of(output_rules[kind].in_call); }

std::string formed_name(std::size_t kind, std::string_view stem, std::string_view directory,
                        std::string_view file, bool long_names) {
  return output_rules[kind].name_rule(NameParts{stem, directory, file, long_names});
}

namespace {

// Names are UTF-8 on every system.
std::filesystem::path path_of(const std::string& name) { return std::filesystem::u8path(name); }

// Up to size of the file's first bytes, read unbuffered (one read, not a
// block of the reader's); 0 when it cannot be opened or read.
std::size_t first_bytes(const std::string& name, char* bytes, std::size_t size) {
#if defined(_WIN32)
  std::FILE* file = _wfopen(path_of(name).c_str(), L"rb");
#else
  std::FILE* file = std::fopen(name.c_str(), "rb");
#endif
  if (file == nullptr) {
    return 0;
  }
  (void)std::setvbuf(file, nullptr, _IONBF, 0);
  const std::size_t got = std::fread(bytes, 1, size, file);
  (void)std::fclose(file);
  return got;
}

// "x,y,gray" and CR LF: the first line of a CSV text.
bool starts_as_csv(std::string_view text) {
  std::size_t i = 0;
  for (int field = 0; field < 3; ++field) {
    const std::size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      ++i;
    }
    if (i == start || i == text.size() || text[i] != (field < 2 ? ',' : '\r')) {
      return false;
    }
    ++i;
  }
  return i < text.size() && text[i] == '\n';
}

}  // namespace

FoundKind kind_of_found(const std::string& name) {
  char bytes[64];
  const std::size_t size = first_bytes(name, bytes, sizeof bytes);
  if (size == 0) {
    return FoundKind::other;
  }
  const std::string_view text(bytes, size);
  if (text.substr(0, pix_header.size()) ==
          pix_header.substr(0, std::min(size, pix_header.size())) ||
      starts_as_csv(text)) {
    return FoundKind::own_text;
  }
  const auto* first = reinterpret_cast<const unsigned char*>(bytes);
  const Sniffed sniffed = sniff(first, size);
  if (sniffed.unread != nullptr || sniffed.format == nullptr || !is_readable(*sniffed.format)) {
    return FoundKind::other;
  }
  // Files of no kind listed reach BMP's row: only those that start as one.
  return sniffed.format->is_a(first, size) ? FoundKind::picture : FoundKind::other;
}

int list_folder(const std::string& folder, std::vector<FolderEntry>& entries) {
  std::error_code error;
  std::filesystem::directory_iterator it(path_of(folder), error);
  for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    std::error_code ignored;
    const bool is_folder = it->is_directory(ignored) && !it->is_symlink(ignored);
    // A FIFO or device would hold the reading of its first bytes.
    if (is_folder || it->is_regular_file(ignored)) {
      entries.push_back({it->path().filename().u8string(), is_folder});
    }
  }
  if (error) {
    return error.value();
  }
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return 0;
}

int make_folders(const std::string& name) {
  std::error_code error;
  std::filesystem::create_directories(path_of(name), error);
  return folder_error(name);
}

std::ptrdiff_t read_standard_input(void* /*user*/, void* buffer, std::size_t size) {
#if defined(_WIN32)
  _setmode(0, _O_BINARY);  // a picture's bytes as they are
#endif
  for (;;) {
#if defined(_WIN32)
    const int got = _read(0, buffer, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
#else
    const ssize_t got = read(0, buffer, size);
#endif
    if (got >= 0) {
      return static_cast<std::ptrdiff_t>(got);
    }
    if (errno != EINTR) {
      return -errno;
    }
  }
}

namespace {

int write_all(int descriptor, const void* bytes, std::size_t size) {
  const char* at = static_cast<const char*>(bytes);
  while (size > 0) {
#if defined(_WIN32)
    const int put =
        _write(descriptor, at, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
#else
    const ssize_t put = write(descriptor, at, size);
#endif
    if (put < 0 && errno == EINTR) {
      continue;
    }
    if (put <= 0) {
      return put < 0 ? errno : EIO;
    }
    at += put;
    size -= static_cast<std::size_t>(put);
  }
  return 0;
}

}  // namespace

int write_standard_output(void* /*user*/, const void* bytes, std::size_t size) {
#if defined(_WIN32)
  _setmode(1, _O_BINARY);  // the PIX text's own CR LF
#endif
  return write_all(1, bytes, size);
}

int write_standard_error(void* /*user*/, const void* bytes, std::size_t size) {
  put_standard_error(static_cast<const char*>(bytes), size);
  return 0;
}

void write_standard_error_at_once(const char* text, std::size_t length) {
  (void)write_all(2, text, length);
}

bool standard_error_is_terminal() {
#if defined(_WIN32)
  return _isatty(2) != 0;
#else
  return isatty(2) != 0;
#endif
}

bool standard_input_is_file() {
#if defined(_WIN32)
  struct _stat64 info {};
  return _fstat64(0, &info) == 0 && (info.st_mode & _S_IFMT) == _S_IFREG;
#else
  struct stat info {};
  return fstat(0, &info) == 0 && S_ISREG(info.st_mode);
#endif
}

std::size_t character_length(std::string_view text) { return utf8_character_length(text); }

static_assert(program_outputs == output_kinds, "one name per output of the table");

veldrix_error set_background(veldrix_context* context, const Background& background) {
  if (context == nullptr) {
    return VELDRIX_E_USAGE;
  }
  context->settings.background = background;
  return VELDRIX_OK;
}

bool is_pix_file(const std::string& name) {
  // Only a regular file is looked at before its conversion: a pipe's bytes
  // would be gone, and a FIFO could wait for a writer.
  if (!regular_file_identity(name).known) {
    return false;
  }
  char bytes[16];  // the signature is a dozen bytes
  const std::size_t size = first_bytes(name, bytes, sizeof bytes);
  return is_pix(reinterpret_cast<const unsigned char*>(bytes), size);
}

namespace {

FileCheck check_fault(FileCheck check, Cause cause, std::string detail) {
  check.code = code_of(cause);
  check.message = message_of(cause, check.format);
  check.detail = std::move(detail);
  return check;
}

}  // namespace

FileCheck check_text_file(const std::string& name) {
  FileCheck check;
  ByteReader stream;
  if (!open_reader(stream, name)) {
    const Problem problem = open_failure(name, stream.error);
    return check_fault(check, problem.cause, problem.detail);
  }
  if (refill(stream) == ReadResult::failed) {
    const int error = stream.error;
    close_reader(stream);
    return check_fault(check, Cause::read_error, system_cause(error, "read error"));
  }
  const bool pix = is_pix(read_pointer(stream), bytes_ready(stream));
  if (!pix && !is_csv_text(read_pointer(stream), bytes_ready(stream))) {
    close_reader(stream);
    return check_fault(check, Cause::bad_signature, "neither a PIX nor a CSV file");
  }
  check.format = pix ? "PIX" : "CSV";
  const TextScan scan = scan_text(stream, !pix, nullptr);
  if (scan.cause != Cause::none) {
    check.line = scan.line;
    return check_fault(check, scan.cause, scan.detail);
  }
  check.width = scan.width;
  check.height = scan.height;
  return check;
}

}  // namespace veldrix
