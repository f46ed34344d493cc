#include "outputs.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <system_error>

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
    default:
      return "";
  }
}

OutputProblem check_outputs_against_source(const ConversionSettings& settings) {
  const auto same_file = [&](const std::string& name) {
    std::error_code error;
    return !name.empty() && std::filesystem::equivalent(settings.src_name, name, error);
  };
  if (same_file(settings.pix_name)) {
    return OutputProblem::pix_is_source;
  }
  if (settings.csv_wanted && same_file(settings.csv_name)) {
    return OutputProblem::csv_is_source;
  }
  if (settings.gray_wanted && same_file(settings.gry_name)) {
    return OutputProblem::gray_is_source;
  }
  return OutputProblem::none;
}

OutputProblem create_outputs(Outputs& out, const ConversionSettings& settings,
                             const unsigned char* header_bytes) {
  out.csv_wanted = settings.csv_wanted;
  out.gray_wanted = settings.gray_wanted;
  out.pix.plain = settings.trace_wanted;
  start_lines(out.pix.lines);
  if (out.csv_wanted && !open_writer(out.csv.file, settings.csv_name)) {
    return OutputProblem::csv_write;
  }
  if (!open_writer(out.pix.file, settings.pix_name)) {
    return OutputProblem::pix_write;
  }
  put_bytes(out.pix.file, pix_header.data(), pix_header.size());
  if (out.gray_wanted) {
    if (!open_writer(out.gray.file, settings.gry_name)) {
      return OutputProblem::gray_write;
    }
    put_bytes(out.gray.file, reinterpret_cast<const char*>(header_bytes), bitmap_header_size);
  }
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
  char* pix = writer_room(out.pix.file, rows.rows * (lines_room(count) + pix_row_end.size()));
  char* csv = out.csv_wanted ? writer_room(out.csv.file, rows.rows * lines_room(count)) : nullptr;
  char* gray =
      out.gray_wanted ? writer_room(out.gray.file, rows.rows * (3 * count + 3) + 1) : nullptr;
  char* const pix_start = pix;
  char* const csv_start = csv;
  char* const gray_start = gray;
  LineCursor& lines = out.pix.lines;
  for (std::size_t r = 0; r < rows.rows; ++r, levels += count) {
    char* end = out.pix.plain ? format_lines_plain(lines, levels, count, pix)
                              : format_lines(lines, levels, count, pix);
    if (csv != nullptr) {
      std::memcpy(csv, pix, static_cast<std::size_t>(end - pix));
      csv += end - pix;
    }
    pix = end;
    if (gray != nullptr) {
      gray = put_gray_pixels(gray, levels, count);
    }
    if (rows.rows_end) {
      std::memcpy(pix, pix_row_end.data(), pix_row_end.size());
      pix += pix_row_end.size();
      enter_row(lines);
      if (gray != nullptr) {
        const unsigned char* alignment = rows.alignment + r * rows.stride;
        for (std::size_t i = 0; i < rows.alignment_count; ++i) {
          gray[i] = static_cast<char>(alignment[i]);
        }
        gray += rows.alignment_count;
      }
    }
  }
  commit(out.pix.file, static_cast<std::size_t>(pix - pix_start));
  if (csv != nullptr) {
    commit(out.csv.file, static_cast<std::size_t>(csv - csv_start));
  }
  if (gray != nullptr) {
    commit(out.gray.file, static_cast<std::size_t>(gray - gray_start));
  }
}

void end_cut_row(Outputs& out) { put_bytes(out.pix.file, pix_row_end.data(), pix_row_end.size()); }

OutputProblem finish_outputs(Outputs& out) {
  close_writer(out.pix.file);
  close_writer(out.csv.file);
  close_writer(out.gray.file);
  return output_problem(out);
}

}  // namespace veldrix
