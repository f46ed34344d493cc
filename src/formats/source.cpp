#include "formats/source.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "formats/pnm/pnm_reader.h"
#include "formats/top_first.h"
#include "io/byte_stream.h"
#if defined(VELDRIX_WITH_PNG)
#include "formats/png/png_reader.h"
#endif
#if defined(VELDRIX_WITH_JPEG)
#include "formats/jpeg/jpeg_reader.h"
#endif
#if defined(VELDRIX_WITH_WEBP)
#include "formats/webp/webp_reader.h"
#endif
#if defined(VELDRIX_WITH_TIFF)
#include "formats/tiff/tiff_reader.h"
#endif
// Their signature tests are known to every build.
#include "formats/gif/gif_reader.h"
#include "formats/heif/heif_reader.h"
#include "formats/jxl/jxl_reader.h"

#ifndef VELDRIX_FORMAT_LIST
#define VELDRIX_FORMAT_LIST "BMP, PNM"
#endif

namespace veldrix {

void TopFirstSourceFree::operator()(TopFirstSource* source) const { free_top_first_source(source); }

const char* readable_formats() { return VELDRIX_FORMAT_LIST; }

namespace {

enum class Kind { bmp, pnm, png, jpeg, webp, tiff, gif, heif, jxl, other };

// A format's opener: takes the open stream, fills picture.
using TopFirstOpener = Problem (*)(ByteReader& stream, const std::string& name,
                                   TopFirstPicture& picture);

struct Sniffed {
  Kind kind = Kind::bmp;
  const char* name = "";  // of a kind not read: "GIF"
  TopFirstOpener open = nullptr;
};

bool starts_with(const unsigned char* bytes, std::size_t length, const char* text,
                 std::size_t size) {
  return length >= size && std::memcmp(bytes, text, size) == 0;
}

bool is_white_space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The kinds of file the program knows but does not read.
const char* other_kind(const unsigned char* b, std::size_t n) {
  if (starts_with(b, n, "%PDF", 4)) {
    return "PDF";
  }
  if (starts_with(b, n, "8BPS", 4)) {
    return "Photoshop";
  }
  if (starts_with(b, n, "\x00\x00\x00\x0CjP  \r\n\x87\n", 12)) {
    return "JPEG 2000";
  }
  if (starts_with(b, n, "qoif", 4)) {
    return "QOI";
  }
  if (starts_with(b, n, "v/1\x01", 4)) {
    return "OpenEXR";
  }
  return nullptr;
}

Sniffed sniff(const unsigned char* b, std::size_t n) {
  Sniffed found;
  if (starts_with(b, n, "BM", 2)) {
    return found;
  }
  if (n >= 3 && b[0] == 'P' && b[1] >= '1' && b[1] <= '7' && is_white_space(b[2])) {
    return {Kind::pnm, "PNM", open_pnm};
  }
  if (starts_with(b, n, "\x89PNG\r\n\x1A\n", 8)) {
    found = {Kind::png, "PNG", nullptr};
#if defined(VELDRIX_WITH_PNG)
    found.open = open_png;
#endif
    return found;
  }
  if (starts_with(b, n, "\xFF\xD8\xFF", 3)) {
    found = {Kind::jpeg, "JPEG", nullptr};
#if defined(VELDRIX_WITH_JPEG)
    found.open = open_jpeg;
#endif
    return found;
  }
  if (n >= 12 && starts_with(b, n, "RIFF", 4) && std::memcmp(b + 8, "WEBP", 4) == 0) {
    found = {Kind::webp, "WebP", nullptr};
#if defined(VELDRIX_WITH_WEBP)
    found.open = open_webp;
#endif
    return found;
  }
  if (starts_with(b, n, "II*\0", 4) || starts_with(b, n, "MM\0*", 4)) {
    found = {Kind::tiff, "TIFF", nullptr};
#if defined(VELDRIX_WITH_TIFF)
    found.open = open_tiff;
#endif
    return found;
  }
  if (is_gif(b, n)) {
    found = {Kind::gif, "GIF", nullptr};
#if defined(VELDRIX_WITH_GIF)
    found.open = open_gif;
#endif
    return found;
  }
  if (const char* heif = heif_family(b, n)) {
    found = {Kind::heif, heif, nullptr};
#if defined(VELDRIX_WITH_HEIF)
    found.open = open_heif;
#endif
    return found;
  }
  if (is_jxl(b, n)) {
    found = {Kind::jxl, "JPEG XL", nullptr};
#if defined(VELDRIX_WITH_JXL)
    found.open = open_jxl;
#endif
    return found;
  }
  if (const char* other = other_kind(b, n)) {
    return {Kind::other, other, nullptr};
  }
  return found;  // the BMP reader tells what it is not
}

// A picture tool that exists on the platform: on Windows "convert" is the
// system's disk conversion, and a file that can hold several pictures
// would give one BMP file each, so its first is named.
const char* conversion_advice(const Sniffed& kind) {
#if defined(_WIN32)
  const bool several = kind.kind == Kind::gif || kind.kind == Kind::tiff ||
                       kind.kind == Kind::webp || kind.kind == Kind::heif ||
                       kind.kind == Kind::jxl || std::strcmp(kind.name, "PDF") == 0;
  return several ? "magick FILE[0] FILE.bmp" : "magick FILE FILE.bmp";
#else
  (void)kind;
  return "convert FILE -auto-orient FILE.bmp";
#endif
}

// A source that cannot be opened: for want of memory (its block, its
// stream), or for the system's reason.
Problem open_failure(const std::string& name, int error) {
  if (error == ENOMEM) {
    return {Cause::no_memory, name, "not enough memory"};
  }
  return {Cause::cannot_open, name, system_cause(error, "cannot be opened")};
}

// The stream, for a reader to own from now on; stream itself is left
// closed, so that a failure later does not close the reader's file twice.
ByteReader handed_over(ByteReader& stream) {
  ByteReader handed = std::move(stream);
  stream = ByteReader{};
  return handed;
}

}  // namespace

Problem open_stream_source(ByteReader&& stream, const std::string& name,
                           const std::string& pix_name, TemporaryFiles* temporaries,
                           OpenSource& source) {
  source = OpenSource{};
  // The first block, looked at and left in place for the reader.
  if (refill(stream) == ReadResult::failed) {
    const int error = stream.error;
    close_reader(stream);
    return open_failure(name, error);
  }
  const Sniffed kind = sniff(read_pointer(stream), bytes_ready(stream));
  if (kind.kind == Kind::bmp) {
    source.bmp.reset(new (std::nothrow) SourceBitmap);  // NOLINT(modernize-make-unique)
    if (source.bmp == nullptr) {
      close_reader(stream);
      return {Cause::no_memory, name, "not enough memory"};
    }
    Problem problem = start_source_bitmap(handed_over(stream), name, *source.bmp);
    if (!failed(problem)) {
      source.rows = bitmap_row_source(*source.bmp);
    }
    return problem;
  }
  if (kind.open == nullptr) {
    close_reader(stream);
    const bool known = kind.kind != Kind::other;
    const bool vowel = std::strchr("AEIOU", kind.name[0]) != nullptr;
    return {Cause::bad_signature, name,
            std::string(vowel ? "an " : "a ") + kind.name + " picture, which " +
                (known ? "this build does not read" : "is not read") + "; convert it first, e.g. " +
                conversion_advice(kind)};
  }
  TopFirstPicture picture;
  ByteReader handed = handed_over(stream);
  Problem problem = kind.open(handed, name, picture);
  if (failed(problem)) {
    // HEIF names its format by the file's codec, JPEG XL as "JXL".
    if (kind.kind != Kind::heif && kind.kind != Kind::jxl) {
      problem.format = kind.name;
    }
    return problem;
  }
  source.top_first.reset(
      make_top_first_source(std::move(picture), pix_name, temporaries, source.rows));
  if (source.top_first == nullptr) {
    return {Cause::no_memory, name, "not enough memory"};
  }
  return {};
}

namespace {

Problem open_any(const std::string& name, const std::string& pix_name, ByteReader& stream,
                 OpenSource& source) {
  if (!open_reader(stream, name)) {
    return open_failure(name, stream.error);
  }
  return open_stream_source(std::move(stream), name, pix_name, nullptr, source);
}

}  // namespace

Problem open_source(const std::string& name, const std::string& pix_name, OpenSource& source) {
  source = OpenSource{};
  ByteReader stream;
  try {
    return open_any(name, pix_name, stream, source);
  } catch (...) {
    // Memory ran out for a name or the words of a problem (std::bad_alloc).
    // A stream a reader had taken over stays with it, unclosed.
    close_reader(stream);
    close_source(source.rows);
    Problem problem;
    problem.cause = Cause::no_memory;
    return problem;
  }
}

}  // namespace veldrix
