#include "formats/source.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "formats/formats.h"
#include "formats/top_first.h"
#include "io/byte_stream.h"

namespace veldrix {

void TopFirstSourceFree::operator()(TopFirstSource* source) const { free_top_first_source(source); }

namespace {

// The stream, for a reader to own from now on; stream itself is left
// closed, so that a failure later does not close the reader's file twice.
ByteReader handed_over(ByteReader& stream) {
  ByteReader handed = std::move(stream);
  // A move alone promises nothing about what the old object still holds, so it is overwritten with
  // a fresh one.
  stream = ByteReader{};
  return handed;
}

// A picture tool that exists on the platform: on Windows "convert" is the
// system's disk conversion, and a file that can hold several pictures
// would give one BMP file each, so its first is named.
const char* conversion_advice(const char* what) {
#if defined(_WIN32)
  bool several = false;
  for (const char* kind : {"GIF", "TIFF", "WebP", "HEIC", "AVIF", "JXL", "PDF"}) {
    several = several || std::strcmp(what, kind) == 0;
  }
  return several ? "magick FILE[0] FILE.bmp" : "magick FILE FILE.bmp";
#else
  (void)what;
  return "convert FILE -auto-orient FILE.bmp";
#endif
}

}  // namespace

namespace {

// Opens the source as its format; kind is set to that format's row, BMP's
// until its first bytes are read.
Problem open_as_sniffed(ByteReader&& stream, const std::string& name, const std::string& pix_name,
                        TemporaryFiles* temporaries, std::uint64_t most_decoder_memory,
                        OpenSource& source, const Format*& kind_of, const Background& background) {
  // The first block, looked at and left in place for the reader.
  if (refill(stream) == ReadResult::failed) {
    const int error = stream.error;
    close_reader(stream);
    return open_failure(name, error);
  }
  const Sniffed kind = sniff(read_pointer(stream), bytes_ready(stream));
  if (kind.format != nullptr) {
    kind_of = kind.format;
  }
  if (kind.format == formats().rows) {
    source.bmp.reset(new (std::nothrow) SourceBitmap);  // NOLINT(modernize-make-unique)
    if (source.bmp == nullptr) {
      close_reader(stream);
      return {Cause::no_memory, name, "not enough memory"};
    }
    Problem problem = start_source_bitmap(handed_over(stream), name, *source.bmp, background);
    if (!failed(problem)) {
      source.rows = bitmap_row_source(*source.bmp);
    }
    return problem;
  }
  if (kind.format == nullptr || kind.format->open == nullptr) {
    close_reader(stream);
    const char* what = kind.format != nullptr ? kind.format->name : kind.unread;
    const bool vowel = std::strchr("AEIOU", what[0]) != nullptr;
    return {Cause::bad_signature, name,
            std::string(vowel ? "an " : "a ") + what + " picture, which " +
                (kind.format != nullptr ? "this build does not read" : "is not read") +
                "; convert it first, e.g. " + conversion_advice(what)};
  }
  TopFirstPicture picture;
  picture.most_memory = most_decoder_memory;
  picture.background = background;
  ByteReader handed = handed_over(stream);
  Problem problem = kind.format->open(handed, name, picture);
  if (failed(problem)) {
    return problem;
  }
  picture.format = kind.format->name;
  source.top_first.reset(
      make_top_first_source(std::move(picture), pix_name, temporaries, source.rows));
  if (source.top_first == nullptr) {
    return {Cause::no_memory, name, "not enough memory"};
  }
  return {};
}

}  // namespace

Problem open_failure(const std::string& name, int error) {
  Problem problem =
      error == ENOMEM ? Problem{Cause::no_memory, name, "not enough memory"}
                      : Problem{Cause::cannot_open, name, system_cause(error, "cannot be opened")};
  problem.format = formats().rows[0].name;
  return problem;
}

Problem open_stream_source(ByteReader&& stream, const std::string& name,
                           const std::string& pix_name, TemporaryFiles* temporaries,
                           OpenSource& source, std::uint64_t most_decoder_memory,
                           const Background& background) {
  source = OpenSource{};
  // The one place the format's name is set: in the problems and the facts.
  const Format* kind = formats().rows;
  Problem problem = open_as_sniffed(std::move(stream), name, pix_name, temporaries,
                                    most_decoder_memory, source, kind, background);
  problem.format = kind->name;
  if (!failed(problem)) {
    source.rows.facts.format = kind->name;
  }
  return problem;
}

namespace {

Problem open_any(const std::string& name, const std::string& pix_name, ByteReader& stream,
                 OpenSource& source) {
  if (!open_reader(stream, name)) {
    return open_failure(name, stream.error);
  }
  // std::move only binds the reference, so the caller's own stream is the one that handed_over
  // later resets. open_source can then close it without touching a file that a reader owns.
  return open_stream_source(std::move(stream), name, pix_name, nullptr, source);
}

}  // namespace

Problem open_source(const std::string& name, const std::string& pix_name, OpenSource& source) {
  source = OpenSource{};
  // Declared outside the try block, so that the handler can still reach it.
  ByteReader stream;
  try {
    return open_any(name, pix_name, stream, source);
  } catch (...) {
    // Memory ran out for a name or the words of a problem (std::bad_alloc).
    // A stream a reader had taken over stays with it, unclosed.
    close_reader(stream);
    close_source(source.rows);
    // Holds only the cause, because copying the name would need the memory that has just run out.
    Problem problem;
    problem.cause = Cause::no_memory;
    return problem;
  }
}

}  // namespace veldrix
