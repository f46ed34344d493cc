// Fuzz target for the whole conversion: each input is written as the source
// file and converted with -c -g -d, so the header checks, the pixel pass, all
// three outputs and the trace all see it, through the same file reader the
// program uses. Besides the sanitizers, every run is checked against what the
// program promises for any input: status 0, 1 or 2 with its message, no output
// after a rejection, output in proportion to the input, the source unchanged,
// and outputs byte for byte as the tests' slow and obvious reference makes
// them: for a canonical file when it reports success, for every other layout
// also when it reports the file cut short.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "cli/run.h"
#include "formats/bmp/bmp_header.h"
#include "formats/formats.h"
#include "io/byte_stream.h"
#include "test_support.h"

namespace {

struct Scratch {
  std::string folder;
  std::string source;
  std::string pix;
  std::string csv;
  std::string gray;
  std::string console;
};

Scratch* scratch = nullptr;

void remove_scratch() {
  for (const std::string* name :
       {&scratch->source, &scratch->pix, &scratch->csv, &scratch->gray, &scratch->console}) {
    std::remove(name->c_str());
  }
  rmdir(scratch->folder.c_str());
}

// One folder per fuzzing process, so parallel jobs never share files.
Scratch& make_scratch() {
  if (scratch == nullptr) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/veldrix-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    scratch = new Scratch{pattern,
                          pattern + "/s.bmp",
                          pattern + "/s.pix",
                          pattern + "/s.csv",
                          pattern + "/g_s.bmp",
                          pattern + "/console.txt"};
    std::atexit(remove_scratch);
  }
  return *scratch;
}

bool write_whole(const std::string& name, const std::uint8_t* data, std::size_t size) {
  std::FILE* out = std::fopen(name.c_str(), "wb");
  if (out == nullptr) {
    return false;
  }
  const bool written = size == 0 || std::fwrite(data, 1, size, out) == size;
  return std::fclose(out) == 0 && written;
}

// The whole file, or exists = false.
struct FileBytes {
  bool exists = false;
  std::string bytes;
};

FileBytes read_whole(const std::string& name) {
  FileBytes file;
  std::FILE* in = std::fopen(name.c_str(), "rb");
  if (in == nullptr) {
    return file;
  }
  file.exists = true;
  char block[65536];
  std::size_t count = 0;
  while ((count = std::fread(block, 1, sizeof block, in)) > 0) {
    file.bytes.append(block, count);
  }
  std::fclose(in);
  return file;
}

void require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "broken promise: %s\n", what);
    std::abort();
  }
}

// Inputs another format's reader takes (the table's rows after BMP's): the
// row source fuzzer's, whose outputs the BMP reference cannot make.
bool of_another_format(const std::uint8_t* data, std::size_t size) {
  const veldrix::Sniffed sniffed = veldrix::sniff(data, size);
  return sniffed.format != nullptr && sniffed.format != veldrix::formats().rows;
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (of_another_format(data, size)) {
    return -1;
  }
  const std::size_t head = size < veldrix::max_header_extent ? size : veldrix::max_header_extent;
  const veldrix::BitmapHeader header =
      veldrix::decode_header(data, head, static_cast<std::int64_t>(size));
  const bool canonical = veldrix::is_canonical(header);
  const bool rle = header.compression == 1 || header.compression == 2;
  const std::int64_t width = header.width;
  const std::int64_t height = header.height < 0 ? -std::int64_t{header.height} : header.height;
  // An RLE picture may hold up to 2^20 pixels however few its bytes, each a
  // PIX line and a trace line: such inputs are left out (and kept out of the
  // corpus), as they would only slow the fuzzing down.
  if (rle && width * height > (std::int64_t{1} << 16)) {
    return -1;
  }

  Scratch& files = make_scratch();
  require(write_whole(files.source, data, size), "the source can be written");

  veldrix::ByteWriter console;
  require(veldrix::open_writer(console, files.console), "the console file can be created");
  const char* const argv[] = {"veldrix", "-c", "-g", "-d", files.source.c_str()};
  const veldrix::ExitStatus status =
      veldrix::run_conversion(5, argv, veldrix::posix_rules, console, false);
  require(veldrix::close_writer(console), "the console file can be written");

  const FileBytes said = read_whole(files.console);
  const FileBytes source = read_whole(files.source);
  const FileBytes pix = read_whole(files.pix);
  const FileBytes csv = read_whole(files.csv);
  const FileBytes gray = read_whole(files.gray);

  require(
      source.exists && source.bytes == std::string_view(reinterpret_cast<const char*>(data), size),
      "the source is unchanged");
  // Up to 27 bytes per pixel line ("2147483647,2147483647,255" CR LF) plus
  // an "S" line per row started, of at least one pixel each; at most one pixel
  // per three input bytes in a canonical file, eight per byte in another, and
  // an RLE picture's claim (held to 2^16 pixels above).
  const std::uint64_t pixels = canonical ? size / 3 + 1
                               : rle     ? static_cast<std::uint64_t>(width * height)
                                         : 8 * static_cast<std::uint64_t>(size);
  const std::uint64_t room = 64 + 30 * pixels;
  require(pix.bytes.size() <= room && csv.bytes.size() <= room, "text output in proportion");
  require(canonical ? gray.bytes.size() <= size + 3 : gray.bytes.size() <= 54 + 4 * pixels,
          "the copy in proportion");

  switch (status) {
    case veldrix::ExitStatus::complete: {
      require(ends_with(said.bytes, veldrix::owner_web_address + std::string("\n")) &&
                  said.bytes.find("\nComplate!\n") != std::string::npos,
              "completion is reported");
      std::string whole(reinterpret_cast<const char*>(data), size);
      if (canonical) {
        // Alignment bytes missing at the very end are read as 255.
        const std::uint64_t row =
            3 * static_cast<std::uint64_t>(width) + static_cast<std::uint64_t>(width % 4);
        whole.resize(54 + row * static_cast<std::uint64_t>(height), '\xFF');
      }
      const veldrix_test::ReferenceOutputs expected = veldrix_test::reference_outputs(whole);
      require(expected.whole, "the reference finds the picture whole");
      require(pix.bytes == expected.pix, "the PIX file is the reference's");
      require(csv.bytes == expected.csv, "the CSV file is the reference's");
      require(gray.bytes == expected.gray, "the copy is the reference's");
      break;
    }
    case veldrix::ExitStatus::rejected:
      require(ends_with(said.bytes, "\nBMP file error.\n") ||
                  ends_with(said.bytes, "\nBMP file open error.\n"),
              "a rejection has its message");
      require(!pix.exists && !csv.exists && !gray.exists, "no output after a rejection");
      break;
    case veldrix::ExitStatus::incomplete:
      require(ends_with(said.bytes, "\nBMP file is truncated.\n"), "truncation is reported");
      require(pix.exists && csv.exists && gray.exists, "outputs exist");
      if (!canonical) {
        // A cut canonical file has cases of its own (alignment bytes).
        const veldrix_test::ReferenceOutputs expected =
            veldrix_test::reference_outputs(std::string(reinterpret_cast<const char*>(data), size));
        require(!expected.whole, "the reference finds the picture cut short");
        require(pix.bytes == expected.pix, "the cut PIX file is the reference's");
        require(csv.bytes == expected.csv, "the cut CSV file is the reference's");
        require(gray.bytes == expected.gray, "the cut copy is the reference's");
      }
      break;
  }

  for (const std::string* name : {&files.pix, &files.csv, &files.gray}) {
    std::remove(name->c_str());
  }
  return 0;
}
