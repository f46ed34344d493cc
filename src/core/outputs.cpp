#include "core/outputs.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace veldrix {

// What one batch of rows writes at most: its lines and "S" lines, its copy
// bytes and alignment bytes (plus one byte of the last four-byte store).
constexpr std::size_t batch_text_room =
    max_batch_pixels * max_pixel_line + max_batch_rows * (pixel_line_reach + pix_row_end.size());
static_assert(batch_text_room <= max_write_room, "a batch's lines fit in one request");
static_assert(3 * max_batch_pixels + 3 * max_batch_rows + 1 <= max_write_room,
              "a batch's copy bytes fit in one request");

namespace {

std::string pix_name_rule(const NameParts& parts) { return std::string(parts.stem) + "pix"; }

std::string csv_name_rule(const NameParts& parts) { return std::string(parts.stem) + "csv"; }

std::string gray_name_rule(const NameParts& parts) {
  return gray_name(parts.directory, parts.file, parts.long_names);
}

}  // namespace

const OutputRule output_rules[output_kinds] = {
    {"PIX", "PIX file", nullptr, &ConversionSettings::pix_name, pix_name_rule, Cause::pix_write,
     Cause::pix_is_source, Cause::console_is_pix, Cause::pix_in_call},
    {"CSV", "CSV file", &ConversionSettings::csv_wanted, &ConversionSettings::csv_name,
     csv_name_rule, Cause::csv_write, Cause::csv_is_source, Cause::console_is_csv,
     Cause::csv_in_call},
    {"GrayscaleBMP", "grayscale copy", &ConversionSettings::gray_wanted,
     &ConversionSettings::gry_name, gray_name_rule, Cause::gray_write, Cause::gray_is_source,
     Cause::console_is_gray, Cause::gray_in_call},
};

std::size_t utf8_character_length(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  // The second byte's range, narrowed against overlong forms, surrogates
  // and values past U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead < 0x80) {
    return 1;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    low = lead == 0xE0 ? 0xA0 : 0x80;
    high = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) {
    return 0;
  }
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) {
      return 0;
    }
  }
  return length;
}

std::size_t leading_characters(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  std::size_t cut = 0;
  for (std::size_t characters = 0; end < text.size(); ++characters) {
    if (characters == count) {
      cut = end;
    }
    const std::size_t length = utf8_character_length(text.substr(end));
    if (length == 0) {
      return std::min(text.size(), count);
    }
    end += length;
  }
  // The whole text is valid: cut after count characters, if it has more.
  return cut != 0 || count == 0 ? cut : text.size();
}

std::string gray_name(std::string_view directory, std::string_view file, bool long_names) {
  std::string base = "g_";
  if (long_names) {
    base += file.substr(0, !file.empty() && file.back() == '.' ? file.size() - 1 : file.size());
  } else {
    // The copy's base name keeps "g_" and at most five characters.
    base += file.substr(0, leading_characters(file, 5));
    while (base.size() > 2 && base.back() == '.') {
      base.pop_back();
    }
  }
  std::string name(directory);
  name += base;
  name += ".bmp";
  return name;
}

namespace {

// The first clash, with now[i] the regular file under output i's final name.
// Devices and FIFOs written in place never clash: only regular files can be
// lost.
Cause find_clash(const Outputs& out, const FileIdentity* now) {
  const OutputFile* const file = out.files;
  for (std::size_t i = 0; i < output_kinds; ++i) {
    if (file[i].wanted && same_file(now[i], out.source)) {
      return output_rules[i].is_source;
    }
  }
  struct Pair {
    OutputKind later, earlier;
    Cause cause;
  };
  const Pair pairs[] = {{OutputKind::csv, OutputKind::pix, Cause::csv_is_pix},
                        {OutputKind::gray, OutputKind::pix, Cause::gray_is_pix},
                        {OutputKind::gray, OutputKind::csv, Cause::gray_is_csv}};
  for (const Pair& pair : pairs) {
    const auto later = static_cast<std::size_t>(pair.later);
    const auto earlier = static_cast<std::size_t>(pair.earlier);
    const OutputFile& a = file[later];
    const OutputFile& b = file[earlier];
    if (a.wanted && b.wanted && !a.place.in_place && !b.place.in_place &&
        (same_file(now[later], now[earlier]) || same_place(a.place, b.place))) {
      return pair.cause;
    }
  }
  for (const FileIdentity& console : out.console) {
    if (same_file(console, out.source)) {
      return Cause::console_is_source;
    }
    for (std::size_t i = 0; i < output_kinds; ++i) {
      if (file[i].wanted && same_file(console, now[i])) {
        return output_rules[i].is_console;
      }
    }
  }
  return Cause::none;
}

}  // namespace

