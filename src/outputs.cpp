#include "outputs.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "bmp_header.h"
#include "source_bitmap.h"

namespace veldrix {

// What one batch of rows writes at most: its lines and "S" lines, its copy
// bytes and alignment bytes (plus one byte of the last four-byte store).
constexpr std::size_t batch_text_room =
    max_batch_pixels * max_pixel_line + max_batch_rows * (pixel_line_reach + pix_row_end.size());
static_assert(batch_text_room <= max_write_room, "a batch's lines fit in one request");
static_assert(3 * max_batch_pixels + 3 * max_batch_rows + 1 <= max_write_room,
              "a batch's copy bytes fit in one request");

const char* output_message(OutputProblem problem) {
  switch (problem) {
    case OutputProblem::pix_write:
      return "PIX file write error.";
    case OutputProblem::csv_write:
      return "CSV file write error.";
    case OutputProblem::gray_write:
      return "GrayscaleBMP file write error.";
    case OutputProblem::pix_is_source:
      return "PIX file would replace the source.";
    case OutputProblem::csv_is_source:
      return "CSV file would replace the source.";
    case OutputProblem::gray_is_source:
      return "GrayscaleBMP file would replace the source.";
    case OutputProblem::csv_is_pix:
      return "CSV file would replace the PIX file.";
    case OutputProblem::gray_is_pix:
      return "GrayscaleBMP file would replace the PIX file.";
    case OutputProblem::gray_is_csv:
      return "GrayscaleBMP file would replace the CSV file.";
    case OutputProblem::console_is_source:
      return "BMP file would receive the console output.";
    case OutputProblem::console_is_pix:
      return "PIX file would receive the console output.";
    case OutputProblem::console_is_csv:
      return "CSV file would receive the console output.";
    case OutputProblem::console_is_gray:
      return "GrayscaleBMP file would receive the console output.";
    case OutputProblem::no_memory:
      return "Not enough memory.";
    case OutputProblem::console_write:
      return "Console write error.";
    default:
      return "";
  }
}

namespace {

// The outputs in the order PIX, CSV, copy, and what each one's problems are.
struct OutputSlot {
  bool wanted;
  const Destination& place;
  ByteWriter& file;
  OutputProblem write;
  OutputProblem is_source;
  OutputProblem is_console;
};

struct OutputSlots {
  OutputSlot slot[3];
};

OutputSlots slots_of(Outputs& out) {
  return {{
      {true, out.pix.place, out.pix.file, OutputProblem::pix_write, OutputProblem::pix_is_source,
       OutputProblem::console_is_pix},
      {out.csv_wanted, out.csv.place, out.csv.file, OutputProblem::csv_write,
       OutputProblem::csv_is_source, OutputProblem::console_is_csv},
      {out.gray_wanted, out.gray.place, out.gray.file, OutputProblem::gray_write,
       OutputProblem::gray_is_source, OutputProblem::console_is_gray},
  }};
}

// The first clash, with now[i] the regular file under output i's final name.
// Devices and FIFOs written in place never clash: only regular files can be
// lost.
OutputProblem find_clash(const Outputs& out, const OutputSlots& outputs, const FileIdentity* now) {
  const OutputSlot* const slot = outputs.slot;
  for (std::size_t i = 0; i < 3; ++i) {
    if (slot[i].wanted && same_file(now[i], out.source)) {
      return slot[i].is_source;
    }
  }
  struct Pair {
    std::size_t later, earlier;
    OutputProblem problem;
  };
  const Pair pairs[] = {{1, 0, OutputProblem::csv_is_pix},
                        {2, 0, OutputProblem::gray_is_pix},
                        {2, 1, OutputProblem::gray_is_csv}};
  for (const Pair& pair : pairs) {
    const OutputSlot& a = slot[pair.later];
    const OutputSlot& b = slot[pair.earlier];
    if (a.wanted && b.wanted && !a.place.in_place && !b.place.in_place &&
        (same_file(now[pair.later], now[pair.earlier]) || same_place(a.place, b.place))) {
      return pair.problem;
    }
  }
  if (same_file(out.console, out.source)) {
    return OutputProblem::console_is_source;
  }
  for (std::size_t i = 0; i < 3; ++i) {
    if (slot[i].wanted && same_file(out.console, now[i])) {
      return slot[i].is_console;
    }
  }
  return OutputProblem::none;
}

}  // namespace

OutputProblem prepare_outputs(Outputs& out, const ConversionSettings& settings,
                              const FileIdentity& source, const FileIdentity& console) {
  out.csv_wanted = settings.csv_wanted;
  out.gray_wanted = settings.gray_wanted;
  out.pix.plain = settings.trace_wanted;
  start_lines(out.pix.lines);
  out.source = source;
  out.console = console;
  // Looked up by name, and kept only while the name leads to the open source.
  const FileStamp named = regular_file_stamp(settings.src_name);
  out.source_size = same_file(named.identity, source) ? named.size : 0;
  out.pix.place = find_destination(settings.pix_name);
  if (out.csv_wanted) {
    out.csv.place = find_destination(settings.csv_name);
  }
  if (out.gray_wanted) {
    out.gray.place = find_destination(settings.gry_name);
  }
  const OutputSlots outputs = slots_of(out);
  const FileIdentity found[3] = {out.pix.place.file, out.csv.place.file, out.gray.place.file};
  if (const OutputProblem clash = find_clash(out, outputs, found); clash != OutputProblem::none) {
    return clash;
  }
  // Every buffer before the first file, so that running out of memory
  // leaves nothing behind. They are taken in the order the files are
  // created, CSV, PIX, copy: the row loop was measured 5% slower with -c -g
  // when the PIX file's block came first, from where the blocks then lie.
  constexpr std::size_t creation_order[] = {1, 0, 2};
  for (const std::size_t i : creation_order) {
    const OutputSlot& slot = outputs.slot[i];
    if (slot.wanted && !prepare_writer(slot.file, slot.place)) {
      return OutputProblem::no_memory;
    }
  }
  return OutputProblem::none;
}

namespace {

constexpr std::uint64_t most_bytes = ~std::uint64_t{0};

std::uint64_t decimal_digits(std::uint64_t value) {
  std::uint64_t digits = 1;
  for (; value >= 10; value /= 10) {
    ++digits;
  }
  return digits;
}

std::uint64_t saturated_product(std::uint64_t a, std::uint64_t b) {
  return b != 0 && a > most_bytes / b ? most_bytes : a * b;
}

std::uint64_t saturated_sum(std::uint64_t a, std::uint64_t b) {
  return a > most_bytes - b ? most_bytes : a + b;
}

// Upper bounds of the outputs' sizes, in the order PIX, CSV, copy.
struct OutputBounds {
  std::uint64_t bytes[3];
};

// The bounds for the picture of header from a source of source_size bytes.
// No pixel line is longer than the last column's digits, the last row's,
// two commas, three digits of gray level and CR LF; the PIX file adds its
// header and an "S" line per row, and the copy 3 bytes per pixel and at most
// 3 after each row. Uncompressed, a bitmap holds no more than 8 pixels in a
// byte (1-bit pixels), which bounds what a source that is cut short, or
// claims far more than it holds, can make. RLE runs can hold more: only the
// start of such a picture's outputs is reserved then. A bound past 64 bits
// is the largest value, which is never reserved.
OutputBounds output_bounds(const BitmapHeader& header, std::uint64_t source_size) {
  const auto width = static_cast<std::uint64_t>(std::max(header.width, 0));
  const auto height = static_cast<std::uint64_t>(std::max(header.height, 0));
  const std::uint64_t stored =
      source_size > bitmap_header_size ? source_size - bitmap_header_size : 0;
  const std::uint64_t lines = std::min(width * height, saturated_product(stored, 8));  // < 2^62
  const std::uint64_t rows = width == 0 ? height : std::min(height, lines / width + 1);
  const std::uint64_t line =
      lines == 0 ? 0 : decimal_digits(width - 1) + decimal_digits(height - 1) + 7;
  const std::uint64_t text = saturated_product(lines, line);
  const std::uint64_t pix = saturated_sum(text, pix_header.size() + pix_row_end.size() * rows);
  // Below 2^64: fewer than 2^31 rows of fewer than 3 * 2^31 + 3 bytes.
  const std::uint64_t gray =
      bitmap_header_size + std::min(height * (3 * width + width % 4), 3 * lines + 3 * rows);
  return {{pix, text, gray}};
}

// Reserves the blocks of each output file for its bound, for all of them or
// none: a reservation kept while another output's was refused could take
// the room that output needs, where the real sizes would fit. Devices and
// FIFOs take no part, and nothing is reserved for a source of unknown size.
// header is the copy's, whose picture is the source's.
void reserve_outputs(Outputs& out, const BitmapHeader& header) {
  if (out.source_size == 0) {
    return;
  }
  const OutputBounds bounds = output_bounds(header, out.source_size);
  const OutputSlots outputs = slots_of(out);
  bool reserved = true;
  for (std::size_t i = 0; i < 3 && reserved; ++i) {
    const OutputSlot& slot = outputs.slot[i];
    reserved = !slot.wanted || slot.place.in_place || reserve_blocks(slot.file, bounds.bytes[i]);
  }
  if (!reserved) {
    for (const OutputSlot& slot : outputs.slot) {
      release_blocks(slot.file);
    }
  }
}

}  // namespace

OutputProblem create_outputs(Outputs& out, const unsigned char* header_bytes) {
  if (out.csv_wanted && !create_file(out.csv.file)) {
    return OutputProblem::csv_write;
  }
  if (!create_file(out.pix.file)) {
    return OutputProblem::pix_write;
  }
  put_bytes(out.pix.file, pix_header.data(), pix_header.size());
  if (out.gray_wanted) {
    if (!create_file(out.gray.file)) {
      return OutputProblem::gray_write;
    }
    put_bytes(out.gray.file, reinterpret_cast<const char*>(header_bytes), bitmap_header_size);
  }
  reserve_outputs(out, decode_header(header_bytes, bitmap_header_size, -1));
  return OutputProblem::none;
}

namespace {

// The copy's bytes of count pixels: each level three times. Returns the end.
inline char* put_gray_pixels(char* out, const unsigned char* levels, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    // Four copies of the level; the fourth is overwritten by the next pixel.
    const std::uint32_t copies = levels[i] * 0x01010101u;
    std::memcpy(out + 3 * i, &copies, sizeof copies);
  }
  return out + 3 * count;
}

}  // namespace

