#include "source_bitmap.h"

namespace veldrix {

namespace {

RowRead stream_result(const ByteReader& stream) {
  return stream.state == ReadResult::failed ? RowRead::failed : RowRead::ended;
}

// Reads the alignment bytes after a row's last pixel.
RowRead finish_row(SourceBitmap& bitmap, PixelRows& run) {
  run.rows_end = true;
  run.alignment = bitmap.alignment_bytes;
  bitmap.in_row = false;
  ++bitmap.rows_done;
  ByteReader& in = bitmap.stream;
  std::size_t have = 0;
  const std::size_t count = bitmap.alignment & 3u;  // width % 4
  while (have < count && next_byte(in, bitmap.alignment_bytes[have])) {
    ++have;
  }
  if (have == count) {
    run.alignment_count = have;
    return RowRead::rows;
  }
  // The end of the file: after the last row the missing bytes read as 255
  // and the picture is whole; before it the next row finds the end. A read
  // error is found by the next row, or by source_read_failed() after the last.
  if (bitmap.rows_done == bitmap.height && in.state == ReadResult::ended) {
    for (; have < count; ++have) {
      bitmap.alignment_bytes[have] = 255;
    }
    run.alignment_count = have;
  }
  return RowRead::rows;
}

}  // namespace

SourceProblem open_source_bitmap(const std::string& name, SourceBitmap& bitmap) {
  bitmap = SourceBitmap{};
  if (!open_reader(bitmap.stream, name)) {
    return SourceProblem::cannot_open;
  }
  std::size_t length = 0;
  while (length < bitmap_header_size && next_byte(bitmap.stream, bitmap.header_bytes[length])) {
    ++length;
  }
  bitmap.header = decode_header(bitmap.header_bytes, length);
  const SourceProblem problem = check_header(bitmap.header);
  if (problem != SourceProblem::none) {
    close_source_bitmap(bitmap);
    return problem;
  }
  bitmap.width = bitmap.header.width;
  bitmap.height = bitmap.header.height;
  bitmap.alignment = static_cast<std::size_t>(bitmap.width % 4);
  return SourceProblem::none;
}

RowRead read_pixel_rows_in_parts(SourceBitmap& bitmap, PixelRows& run) {
  run = PixelRows{};
  run.rows = 1;
  if (!bitmap.in_row) {
    bitmap.in_row = true;
    bitmap.row_left = static_cast<std::size_t>(bitmap.width);
  }
  if (bitmap.row_left > 0) {
    ByteReader& in = bitmap.stream;
    std::size_t ready = bytes_ready(in) / 3;
    if (ready > 0) {
      ready = ready < bitmap.row_left ? ready : bitmap.row_left;
      run.count = ready < max_batch_pixels ? ready : max_batch_pixels;
      run.pixels = read_pointer(in);
      skip(in, run.count * 3);
    } else {
      // The next pixel straddles two blocks, or the file ends.
      for (unsigned char& byte : bitmap.split_pixel) {
        if (!next_byte(in, byte)) {
          run.rows = 0;
          return stream_result(in);
        }
      }
      run.count = 1;
      run.pixels = bitmap.split_pixel;
    }
    bitmap.row_left -= run.count;
    // Reading alignment bytes from the next block would overwrite the pixels
    // just handed out: the row then ends at the next call.
    const bool viewed = run.pixels != bitmap.split_pixel;
    if (bitmap.row_left > 0 || (viewed && bytes_ready(in) < bitmap.alignment)) {
      return RowRead::rows;
    }
  }
  return finish_row(bitmap, run);
}

bool source_read_failed(const SourceBitmap& bitmap) {
  return bitmap.stream.state == ReadResult::failed;
}

void close_source_bitmap(SourceBitmap& bitmap) { close_reader(bitmap.stream); }

}  // namespace veldrix