Cause prepare_outputs(Outputs& out, const ConversionSettings& settings, const FileIdentity& source,
                      const OutputTargets& targets) {
  out.plain = settings.trace_wanted;
  start_lines(out.lines);
  out.source = source;
  std::copy(std::begin(targets.console), std::end(targets.console), std::begin(out.console));
  out.thread_always = targets.writer_thread_always;
  // Looked up by name, and kept only while the name leads to the open source.
  const FileStamp named = regular_file_stamp(settings.src_name);
  out.source_size = same_file(named.identity, source) ? named.size : 0;
  FileIdentity found[output_kinds];
  for (std::size_t i = 0; i < output_kinds; ++i) {
    OutputFile& file = out.files[i];
    file.wanted = output_wanted(output_rules[i], settings);
    if (file.wanted && targets.sinks[i].write != nullptr) {
      file.place.in_place = true;  // no file of its own
    } else if (file.wanted) {
      file.place = find_destination(settings.*output_rules[i].name);
    }
    found[i] = file.place.file;
  }
  if (const Cause clash = find_clash(out, found); clash != Cause::none) {
    return clash;
  }
  // Every buffer before the first file, so that running out of memory
  // leaves nothing behind. They are taken in the order the files are
  // created, CSV, PIX, copy: the row loop was measured 5% slower with -c -g
  // when the PIX file's block came first, from where the blocks then lie.
  constexpr OutputKind creation_order[] = {OutputKind::csv, OutputKind::pix, OutputKind::gray};
  for (const OutputKind kind : creation_order) {
    OutputFile& file = output_file(out, kind);
    if (!file.wanted) {
      continue;
    }
    if (!prepare_writer(file.file, file.place)) {
      return Cause::no_memory;
    }
    const OutputSink& sink = targets.sinks[static_cast<std::size_t>(kind)];
    file.file.stream.sink = sink.write;
    file.file.stream.sink_user = sink.user;
    file.file.temporaries = targets.temporaries;
    // The trace is told with each pixel as it is made; a sink is called
    // on the converting thread.
    if (sink.write == nullptr && !settings.trace_wanted && out.alone) {
      if (out.thread == nullptr) {
        out.thread.reset(make_writer_thread());  // null: written the plain way
      }
      file.file.stream.thread = out.thread.get();
    }
  }
  return Cause::none;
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

// The bounds for a picture of facts whose source holds at most most_pixels
// pixels. No pixel line is longer than the last column's digits, the last
// row's, two commas, three digits of gray level and CR LF; the PIX file adds
// its header and an "S" line per row, and the copy 3 bytes per pixel and at
// most 3 after each row. A source that is cut short, or claims far more than
// it holds, makes no more than its bytes hold (RLE runs can hold more than a
// BMP source's bound says: only the start of such a picture's outputs is
// reserved then). A bound past 64 bits is the largest value, which is never
// reserved.
OutputBounds output_bounds(const PictureFacts& facts) {
  const auto width = static_cast<std::uint64_t>(std::max(facts.width, 0));
  const auto height = static_cast<std::uint64_t>(std::max(facts.height, 0));
  const std::uint64_t lines = std::min(width * height, facts.most_pixels);  // < 2^62
  const std::uint64_t rows = width == 0 ? height : std::min(height, lines / width + 1);
  const std::uint64_t line =
      lines == 0 ? 0 : decimal_digits(width - 1) + decimal_digits(height - 1) + 7;
  const std::uint64_t text = saturated_product(lines, line);
  const std::uint64_t pix = saturated_sum(text, pix_header.size() + pix_row_end.size() * rows);
  // Below 2^64: fewer than 2^31 rows of fewer than 3 * 2^31 + 3 bytes.
  const std::uint64_t gray =
      copy_header_size + std::min(height * (3 * width + width % 4), 3 * lines + 3 * rows);
  return {{pix, text, gray}};
}

// Reserves the blocks of each output file for its bound, for all of them or
// none: a reservation kept while another output's was refused could take
// the room that output needs, where the real sizes would fit. Devices and
// FIFOs take no part, and nothing is reserved for a source of unknown size.
void reserve_outputs(Outputs& out, const PictureFacts& facts) {
  if (out.source_size == 0) {
    return;
  }
  const OutputBounds bounds = output_bounds(facts);
  bool reserved = true;
  for (std::size_t i = 0; i < output_kinds && reserved; ++i) {
    OutputFile& file = out.files[i];
    reserved = !file.wanted || file.place.in_place || reserve_blocks(file.file, bounds.bytes[i]);
  }
  if (!reserved) {
    for (OutputFile& file : out.files) {
      release_blocks(file.file);
    }
  }
}

// A picture of less PIX text than this writes its blocks itself: starting
// the thread, its buffers' first pages and the hand-overs cost more than
// the writes it could overlap (measured on a quiet machine, thread against
// none: 12 MP, 170 MB of text, 1.02 to 1.07 times slower; 100 MP, 1.5 GB,
// 0.93 to 1.00; at 1 MP 1.3 times slower on a busy one).
constexpr std::uint64_t least_threaded_text = std::uint64_t{512} << 20;

// With every processor busy the two threads take turns on one, and the
// thread only adds its hand-overs (measured 1.1 to 1.25 times slower at
// 12 MP with 20 to 40 threads runnable on 15 processors).
void drop_unpaying_thread(Outputs& out, const PictureFacts& facts) {
  if (out.thread == nullptr || out.thread_always ||
      (output_bounds(facts).bytes[0] >= least_threaded_text && processor_free())) {
    return;
  }
  for (OutputFile& file : out.files) {
    file.file.stream.thread = nullptr;
  }
  out.thread.reset();
}

void put_u32(unsigned char* at, std::uint64_t value) {
  for (int i = 0; i < 4; ++i) {
    at[i] = static_cast<unsigned char>(value >> (8 * i));
  }
}

}  // namespace