void write_rows(Outputs& out, const unsigned char* levels, const PixelRows& rows) {
  // One request per output for the whole batch; the CSV file copies each
  // row's lines from the PIX file's block.
  const std::size_t count = rows.count;
  char* const pix = writer_room(out.pix.file, rows_room(count, rows.rows));
  LineCursor& lines = out.pix.lines;
  // Where the lines of each whole row, or of the part of a row, end.
  char* line_ends[max_batch_rows];
  const std::size_t pieces = rows.rows_end ? rows.rows : 1;
  char* pix_end = nullptr;
  if (rows.rows_end) {
    pix_end = out.pix.plain ? format_rows_plain(lines, levels, count, rows.rows, pix, line_ends)
                            : format_rows(lines, levels, count, rows.rows, pix, line_ends);
  } else {
    // Part of a row.
    pix_end = out.pix.plain ? format_lines_plain(lines, levels, count, pix)
                            : format_lines(lines, levels, count, pix);
    line_ends[0] = pix_end;
  }
  commit(out.pix.file, static_cast<std::size_t>(pix_end - pix));
  if (out.csv_wanted) {
    char* const csv = writer_room(out.csv.file, rows.rows * lines_room(count));
    char* csv_end = csv;
    const char* row_start = pix;
    for (std::size_t r = 0; r < pieces; ++r) {
      const auto length = static_cast<std::size_t>(line_ends[r] - row_start);
      std::memcpy(csv_end, row_start, length);
      csv_end += length;
      row_start = line_ends[r] + pix_row_end.size();
    }
    commit(out.csv.file, static_cast<std::size_t>(csv_end - csv));
  }
  if (out.gray_wanted) {
    char* const gray = writer_room(out.gray.file, rows.rows * (3 * count + 3) + 1);
    char* gray_end = gray;
    for (std::size_t r = 0; r < rows.rows; ++r) {
      gray_end = put_gray_pixels(gray_end, levels + r * count, count);
      if (rows.rows_end) {
        const unsigned char* alignment = rows.alignment + r * rows.stride;
        for (std::size_t i = 0; i < rows.alignment_count; ++i) {
          gray_end[i] = static_cast<char>(alignment[i]);
        }
        gray_end += rows.alignment_count;
      }
    }
    commit(out.gray.file, static_cast<std::size_t>(gray_end - gray));
  }
}

void end_cut_row(Outputs& out) { put_bytes(out.pix.file, pix_row_end.data(), pix_row_end.size()); }

OutputProblem close_outputs(Outputs& out) {
  close_writer(out.pix.file);
  close_writer(out.csv.file);
  close_writer(out.gray.file);
  return output_problem(out);
}

OutputProblem place_outputs(Outputs& out) {
  const OutputSlots outputs = slots_of(out);
  const FileIdentity now[3] = {regular_file_identity(out.pix.file.final_name),
                               regular_file_identity(out.csv.file.final_name),
                               regular_file_identity(out.gray.file.final_name)};
  if (const OutputProblem clash = find_clash(out, outputs, now); clash != OutputProblem::none) {
    return clash;
  }
  for (const OutputSlot& slot : outputs.slot) {
    if (slot.wanted && !put_in_place(slot.file)) {
      return slot.write;
    }
  }
  return OutputProblem::none;
}

void abandon_outputs(Outputs& out) {
  abandon_writer(out.pix.file);
  abandon_writer(out.csv.file);
  abandon_writer(out.gray.file);
}

}  // namespace veldrix
