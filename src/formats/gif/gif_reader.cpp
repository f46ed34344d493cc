#include "formats/gif/gif_reader.h"

#include <gif_lib.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "core/background.h"
#include "formats/library.h"
#include "io/file_identity.h"

// giflib's functions, loaded when the first GIF file is opened
// (formats/library.h).
#define VELDRIX_GIF_FUNCTIONS(X) \
  X(DGif, Open)                  \
  X(DGif, CloseFile)             \
  X(DGif, GetRecordType)         \
  X(DGif, GetImageDesc)          \
  X(DGif, GetLine)               \
  X(DGif, GetExtension)          \
  X(DGif, GetExtensionNext)      \
  X(DGif, GetCode)               \
  X(DGif, GetCodeNext)           \
  X(Gif, ErrorString)

namespace veldrix {

namespace {

struct Gif {
  std::string failure;  // why it cannot be used; empty when it can
  VELDRIX_GIF_FUNCTIONS(VELDRIX_FUNCTION_FIELD)
};

const Gif& libgif() {
  static const Gif functions = [] {
    Gif f;
    VELDRIX_LOAD_FUNCTIONS(f, (VELDRIX_GIF_SONAME), VELDRIX_FIND_IN(0, VELDRIX_GIF_FUNCTIONS));
    return f;
  }();
  return functions;
}

struct GifState {
  ByteReader stream;
  std::string name;
  GifFileType* gif = nullptr;
  bool ended = false;  // a read found the file's end
  bool read_failed = false;
  int read_errno = 0;
  GifImageDesc frame{};                 // the first image's place, size and local table
  unsigned char palette[3 * 256] = {};  // its colours, blue, green, red; black past the table
  unsigned char background[3] = {};
  int transparent = -1;  // the first image's transparent index; -1 for none
  Background over;       // wanted: transparent pixels take its colour
  std::string note;      // of the images after the first
};

Problem problem(Cause cause, const std::string& name, const std::string& detail) {
  Problem p{cause, name, detail};
  p.format = "GIF";
  return p;
}

int read_input(GifFileType* gif, GifByteType* bytes, int length) {
  auto& state = *static_cast<GifState*>(gif->UserData);
  ByteReader& in = state.stream;
  int done = 0;
  while (done < length) {
    if (bytes_ready(in) == 0 && refill(in) != ReadResult::ok) {
      break;
    }
    std::size_t count = bytes_ready(in);
    if (count > static_cast<std::size_t>(length - done)) {
      count = static_cast<std::size_t>(length - done);
    }
    std::memcpy(bytes + done, read_pointer(in), count);
    skip(in, count);
    done += static_cast<int>(count);
  }
  if (done < length) {
    state.read_failed = in.state == ReadResult::failed;
    state.read_errno = in.error;
    state.ended = !state.read_failed;
  }
  return done;
}

// Why giflib stopped with error: the system, the file's end (whose words
// are given: giflib's are "failed to read"), or giflib's words.
Problem library_problem(const GifState& s, int error, const char* ended) {
  if (s.read_failed) {
    return problem(Cause::read_error, s.name, system_cause(s.read_errno, "read error"));
  }
  if (s.ended || error == D_GIF_ERR_EOF_TOO_SOON) {
    return problem(Cause::truncated, s.name, ended);
  }
  const char* words = libgif().ErrorString(error);
  const std::string detail = words != nullptr ? words : "decoding error";
  if (error == D_GIF_ERR_NOT_ENOUGH_MEM) {
    return problem(Cause::no_memory, s.name, "not enough memory");
  }
  return problem(Cause::damaged, s.name, detail);
}

// The same before the first image: what giflib cannot read there is a
// header it does not accept.
Problem header_problem(const GifState& s, int error, const char* ended) {
  Problem p = library_problem(s, error, ended);
  if (p.cause == Cause::damaged) {
    p.cause = Cause::format_refused;
  }
  return p;
}

void close_state(GifState* s) {
  if (s->gif != nullptr) {
    int error = 0;
    libgif().CloseFile(s->gif, &error);
  }
  close_reader(s->stream);
  delete s;
}

void close_gif(void* context) { close_state(static_cast<GifState*>(context)); }

const char* gif_note(const void* context) {
  return static_cast<const GifState*>(context)->note.c_str();
}

// Skips an extension's blocks. Returns false on giflib's error.
bool skip_extension(GifFileType* gif, int* transparent = nullptr) {
  int code = 0;
  GifByteType* block = nullptr;
  if (libgif().GetExtension(gif, &code, &block) == GIF_ERROR) {
    return false;
  }
  // A graphic control block: its length (4), flags (bit 0: an index is
  // transparent), the delay, the index.
  if (transparent != nullptr && code == GRAPHICS_EXT_FUNC_CODE && block != nullptr &&
      block[0] >= 4) {
    *transparent = (block[1] & 1) != 0 ? block[4] : -1;
  }
  while (block != nullptr) {
    if (libgif().GetExtensionNext(gif, &block) == GIF_ERROR) {
      return false;
    }
  }
  return true;
}

// Skips an image's compressed blocks, undecoded.
bool skip_image(GifFileType* gif) {
  int code_size = 0;
  GifByteType* block = nullptr;
  if (libgif().GetCode(gif, &code_size, &block) == GIF_ERROR) {
    return false;
  }
  while (block != nullptr) {
    if (libgif().GetCodeNext(gif, &block) == GIF_ERROR) {
      return false;
    }
  }
  return true;
}

// Counts the images after the first, up to the trailer or the first
// record giflib cannot read: they are told, not read.
void count_other_images(GifState& s) {
  std::int64_t images = 1;
  GifRecordType record = UNDEFINED_RECORD_TYPE;
  while (libgif().GetRecordType(s.gif, &record) != GIF_ERROR && record != TERMINATE_RECORD_TYPE) {
    const bool skipped = record == IMAGE_DESC_RECORD_TYPE
                             ? libgif().GetImageDesc(s.gif) != GIF_ERROR && skip_image(s.gif)
                             : record == EXTENSION_RECORD_TYPE && skip_extension(s.gif);
    images += record == IMAGE_DESC_RECORD_TYPE ? 1 : 0;
    if (!skipped) {
      break;
    }
  }
  s.note = first_of_note("frame", images);
}

// The screen row at top holding frame row (indices) at the frame's place,
// the background elsewhere.
void compose_row(const GifState& s, const unsigned char* indices, unsigned char* bgr) {
  const auto width = static_cast<std::size_t>(s.gif->SWidth);
  for (std::size_t x = 0; x < width; ++x) {
    std::memcpy(bgr + 3 * x, s.background, 3);
  }
  if (indices == nullptr) {
    return;
  }
  const auto left = static_cast<std::size_t>(s.frame.Left);
  for (std::size_t x = 0; x < static_cast<std::size_t>(s.frame.Width) && left + x < width; ++x) {
    std::memcpy(bgr + 3 * (left + x), s.palette + 3 * std::size_t{indices[x]}, 3);
  }
}

// The stored row of each line in the order an interlaced image gives them:
// every 8th from 0, every 8th from 4, every 4th from 2, every 2nd from 1.
std::int64_t interlaced_row(std::int64_t line, std::int64_t height) {
  const std::int64_t starts[4] = {0, 4, 2, 1};
  const std::int64_t steps[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    const std::int64_t in_pass =
        height > starts[pass] ? (height - starts[pass] + steps[pass] - 1) / steps[pass] : 0;
    if (line < in_pass) {
      return starts[pass] + line * steps[pass];
    }
    line -= in_pass;
  }
  return height;  // not reached for line < height
}

// An image's lines in the order the file gives them, from first on until
// the last: into lines at their rows when whole (interlaced), else each into
// the one line of lines.
struct FrameLines {
  std::unique_ptr<unsigned char[]> lines;
  std::size_t width = 0;
  std::int64_t height = 0;
  bool whole = false;
  std::int64_t decoded = 0;  // lines so far
};

unsigned char* line_at(const FrameLines& f, std::int64_t row) {
  return f.lines.get() + (f.whole ? f.width * static_cast<std::size_t>(row) : 0);
}

// Decodes lines up to (not including) last. Returns false on giflib's error.
bool decode_lines(GifState& s, FrameLines& f, std::int64_t last) {
  for (; f.decoded < last; ++f.decoded) {
    unsigned char* at = line_at(f, f.whole ? interlaced_row(f.decoded, f.height) : 0);
    if (libgif().GetLine(s.gif, at, static_cast<int>(f.width)) == GIF_ERROR) {
      return false;
    }
  }
  return true;
}

// The frame's rows: an interlaced image's held whole, in place; another's
// one at a time, each screen row made as its line is decoded; the lines
// below the screen decoded to reach the next record.
Problem decode_frame(GifState& s, RowSink& sink, unsigned char* bgr) {
  FrameLines f;
  f.width = static_cast<std::size_t>(s.frame.Width);
  f.height = s.frame.Height;
  f.whole = s.frame.Interlace;
  f.lines.reset(
      new (std::nothrow) unsigned char[f.whole ? f.width * static_cast<std::size_t>(f.height) + 1
                                               : f.width + 1]);
  if (f.lines == nullptr) {
    return problem(Cause::no_memory, s.name, "not enough memory");
  }
  bool read = !f.whole || decode_lines(s, f, f.height);
  for (std::int64_t y = 0; read && y < s.gif->SHeight; ++y) {
    const std::int64_t row = y - s.frame.Top;
    const bool in_frame = row >= 0 && row < f.height;
    read = !in_frame || f.whole || decode_lines(s, f, f.decoded + 1);
    compose_row(s, in_frame ? line_at(f, row) : nullptr, bgr);
    if (read && !sink.take(sink.context, bgr)) {
      return {};
    }
  }
  if (!read || !decode_lines(s, f, f.height)) {
    return library_problem(s, s.gif->Error, "ends before its last pixel");
  }
  return {};
}

Problem decode_gif(void* context, RowSink& sink) {
  GifState& s = *static_cast<GifState*>(context);
  std::unique_ptr<unsigned char[]> bgr(
      new (std::nothrow) unsigned char[3 * static_cast<std::size_t>(s.gif->SWidth) + 1]);
  if (bgr == nullptr) {
    return problem(Cause::no_memory, s.name, "not enough memory");
  }
  if (s.frame.Width == 0 || s.frame.Height == 0) {
    // An image of no pixels: giflib's line reader would run past its end.
    if (!skip_image(s.gif)) {
      return library_problem(s, s.gif->Error, "ends before its last pixel");
    }
    s.frame.Height = 0;
  }
  Problem decoded = decode_frame(s, sink, bgr.get());
  if (failed(decoded)) {
    return decoded;
  }
  count_other_images(s);
  return {};
}

// Each index's colour in table (null: none), blue, green, red; black past it.
void fill_palette(const ColorMapObject* table, unsigned char* palette) {
  std::memset(palette, 0, std::size_t{3} * 256);
  const int count = table != nullptr && table->Colors != nullptr ? table->ColorCount : 0;
  for (std::size_t i = 0; i < 256 && static_cast<int>(i) < count; ++i) {
    palette[3 * i] = table->Colors[i].Blue;
    palette[3 * i + 1] = table->Colors[i].Green;
    palette[3 * i + 2] = table->Colors[i].Red;
  }
}

// Reads the records up to the first image's descriptor.
Problem find_first_image(GifState& s) {
  GifRecordType record = UNDEFINED_RECORD_TYPE;
  for (;;) {
    if (libgif().GetRecordType(s.gif, &record) == GIF_ERROR) {
      return header_problem(s, s.gif->Error, "ends before its first image");
    }
    if (record == TERMINATE_RECORD_TYPE) {
      return problem(Cause::format_refused, s.name, "holds no image");
    }
    if (record == IMAGE_DESC_RECORD_TYPE) {
      break;
    }
    if (!skip_extension(s.gif, &s.transparent)) {
      return header_problem(s, s.gif->Error, "ends before its first image");
    }
  }
  if (libgif().GetImageDesc(s.gif) == GIF_ERROR) {
    return header_problem(s, s.gif->Error, "ends before its first image");
  }
  s.frame = s.gif->Image;
  // An interlaced image is held whole: its size is bounded as a picture's.
  if (s.frame.Interlace &&
      check_picture_bounds(s.frame.Width, s.frame.Height, s.stream.size) != Cause::none) {
    return problem(Cause::too_large, s.name,
                   "an image of " + std::to_string(s.frame.Width) + " x " +
                       std::to_string(s.frame.Height) + " pixels, more than its " +
                       std::to_string(s.stream.size) + " bytes can hold");
  }
  const ColorMapObject* global = s.gif->SColorMap;
  fill_palette(s.frame.ColorMap != nullptr ? s.frame.ColorMap : global, s.palette);
  if (global != nullptr && s.gif->SBackGroundColor < global->ColorCount) {
    const GifColorType& colour = global->Colors[s.gif->SBackGroundColor];
    s.background[0] = colour.Blue;
    s.background[1] = colour.Green;
    s.background[2] = colour.Red;
  }
  // Over a background, the transparent index and the screen the image does
  // not cover (alpha none or whole) take its colour.
  if (s.over.wanted) {
    const unsigned char over[3] = {s.over.blue, s.over.green, s.over.red};
    std::memcpy(s.background, over, 3);
    if (s.transparent >= 0) {
      std::memcpy(s.palette + 3 * static_cast<std::size_t>(s.transparent), over, 3);
    }
  }
  return {};
}

// giflib's own open: the signature, the screen and the global table.
Problem open_library(GifState& s) {
  int error = 0;
  errno = 0;
  s.gif = libgif().Open(&s, read_input, &error);
  if (s.gif == nullptr) {
    // giflib tells a colour table it found no memory for as "no screen
    // descriptor"; the C library's allocator left ENOMEM.
    if (errno == ENOMEM) {
      return problem(Cause::no_memory, s.name, "not enough memory");
    }
    if (error == D_GIF_ERR_NOT_GIF_FILE) {
      const char* words = libgif().ErrorString(error);
      return problem(Cause::format_refused, s.name, words != nullptr ? words : "not a GIF file");
    }
    return header_problem(s, error, "ends inside its header");
  }
  if (check_picture_bounds(s.gif->SWidth, s.gif->SHeight, s.stream.size) != Cause::none) {
    return problem(Cause::too_large, s.name,
                   "claims " + std::to_string(s.gif->SWidth) + " x " +
                       std::to_string(s.gif->SHeight) + " pixels, more than its " +
                       std::to_string(s.stream.size) + " bytes can hold");
  }
  return find_first_image(s);
}

}  // namespace

Problem open_gif(ByteReader& stream, const std::string& name, TopFirstPicture& picture) {
  if (!libgif().failure.empty()) {
    close_reader(stream);
    return unloaded_library("GIF", libgif().failure, name);
  }
  picture.opened = reader_stamp(stream);
  auto* s = new (std::nothrow) GifState;
  if (s == nullptr) {
    close_reader(stream);
    return problem(Cause::no_memory, name, "not enough memory");
  }
  s->stream = std::move(stream);
  stream = ByteReader{};  // the state closes the file now
  s->name = name;
  s->over = picture.background;
  Problem opened = open_library(*s);
  if (failed(opened)) {
    close_state(s);
    return opened;
  }
  picture.format = "GIF";
  picture.name = name;
  picture.width = s->gif->SWidth;
  picture.height = s->gif->SHeight;
  picture.decoder.state = s;
  picture.decoder.decode = decode_gif;
  picture.decoder.close = close_gif;
  picture.decoder.note = gif_note;
  return {};
}

}  // namespace veldrix