// Rows of whole 32-bit words. Sizes past 32 bits wrap, as other writers let
// them.
void make_copy_header(const PictureFacts& facts, unsigned char* h) {
  const std::uint64_t row =
      (3 * std::uint64_t{static_cast<std::uint32_t>(facts.width)} + 3) / 4 * 4;
  const std::uint64_t image = row * static_cast<std::uint32_t>(facts.height);
  std::memset(h, 0, copy_header_size);
  h[0] = 'B';
  h[1] = 'M';
  put_u32(h + 2, copy_header_size + image);
  put_u32(h + 10, copy_header_size);
  put_u32(h + 14, 40);
  put_u32(h + 18, static_cast<std::uint32_t>(facts.width));
  put_u32(h + 22, static_cast<std::uint32_t>(facts.height));
  h[26] = 1;
  h[28] = 24;
  put_u32(h + 34, image);
  put_u32(h + 38, static_cast<std::uint32_t>(facts.x_resolution));
  put_u32(h + 42, static_cast<std::uint32_t>(facts.y_resolution));
}

namespace {

// Creates an output's file; one with a sink has none.
bool create_output(ReplacingWriter& writer) {
  return writer.stream.sink != nullptr || create_file(writer);
}

// The cause of an output that cannot be created: no memory for its stream,
// else its write cause.
Cause creation_failure(const OutputFile& file, OutputKind kind) {
  return file.file.stream.error == ENOMEM ? Cause::no_memory
                                          : output_rules[static_cast<std::size_t>(kind)].write;
}

}  // namespace

Cause create_outputs(Outputs& out, const PictureFacts& facts) {
  OutputFile& csv = output_file(out, OutputKind::csv);
  OutputFile& pix = output_file(out, OutputKind::pix);
  OutputFile& gray = output_file(out, OutputKind::gray);
  // The CSV file before the PIX file, as the program has always made them:
  // a folder that refuses every file is told by the first it refuses.
  if (csv.wanted && !create_output(csv.file)) {
    return creation_failure(csv, OutputKind::csv);
  }
  if (!create_output(pix.file)) {
    return creation_failure(pix, OutputKind::pix);
  }
  put_bytes(pix.file.stream, pix_header.data(), pix_header.size());
  if (gray.wanted) {
    if (!create_output(gray.file)) {
      return creation_failure(gray, OutputKind::gray);
    }
    unsigned char own[copy_header_size];
    const unsigned char* header = facts.copy_header;
    if (header == nullptr) {
      make_copy_header(facts, own);
      header = own;
    }
    put_bytes(gray.file.stream, reinterpret_cast<const char*>(header), copy_header_size);
  }
  reserve_outputs(out, facts);
  drop_unpaying_thread(out, facts);
  return Cause::none;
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

// The PIX lines of a batch, and where the lines of each whole row (or of the
// part of a row) end, for the CSV file to copy.
struct PixBatch {
  const char* text;
  char* line_ends[max_batch_rows];
  std::size_t pieces;
};

void write_pix(Outputs& out, const unsigned char* levels, const PixelRows& rows, PixBatch& batch) {
  ByteWriter& file = output_file(out, OutputKind::pix).file.stream;
  const std::size_t count = rows.count;
  char* const pix = writer_room(file, rows_room(count, rows.rows));
  LineCursor& lines = out.lines;
  char* pix_end = nullptr;
  if (rows.rows_end) {
    pix_end = out.plain ? format_rows_plain(lines, levels, count, rows.rows, pix, batch.line_ends)
                        : format_rows(lines, levels, count, rows.rows, pix, batch.line_ends);
  } else {
    // Part of a row.
    pix_end = out.plain ? format_lines_plain(lines, levels, count, pix)
                        : format_lines(lines, levels, count, pix);
    batch.line_ends[0] = pix_end;
  }
  commit(file, static_cast<std::size_t>(pix_end - pix));
  batch.text = pix;
  batch.pieces = rows.rows_end ? rows.rows : 1;
}

// The CSV lines: each row's lines copied from the PIX file's block.
void write_csv(Outputs& out, const PixelRows& rows, const PixBatch& batch) {
  ByteWriter& file = output_file(out, OutputKind::csv).file.stream;
  char* const csv = writer_room(file, rows.rows * lines_room(rows.count));
  char* csv_end = csv;
  const char* row_start = batch.text;
  for (std::size_t r = 0; r < batch.pieces; ++r) {
    const auto length = static_cast<std::size_t>(batch.line_ends[r] - row_start);
    std::memcpy(csv_end, row_start, length);
    csv_end += length;
    row_start = batch.line_ends[r] + pix_row_end.size();
  }
  commit(file, static_cast<std::size_t>(csv_end - csv));
}

void write_gray(Outputs& out, const unsigned char* levels, const PixelRows& rows) {
  ByteWriter& file = output_file(out, OutputKind::gray).file.stream;
  const std::size_t count = rows.count;
  char* const gray = writer_room(file, rows.rows * (3 * count + 3) + 1);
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
  commit(file, static_cast<std::size_t>(gray_end - gray));
}

}  // namespace

void write_rows(Outputs& out, const unsigned char* levels, const PixelRows& rows) {
  // One request per output for the whole batch.
  PixBatch batch;
  write_pix(out, levels, rows, batch);
  if (output_file(out, OutputKind::csv).wanted) {
    write_csv(out, rows, batch);
  }
  if (output_file(out, OutputKind::gray).wanted) {
    write_gray(out, levels, rows);
  }
}

WritingState writing_state(const Outputs& out) {
  if (out.thread == nullptr) {
    return {};
  }
  const WriterThread& thread = *out.thread;
  // The failure first: a block failed is also done, and done counts on.
  const std::uint64_t failed_at = failed_block(thread);
  const std::uint64_t done = blocks_done(thread);
  return {blocks_handed(thread), done, failed_at};
}

void settle_outputs(Outputs& out) {
  for (OutputFile& file : out.files) {
    settle_blocks(file.file.stream);
  }
}

void end_cut_row(Outputs& out) {
  put_bytes(output_file(out, OutputKind::pix).file.stream, pix_row_end.data(), pix_row_end.size());
}

Cause close_outputs(Outputs& out) {
  for (OutputFile& file : out.files) {
    close_writer(file.file);
  }
  return output_problem(out);
}

Cause place_outputs(Outputs& out) {
  FileIdentity now[output_kinds];
  for (std::size_t i = 0; i < output_kinds; ++i) {
    now[i] = out.files[i].wanted ? final_identity(out.files[i].file) : FileIdentity{};
  }
  if (const Cause clash = find_clash(out, now); clash != Cause::none) {
    return clash;
  }
  // All or nothing: the earlier files are kept aside until every output is
  // placed, and put back when one cannot be.
  for (std::size_t i = 0; i < output_kinds; ++i) {
    OutputFile& file = out.files[i];
    if (file.wanted && !place_writer(file.file)) {
      for (std::size_t j = 0; j < i; ++j) {
        put_back(out.files[j].file);
      }
      return output_rules[i].write;
    }
  }
  for (OutputFile& file : out.files) {
    keep_placed(file.file);
  }
  return Cause::none;
}

void abandon_outputs(Outputs& out) {
  for (OutputFile& file : out.files) {
    abandon_writer(file.file);
  }
}

namespace {

Problem is_source_problem(const ConversionSettings& settings, const OutputRule& rule) {
  return {rule.is_source, settings.*rule.name, "is the source", "BMP", settings.src_name};
}

}  // namespace

Problem special_source_clash(const ConversionSettings& settings) {
  const FileIdentity source = special_file_identity(settings.src_name);
  if (!source.known) {
    return Problem{};
  }
  const auto* const clash =
      std::find_if(std::begin(output_rules), std::end(output_rules), [&](const OutputRule& rule) {
        return output_wanted(rule, settings) &&
               same_file(source, special_file_identity(settings.*rule.name));
      });
  return clash == std::end(output_rules) ? Problem{} : is_source_problem(settings, *clash);
}

Problem output_failure(const Outputs& out, const ConversionSettings& settings, Cause cause) {
  for (std::size_t i = 0; i < output_kinds; ++i) {
    const OutputRule& rule = output_rules[i];
    if (cause == rule.write) {
      return {cause, settings.*rule.name,
              system_cause(out.files[i].file.stream.error, "write error")};
    }
    if (cause == rule.is_source) {
      return is_source_problem(settings, rule);
    }
  }
  if (cause == Cause::csv_is_pix || cause == Cause::gray_is_pix) {
    return {cause, cause == Cause::csv_is_pix ? settings.csv_name : settings.gry_name,
            "is the same file as the PIX file", "BMP", settings.pix_name};
  }
  if (cause == Cause::gray_is_csv) {
    return {cause, settings.gry_name, "is the same file as the CSV file", "BMP", settings.csv_name};
  }
  if (cause == Cause::no_memory) {
    return {cause, settings.src_name, "not enough memory"};
  }
  // The console clashes are told by their message alone.
  return {cause, std::string(), std::string()};
}

}  // namespace veldrix
