// Whole-program tests of every problem the program reports: for each, the
// exact bytes of standard output and standard error, the exit status and the
// files left, with every file that was there before kept byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cli/command_line.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using veldrix_test::files_in;
using veldrix_test::put_u16;
using veldrix_test::put_u32;
using veldrix_test::read_file;
using veldrix_test::ScratchFolder;
using veldrix_test::write_file;
using Files = std::vector<std::string>;

// Taken from the program's own rules, so the expected texts follow the platform the tests are
// built for. As std::string objects, nl and here can be joined to literals with + in the case
// tables.
const std::string nl(veldrix::native_rules.line_end);
// Stands before the name of the grayscale copy in the expected messages; PIX and CSV names are
// expected without it.
const std::string here(veldrix::native_rules.default_directory);

// Text written with "\n" for line ends, with the platform's instead.
std::string with_line_ends(const std::string& text) {
  std::string result;
  for (char c : text) {
    // Only "\n" is replaced. The "\r" between progress figures passes through, so "050%\r100%\r"
    // stays as it is on every platform, and where the line end is "\r\n" the text "100%\r\n"
    // becomes "100%\r\r\n".
    result += c == '\n' ? nl : std::string(1, c);
  }
  return result;
}

// Builds run-length data from numbers. A zero is kept like any other value, where a plain string
// literal would end at it: {0, 5, 1, 0} gives four bytes. Each value has to fit in one byte, as
// the cast keeps no more than that.
std::string bytes_of(std::initializer_list<unsigned> values) {
  std::string bytes;
  for (unsigned v : values) {
    bytes += static_cast<char>(v);
  }
  return bytes;
}

// The completion lines of a whole conversion, after its progress.
std::string completion() {
  // The text is compared byte for byte, spelling included, so change it only together with what
  // the program prints. The notice and the address come from the program's header and follow it by
  // themselves.
  return "\nComplate!\n\n" + std::string(veldrix::owner_notice) + "\t\t" +
         veldrix::owner_web_address + "\n";
}

// The worked example (3 x 2, 78 bytes) changed by change.
std::string worked_changed(const std::function<void(std::string&)>& change) {
  // Each call starts from a new copy, so one case's change cannot reach another. The 78 bytes are
  // 54 of headers and two rows of 3 x 3 = 9 bytes, each padded to 12. Row 2 therefore starts at
  // byte 66, which is why a file cut at byte 71 ends in row 2 and one cut at byte 54 ends in row
  // 1.
  std::string bytes = veldrix_test::worked_example_bitmap();
  change(bytes);
  return bytes;
}

// One extra directory entry for a case: name is the entry that is made, target what it leads to.
struct Link {
  const char* name;
  // A hard link needs this file to exist already. A symbolic link keeps the text as given, so it
  // may name something that is not there, such as "missing/real.pix".
  const char* target;
  bool hard;
};

// What a folder holds before the run.
struct Contents {
  std::vector<std::pair<std::string, std::string>> files;  // name, bytes
  std::vector<std::string> folders;
  // Made last, after the files and folders, because a hard link can only be made to a file that is
  // there.
  std::vector<Link> links;
};

// Files come first, then folders, then links; moving the links forward would make the hard link
// cases fail while they are set up. Names must not repeat across the three lists.
void make(const fs::path& folder, const Contents& contents) {
  for (const auto& [name, bytes] : contents.files) {
    write_file(folder / name, bytes);
  }
  for (const std::string& name : contents.folders) {
    fs::create_directory(folder / name);
  }
  for (const Link& link : contents.links) {
    if (link.hard) {
      // Both paths are joined to the folder because the test process itself does not change into
      // it.
      fs::create_hard_link(folder / link.target, folder / link.name);
    } else {
      // The target is stored without the folder in front, since the system resolves a relative
      // link from the place where the link lies.
      fs::create_symlink(link.target, folder / link.name);
    }
  }
}

// Every regular file of a folder with its bytes (links followed).
std::map<std::string, std::string> folder_bytes(const fs::path& folder) {
  std::map<std::string, std::string> bytes;
  for (const std::string& name : files_in(folder)) {
    // The check follows symbolic links: a link to a file is listed under its own name with the
    // target's bytes, while folders and links that lead nowhere are left out, having no bytes to
    // read.
    if (fs::is_regular_file(folder / name)) {
      bytes[name] = read_file(folder / name);
    }
  }
  return bytes;
}

// Runs the program in folder. With console_into set, standard output is
// appended to that file of the folder (so the shell keeps its bytes), and
// the console is what the run added to it.
veldrix_test::ProgramResult run(const fs::path& folder, const std::vector<std::string>& arguments,
                                const std::string& shell_setup, const std::string& console_into) {
  // shell_setup is used in this branch alone, so a case that sets console_into has to leave it
  // empty.
  if (console_into.empty()) {
    return veldrix_test::run_program(folder, arguments, shell_setup);
  }
  // Read before the program starts, because this is what is later taken off the front to find the
  // run's own output.
  const std::string before = read_file(folder / console_into);
  // The cd makes the arguments, the outputs and the file named after ">>" all relative to the
  // case's folder. Folder, program and arguments are quoted one by one, so the shell passes each
  // on as a single word.
  std::string command = "cd " + veldrix_test::quoted(folder.string()) + " && " +
                        veldrix_test::quoted(veldrix_test::program_path());
  for (const std::string& argument : arguments) {
    command += " " + veldrix_test::quoted(argument);
  }
  // Standard error goes to a file beside the folder, not in it. Inside, it would show up in the
  // list of names that check compares and every such case would fail. The folder's own name is
  // part of it, so different folders have different error files.
  const fs::path errors = folder.parent_path() / (folder.filename().string() + ".err");
  // Appending is essential: with ">" the shell would empty the file before the program could see
  // that it is also its source or an output.
  command +=
      " >> " + veldrix_test::quoted(console_into) + " 2> " + veldrix_test::quoted(errors.string());
  veldrix_test::ProgramResult result;
  result.status = veldrix_test::run_shell(command);
  const std::string after = read_file(folder / console_into);
  // The added part counts only if the old bytes are still the start of the file. When "not a
  // bitmap" is unchanged, the 12 old bytes are cut off and "" remains. When the file became
  // shorter or starts differently, the sentence in brackets is returned instead; it equals no
  // expected console text, so the comparison fails and says why.
  result.console = after.compare(0, before.size(), before) == 0 ? after.substr(before.size())
                                                                : "(the file was rewritten)";
  result.errors = read_file(errors);
  // The file lies outside the case's folder, so it is removed here, once its text has been read.
  fs::remove(errors);
  return result;
}

// One run of the program and everything expected of it. The tables fill it by position, so a new
// member belongs at the end with a default value, or each table entry has to change.
struct Case {
  const char* what;
  Contents contents;
  // Given to the program in this order; file names are relative to the case's folder.
  std::vector<std::string> arguments;
  std::string console;  // standard output, "\n" for the platform's line end
  std::string errors;   // standard error, the same
  // In these tables 2 goes with an output that could not be written or a source that ended early,
  // and 1 with the other problems, among them a copy that was not made although its file was
  // converted.
  int status;
  // Includes what shell_setup makes, such as the pipe p.bmp. A name that was there before the run
  // must not be listed: it would stand twice in the expected names and fail the comparison.
  Files created;  // names added to the folder, sorted
  // Shell text for the run. The pipe case ends its text in "&& ", so that the program follows only
  // once the pipe has been made.
  std::string shell_setup = "";
  std::string console_into = "";  // standard output appended to this file
};

// Runs one case in a folder of its own, so cases neither depend on their order nor see each
// other's files. The expectations do not stop the test, so one run shows each difference of a case
// together with its name.
void check(const Case& c) {
  SCOPED_TRACE(c.what);
  ScratchFolder folder;
  make(folder.path, c.contents);
  // Names and bytes are recorded after make and before the run; taken any later they would already
  // include what the program did.
  const Files names_before = files_in(folder.path);
  const auto bytes_before = folder_bytes(folder.path);
  const auto result = run(folder.path, c.arguments, c.shell_setup, c.console_into);
  EXPECT_EQ(result.console, with_line_ends(c.console));
  EXPECT_EQ(result.errors, with_line_ends(c.errors));
  EXPECT_EQ(result.status, c.status);
  // The expected names are those from before plus the created ones, sorted again because the new
  // names belong in between. Comparing the whole list catches a file left over as well as one that
  // is missing.
  Files names = names_before;
  names.insert(names.end(), c.created.begin(), c.created.end());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(files_in(folder.path), names);
  // Covers the sources, the earlier outputs and the file that receives the console. When that file
  // is s.bmp, for example, the expected console is empty and its bytes must be the same as before.
  for (const auto& [name, bytes] : bytes_before) {
    if (std::find(c.created.begin(), c.created.end(), name) == c.created.end()) {
      EXPECT_EQ(read_file(folder.path / name), bytes) << name << " was changed";
    }
  }
}

// One source per call: each rule a header breaks, the sources that cannot be
// opened, the output clashes, outputs that cannot be written and a source
// cut short.
TEST(Messages, EveryProblemOfOneFile) {
  using veldrix_test::BitmapLayout;
  const std::string good = veldrix_test::worked_example_bitmap();
  BitmapLayout rle;
  rle.bits = 8;
  rle.compression = 1;
  // The colours do not matter to the cases that use this layout, since each of them is refused
  // before a pixel is converted.
  rle.palette.assign(4, veldrix_test::Rgb{1, 2, 3});
  BitmapLayout rle_top_down = rle;
  // Differs from rle in the row order alone, so the refusal can only come from that.
  rle_top_down.top_down = true;
  BitmapLayout fields;
  fields.bits = 16;
  fields.compression = 3;
  // The blue mask 0x0F1F has bits 0 to 4 and 8 to 11 set. The gap at bits 5 to 7 makes it two
  // runs, while red and green are single runs and pass, so the message names blue.
  fields.masks = {0xF800, 0x07E0, 0x0F1F};
  BitmapLayout wide_red = fields;
  // 0x1F800 is a single run, bits 11 to 16, but bit 16 lies outside a 16-bit pixel. It tests the
  // width of a mask apart from its gaps.
  wide_red.masks = {0x1F800, 0x07E0, 0x001F};
  BitmapLayout top_down;
  top_down.top_down = true;
  // Gives each pixel the value 0; the pictures made with it are refused, so their content never
  // counts.
  const auto black = [](std::int32_t, std::int32_t) { return 0u; };
  // 2^20 + 1 pixels described by a 2-byte stream: an end of picture.
  const std::string huge_rle =
      veldrix_test::any_bitmap_head(1048577, 1, rle, 2) + std::string("\0\1", 2);
  // Asks for the CSV file and the grayscale copy besides the PIX file, so an empty created list
  // shows that none of the three was made.
  const std::vector<std::string> every_output = {"-c", "-g", "s.bmp"};
  // Expected when a file cannot be opened and also when its first two bytes are not the BMP
  // signature.
  const std::string open_error = "BMP file open error.\n";
  // Expected once the signature is right but the rest cannot be used: the 17-byte file starts
  // correctly and gets this text, while the one-byte file gets open_error.
  const std::string refused = "BMP file error.\n";
  // Printed after the header has been accepted, so it stands before write errors and truncation
  // but not before a refusal.
  const std::string detail = "BMP detail : width=3, height=2\n";
  const Contents only_good = {{{"s.bmp", good}}, {}, {}};
  const auto source = [](std::string bytes) {
    return Contents{{{"s.bmp", std::move(bytes)}}, {}, {}};
  };
  // Contents the program would not write itself, so an output replaced by mistake shows as a
  // change of bytes.
  const std::map<std::string, std::string> earlier = {
      {"s.pix", "earlier PIX file\r\n"}, {"s.csv", "earlier CSV file\r\n"}, {"g_s.bmp", "earlier"}};
  // The source and an earlier file under each output name.
  const Contents with_earlier = {{{"s.bmp", good},
                                  {"s.pix", earlier.at("s.pix")},
                                  {"s.csv", earlier.at("s.csv")},
                                  {"g_s.bmp", earlier.at("g_s.bmp")}},
                                 {},
                                 {}};

  // The header cases change one field of a good picture at its place in the BMP format: data
  // offset at byte 10, header size at 14, width at 18, height at 22, bits per pixel at 28,
  // compression at 30. Other fields stay valid so that the intended rule is the one that fails.
  // Pipe and link cases, and those expecting system error words such as "Is a directory", are kept
  // from Windows.
  const Case cases[] = {
    // The header.
    {"signature BA",
     source(worked_changed([](std::string& b) { b[1] = 'A'; })),
     every_output,
     open_error,
     "veldrix: s.bmp: not a BMP file (starts with 42 41)\n",
     1,
     {}},
    {"one byte",
     source("B"),
     every_output,
     open_error,
     "veldrix: s.bmp: not a BMP file (starts with 42)\n",
     1,
     {}},
    {"empty",
     source(""),
     every_output,
     open_error,
     "veldrix: s.bmp: not a BMP file (empty)\n",
     1,
     {}},
    {"17 bytes",
     source(good.substr(0, 17)),
     every_output,
     refused,
     "veldrix: s.bmp: not a BMP file (17 bytes)\n",
     1,
     {}},
    {"header size 20",
     source(worked_changed([](std::string& b) { put_u32(b, 14, 20); })),
     every_output,
     refused,
     "veldrix: s.bmp: header size 20 is not read\n",
     1,
     {}},
    {"V5 header cut short",
     source(worked_changed([](std::string& b) { put_u32(b, 14, 124); })),
     every_output,
     refused,
     "veldrix: s.bmp: ends at byte 78, inside its 124-byte header\n",
     1,
     {}},
    {"JPEG inside",
     source(worked_changed([](std::string& b) { put_u32(b, 30, 4); })),
     every_output,
     refused,
     "veldrix: s.bmp: compression 4 (JPEG inside the file) is not read\n",
     1,
     {}},
    {"compression 3 under the 64-byte header",
     source(worked_changed([](std::string& b) {
       // Compression 3 means Huffman 1D only under this header size; under others it means bit
       // fields, so both fields have to change. The 64-byte header just fits, as 14 + 64 = 78 is
       // the whole file, and so the compression is reported and not a short header.
       put_u32(b, 14, 64);
       put_u32(b, 30, 3);
     })),
     every_output,
     refused,
     "veldrix: s.bmp: compression 3 (Huffman 1D) is not read\n",
     1,
     {}},
    {"RLE8 of 24 bits",
     source(worked_changed([](std::string& b) { put_u32(b, 30, 1); })),
     every_output,
     refused,
     "veldrix: s.bmp: 24 bits per pixel with compression 1 (RLE8) are not read\n",
     1,
     {}},
    {"7 bits",
     source(worked_changed([](std::string& b) { put_u16(b, 28, 7); })),
     every_output,
     refused,
     "veldrix: s.bmp: 7 bits per pixel with compression 0 (none) are not read\n",
     1,
     {}},
    {"width -3",
     source(worked_changed([](std::string& b) { put_u32(b, 18, static_cast<std::uint32_t>(-3)); })),
     every_output,
     refused,
     "veldrix: s.bmp: negative width -3\n",
     1,
     {}},
    {"width 0 with rows",
     source(veldrix_test::bitmap_header(0, 3)),
     every_output,
     refused,
     "veldrix: s.bmp: width 0 with 3 rows\n",
     1,
     {}},
    {"width 0 with rows top-down",
     source(veldrix_test::bitmap_header(0, -3)),
     every_output,
     refused,
     "veldrix: s.bmp: width 0 with 3 rows\n",
     1,
     {}},
    {"height INT32_MIN",
     source(worked_changed([](std::string& b) { put_u32(b, 22, 0x80000000u); })),
     every_output,
     refused,
     "veldrix: s.bmp: height -2147483648 is not read\n",
     1,
     {}},
    {"RLE top-down",
     source(veldrix_test::make_any_bitmap(3, 2, rle_top_down, black)),
     every_output,
     refused,
     "veldrix: s.bmp: run-length encoded rows stored top-down are not read\n",
     1,
     {}},
    {"masks cut short",
     source(veldrix_test::any_bitmap_head(3, 2, fields, 0).substr(0, 60)),
     every_output,
     refused,
     "veldrix: s.bmp: ends at byte 60, inside its bit-field masks\n",
     1,
     {}},
    {"blue mask of two runs",
     source(veldrix_test::make_any_bitmap(3, 2, fields, black)),
     every_output,
     refused,
     "veldrix: s.bmp: blue mask 0x00000F1F is not one run of bits in 16 bits\n",
     1,
     {}},
    {"red mask wider than 16 bits",
     source(veldrix_test::make_any_bitmap(3, 2, wide_red, black)),
     every_output,
     refused,
     "veldrix: s.bmp: red mask 0x0001F800 is not one run of bits in 16 bits\n",
     1,
     {}},
    {"data offset inside the header",
     source(worked_changed([](std::string& b) { put_u32(b, 10, 50); })),
     every_output,
     refused,
     "veldrix: s.bmp: pixel data at byte 50 would start inside its header (54 bytes)\n",
     1,
     {}},
    {"RLE claiming far more pixels than its data holds",
     source(huge_rle),
     every_output,
     refused,
     "veldrix: s.bmp: claims 1048577 x 1 pixels, more than its run-length data can hold\n",
     1,
     {}},
#if !defined(_WIN32)
    // The writer waits for the program to open the pipe; a program that
    // stops reading ends it with SIGPIPE.
    {"top-down from a pipe",
     {{{"f.bmp", veldrix_test::make_any_bitmap(5, 3, top_down, black)}}, {}, {}},
     {"-c", "-g", "p.bmp"},
     refused,
     "veldrix: p.bmp: its rows are stored top-down, which cannot be read from a pipe\n",
     1,
     {"p.bmp"},
     "mkfifo p.bmp && { cat f.bmp > p.bmp 2>/dev/null & } && "},
#endif

    // Sources that cannot be opened.
    {"missing",
     only_good,
     {"-c", "-g", "missing.bmp"},
     open_error,
     "veldrix: missing.bmp: No such file or directory\n",
     1,
     {}},
    {"no file named",
     only_good,
     {"-c", "-g"},
     open_error,
     "veldrix: no file named; see veldrix --help\n",
     1,
     {}},
#if !defined(_WIN32)
    {"a folder without pictures",
     {{}, {"d.bmp"}, {}},
     {"-c", "-g", "d.bmp"},
     "",
     "veldrix: d.bmp: no picture in this folder\n",
     1,
     {}},
    {"an empty name", only_good, {""}, open_error, "veldrix: : No such file or directory\n", 1, {}},
#endif

    // Outputs that would replace the source or each other.
    {"PIX file the source",
     {{{"scan.pix", good}}, {}, {}},
     {"scan.pix"},
     "PIX file would replace the source.\n",
     "veldrix: scan.pix: is the source scan.pix\n",
     1,
     {}},
    {"CSV file the source",
     {{{"t.csv", good}}, {}, {}},
     {"-c", "t.csv"},
     "CSV file would replace the source.\n",
     "veldrix: t.csv: is the source t.csv\n",
     1,
     {}},
    {"copy the source",
     {{{"g_g_g_g.bmp", good}}, {}, {}},
     {"-g", "g_g_g_g.bmp"},
     "GrayscaleBMP file would replace the source.\n",
     "veldrix: " + here + "g_g_g_g.bmp: is the source g_g_g_g.bmp\n",
     1,
     {}},
#if !defined(_WIN32)
    {"PIX file a hard link of the source",
     {{{"s.bmp", good}}, {}, {{"s.pix", "s.bmp", true}}},
     {"s.bmp"},
     "PIX file would replace the source.\n",
     "veldrix: s.pix: is the source s.bmp\n",
     1,
     {}},
    {"CSV file a link to a PIX file not there yet",
     {{{"s.bmp", good}}, {}, {{"s.csv", "s.pix", false}}},
     every_output,
     "CSV file would replace the PIX file.\n",
     "veldrix: s.csv: is the same file as the PIX file s.pix\n",
     1,
     {}},
    {"copy a hard link of the PIX file",
     {{{"s.bmp", good}, {"s.pix", earlier.at("s.pix")}}, {}, {{"g_s.bmp", "s.pix", true}}},
     every_output,
     "GrayscaleBMP file would replace the PIX file.\n",
     "veldrix: " + here + "g_s.bmp: is the same file as the PIX file s.pix\n",
     1,
     {}},
    {"copy a link to the CSV file",
     {{{"s.bmp", good}, {"s.csv", earlier.at("s.csv")}}, {}, {{"g_s.bmp", "s.csv", false}}},
     every_output,
     "GrayscaleBMP file would replace the CSV file.\n",
     "veldrix: " + here + "g_s.bmp: is the same file as the CSV file s.csv\n",
     1,
     {}},

    // Standard output appended to the source or an output: only standard
    // error hears of it.
    {"console into the source",
     with_earlier,
     every_output,
     "",
     "veldrix: BMP file would receive the console output.\n",
     1,
     {},
     "",
     "s.bmp"},
    {"console into the PIX file",
     with_earlier,
     {"s.bmp"},
     "",
     "veldrix: PIX file would receive the console output.\n",
     1,
     {},
     "",
     "s.pix"},
    {"console into the CSV file",
     with_earlier,
     {"-c", "s.bmp"},
     "",
     "veldrix: CSV file would receive the console output.\n",
     1,
     {},
     "",
     "s.csv"},
    {"console into the copy",
     with_earlier,
     {"-g", "-d", "s.bmp"},
     "",
     "veldrix: GrayscaleBMP file would receive the console output.\n",
     1,
     {},
     "",
     "g_s.bmp"},
    {"console into a source refused",
     {{{"other", "not a bitmap"}}, {}, {}},
     {"other"},
     "",
     "veldrix: BMP file would receive the console output.\n"
     "veldrix: other: not a BMP file (starts with 6E 6F)\n",
     1,
     {},
     "",
     "other"},

    // Outputs that cannot be written: the earlier files stay.
    {"PIX file name a folder",
     {{{"s.bmp", good}, {"s.csv", earlier.at("s.csv")}}, {"s.pix"}, {}},
     every_output,
     detail + "PIX file write error.\n",
     "veldrix: s.pix: Is a directory\n",
     2,
     {}},
    {"CSV file name a folder",
     {{{"s.bmp", good}}, {"s.csv"}, {}},
     every_output,
     detail + "CSV file write error.\n",
     "veldrix: s.csv: Is a directory\n",
     2,
     {}},
    {"copy name a folder",
     {{{"s.bmp", good}, {"s.pix", earlier.at("s.pix")}}, {"g_s.bmp"}, {}},
     every_output,
     detail + "GrayscaleBMP file write error.\n",
     "veldrix: " + here + "g_s.bmp: Is a directory\n",
     2,
     {}},
    {"PIX file a link into a missing folder",
     {{{"s.bmp", good}}, {}, {{"s.pix", "missing/real.pix", false}}},
     {"s.bmp"},
     detail + "PIX file write error.\n",
     "veldrix: s.pix: No such file or directory\n",
     2,
     {}},
#endif

    // A source cut short: the outputs hold what was read.
    {"cut in row 2",
     source(good.substr(0, 71)),
     every_output,
     detail + "050%\r100%\r\nBMP file is truncated.\n",
     "veldrix: s.bmp: ends at byte 71 of 78, in row 2 of 2\n",
     2,
     {"g_s.bmp", "s.csv", "s.pix"}},
    {"no pixel data",
     source(good.substr(0, 54)),
     {"s.bmp"},
     detail + "050%\r\nBMP file is truncated.\n",
     "veldrix: s.bmp: ends at byte 54 of 78, in row 1 of 2\n",
     2,
     {"s.pix"}},
  };
  for (const Case& c : cases) {
    check(c);
  }
}

// Several sources in one call: a PIX or CSV file that would replace another
// source of the call, or an output an earlier file of the call has written,
// refuses that file before it is converted; such a copy is refused alone.
// The others go on, and a summary line ends the call.
TEST(Messages, ClashesBetweenTheFilesOfOneCall) {
  // All sources hold the same picture, so only their names decide what clashes.
  const std::string good = veldrix_test::worked_example_bitmap();
  // What one converted file prints under its heading. The picture has two rows, hence the two
  // progress steps 050% and 100%.
  const std::string done = "BMP detail : width=3, height=2\n050%\r100%\r" + completion();
  // The last line on standard error; it is expected even when no file of the call was converted.
  const auto summary = [](const std::string& words) { return "veldrix: " + words + "\n"; };
  // A file whose copy is refused still gets its PIX file and its completion lines, but the summary
  // counts it under these words and not as converted. Two such sources therefore give "1
  // converted, 1 copy not made".
  const std::string copy_not_made =
      "1 copy not made (--long-names names each copy after its whole name)";
  // Sources count before their turn comes: a.bmp is refused for a.csv although a.csv is named
  // after it. Outputs count once written: a.gif is refused because a.bmp has already made a.pix.
  // The copies of scan_001.bmp and scan_002.bmp clash because both are called g_scan_.bmp, with
  // only the first five characters of the name kept.
  const Case cases[] = {
    {"PIX file another source",
     {{{"s.bmp", good}, {"s.pix", good}}, {}, {}},
     {"s.bmp", "s.pix"},
     "s.bmp:\nPIX file would replace a file of this call.\n"
     "s.pix:\nPIX file would replace the source.\n",
     "veldrix: s.bmp: its PIX file s.pix would replace the source s.pix\n"
     "veldrix: s.pix: is the source s.pix\n" +
         summary("2 files: 2 refused"),
     1,
     {}},
    {"CSV file a later source",
     {{{"a.bmp", good}, {"a.csv", good}}, {}, {}},
     {"-c", "a.bmp", "a.csv"},
     "a.bmp:\nCSV file would replace a file of this call.\n"
     "a.csv:\nCSV file would replace the source.\n",
     "veldrix: a.bmp: its CSV file a.csv would replace the source a.csv\n"
     "veldrix: a.csv: is the source a.csv\n" +
         summary("2 files: 2 refused"),
     1,
     {}},
    {"copy a later source",
     {{{"a.bmp", good}, {"g_a.bmp", good}}, {}, {}},
     {"-g", "a.bmp", "g_a.bmp"},
     "a.bmp:\nGrayscaleBMP file would replace a file of this call.\n" + done + "g_a.bmp:\n" + done,
     "veldrix: a.bmp: its grayscale copy " + here + "g_a.bmp would replace the source g_a.bmp\n" +
         summary("2 files: 1 converted, " + copy_not_made),
     1,
     {"a.pix", "g_a.pix", "g_g_a.bmp"}},
    {"PIX file written for an earlier file",
     {{{"a.bmp", good}, {"a.gif", good}}, {}, {}},
     {"a.bmp", "a.gif"},
     "a.bmp:\n" + done + "a.gif:\nPIX file would replace a file of this call.\n",
     "veldrix: a.gif: its PIX file a.pix would replace the output written for a.bmp\n" +
         summary("2 files: 1 converted, 1 refused"),
     1,
     {"a.pix"}},
    {"copy written for an earlier file",
     {{{"scan_001.bmp", good}, {"scan_002.bmp", good}}, {}, {}},
     {"-g", "scan_001.bmp", "scan_002.bmp"},
     "scan_001.bmp:\n" + done +
         "scan_002.bmp:\nGrayscaleBMP file would replace a file of this call.\n" + done,
     "veldrix: scan_002.bmp: its grayscale copy " + here +
         "g_scan_.bmp would replace the output written for scan_001.bmp\n" +
         summary("2 files: 1 converted, " + copy_not_made),
     1,
     {"g_scan_.bmp", "scan_001.pix", "scan_002.pix"}},
#if !defined(_WIN32)
    {"CSV file a link to one written for an earlier file",
     {{{"a.bmp", good}, {"l.bmp", good}}, {}, {{"l.csv", "a.csv", false}}},
     {"-c", "a.bmp", "l.bmp"},
     "a.bmp:\n" + done + "l.bmp:\nCSV file would replace a file of this call.\n",
     "veldrix: l.bmp: its CSV file l.csv would replace the output written for a.bmp\n" +
         summary("2 files: 1 converted, 1 refused"),
     1,
     {"a.csv", "a.pix"}},
#endif
  };
  for (const Case& c : cases) {
    check(c);
  }
}

// The detail of a source cut short: the byte it ends at and the row, and for
// uncompressed layouts the size the whole file would have. Run-length data
// has no such size.
TEST(Messages, TruncationDetailOfEachLayout) {
  // Palette entries 0, 1 and 5 give gray levels 20, 175 and 75.
  const auto& [rle8, rle4, four_bits, eight_bits, fields, top_down] = veldrix_test::cut_layouts();
  // Joins the head for a layout to run-length data given byte by byte, so a case can stop the data
  // at any point.
  const auto stream = veldrix_test::bitmap_with_data;
  // Even columns get palette entry 1 and odd ones entry 5, so a row of three pixels holds 1, 5, 1.
  const auto index = [](std::int32_t x, std::int32_t) { return x % 2 == 0 ? 1u : 5u; };
  // The run-length cases have a head of 78 bytes, so the end offset is 78 plus the data. In the
  // first, {3, 5} is a run of three pixels, {0, 0} ends row 1 and the lone 2 is a count without
  // its value: the file ends at byte 78 + 5 = 83, in row 2. For the others the full size is known:
  // two bit-field rows of 6 bytes padded to 8 after a head of 66 give 82.
  const struct {
    const char* what;
    std::string bytes;
    std::size_t size;  // of the file, to show the offsets below are the fixture's
    // Progress includes the row in which the source ends. With three rows the steps are 033%, 066%
    // and 100%, and a file ending in row 1 shows the first of them.
    std::string console;
    std::string errors;
  } cases[] = {
      {"RLE8 between a run's count and value, row 2", stream(3, 2, rle8, bytes_of({3, 5, 0, 0, 2})),
       83, "BMP detail : width=3, height=2\n050%\r100%\r\nBMP file is truncated.\n",
       "veldrix: t.bmp: ends at byte 83, in row 2 of 2\n"},
      {"RLE8 inside a literal, row 1", stream(6, 2, rle8, bytes_of({0, 5, 1, 0})), 82,
       "BMP detail : width=6, height=2\n050%\r\nBMP file is truncated.\n",
       "veldrix: t.bmp: ends at byte 82, in row 1 of 2\n"},
      {"RLE4 after a run, row 3", stream(4, 3, rle4, bytes_of({4, 0x15, 0, 0, 4, 0x51, 0, 0})), 86,
       "BMP detail : width=4, height=3\n033%\r066%\r100%\r\nBMP file is truncated.\n",
       "veldrix: t.bmp: ends at byte 86, in row 3 of 3\n"},
      {"RLE4 with no data, row 1", stream(4, 3, rle4, ""), 78,
       "BMP detail : width=4, height=3\n033%\r\nBMP file is truncated.\n",
       "veldrix: t.bmp: ends at byte 78, in row 1 of 3\n"},
      {"8-bit palette inside row 2",
       veldrix_test::make_any_bitmap(3, 2, eight_bits, index).substr(0, 78 + 4 + 2), 84,
       "BMP detail : width=3, height=2\n050%\r100%\r\nBMP file is truncated.\n",
       "veldrix: t.bmp: ends at byte 84 of 86, in row 2 of 2\n"},
      {"5-6-5 bit fields inside row 1",
       veldrix_test::make_any_bitmap(3, 2, fields, index).substr(0, 66 + 3), 69,
       "BMP detail : width=3, height=2\n050%\r\nBMP file is truncated.\n",
       "veldrix: t.bmp: ends at byte 69 of 82, in row 1 of 2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Stops the test if a fixture has another size, because the byte offsets in the expected
    // messages would then mean nothing.
    ASSERT_EQ(c.bytes.size(), c.size);
    ScratchFolder folder;
    write_file(folder.path / "t.bmp", c.bytes);
    const auto result = veldrix_test::run_program(folder.path, {"t.bmp"});
    EXPECT_EQ(result.console, with_line_ends(c.console));
    EXPECT_EQ(result.errors, with_line_ends(c.errors));
    EXPECT_EQ(result.status, 2);
    // The PIX file is kept although the source was cut, and with no switches given it is the only
    // output.
    EXPECT_EQ(files_in(folder.path), (Files{"t.bmp", "t.pix"}));
  }
}

}  // namespace

namespace {

// A name with a line end, a control character or a byte outside UTF-8 is
// shown on standard error as a shell word, so that no line is broken or
// forged; standard output keeps the names byte for byte.
TEST(Messages, NamesThatCouldBreakALineAreQuoted) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows names hold no control characters";
#else
  const std::string picture = veldrix_test::worked_example_bitmap();
  // Row 2 starts at byte 66, so 70 bytes end four bytes into it.
  const std::string cut = picture.substr(0, 70);
  // Checks the status and both texts only; the files in the folder after the run are not compared,
  // unlike in check.
  struct NameCase {
    const char* what;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> files;  // before the run
    int status;
    std::string console;  // "\n": the platform's line end
    std::string errors;
  };
  // Unquoted, the line end inside this name would start a second line that looks like a message of
  // the program about another file.
  const std::string forged = "a\nveldrix: forged.bmp";
  // In the expected words, plain stretches stand in '...' and special bytes in $'...', side by
  // side so that a shell reads them as one word. Tab, carriage return and line end are written
  // with letters, others in octal: 0x1B is \033 and 0x7F is \177. A name that begins with a
  // special byte starts with an empty pair of quotes. In the folder case, the name after -o
  // belongs to a regular file, which gives "Not a directory".
  const NameCase cases[] = {
      {"a forged line",
       {forged},
       {},
       1,
       "BMP file open error.\n",
       "veldrix: 'a'$'\\n''veldrix: forged.bmp': No such file or directory\n"},
      {"an unknown switch",
       {"-x\n", "gone.bmp"},
       {},
       1,
       "BMP file open error.\n",
       "veldrix: '-x'$'\\n': unknown switch, ignored\nveldrix: gone.bmp: No such file or "
       "directory\n"},
      {"a switch after a file",
       {"\x1B[2Jp.bmp", "-\x7F"},
       {},
       1,
       veldrix::usage_text(veldrix::native_rules),
       "veldrix: switches go before the files: '-'$'\\177' after ''$'\\033''[2Jp.bmp'\n"},
      {"a folder",
       {"-o", "o\tut", "s.bmp"},
       {{"s.bmp", picture}, {"o\tut", picture}},
       1,
       "Output folder error.\n",
       "veldrix: 'o'$'\\t''ut': Not a directory\n"},
      {"an output that is the source, named twice",
       {"p\r.pix"},
       {{"p\r.pix", picture}},
       1,
       "PIX file would replace the source.\n",
       "veldrix: 'p'$'\\r''.pix': is the source 'p'$'\\r''.pix'\n"},
      {"a cut source in a call, headings byte for byte",
       {"caf\xE9.bmp", "x\n.bmp"},
       {{"caf\xE9.bmp", picture}, {"x\n.bmp", cut}},
       2,
       "caf\xE9.bmp:\n" + veldrix_test::detail_line(3, 2) + "050%\r100%\r" + completion() +
           "x\n.bmp:\n" + veldrix_test::detail_line(3, 2) +
           "050%\r100%\r\nBMP file is truncated.\n",
       "veldrix: 'x'$'\\n''.bmp': ends at byte 70 of 78, in row 2 of 2\n"
       "veldrix: 2 files: 1 converted, 1 not converted whole\n"},
      {"a copy that another file of the call had",
       {"-g", "scan\n1.bmp", "scan\n2.bmp"},
       {{"scan\n1.bmp", picture}, {"scan\n2.bmp", picture}},
       1,
       "scan\n1.bmp:\n" + veldrix_test::detail_line(3, 2) + "050%\r100%\r" + completion() +
           "scan\n2.bmp:\nGrayscaleBMP file would replace a file of this call.\n" +
           veldrix_test::detail_line(3, 2) + "050%\r100%\r" + completion(),
       "veldrix: 'scan'$'\\n''2.bmp': its grayscale copy '" + here +
           "g_scan'$'\\n''.bmp' would replace the output written for 'scan'$'\\n''1.bmp'\n"
           "veldrix: 2 files: 1 converted, 1 copy not made (--long-names names each copy after "
           "its whole name)\n"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder folder;
    for (const auto& [name, bytes] : c.files) {
      write_file(folder.path / name, bytes);
    }
    const auto result = veldrix_test::run_program(folder.path, c.arguments);
    EXPECT_EQ(result.status, c.status);
    // with_line_ends also converts a "\n" that is part of a name in a heading, so these texts keep
    // the names unchanged only where the platform's line end is a plain "\n".
    EXPECT_EQ(result.console, with_line_ends(c.console));
    EXPECT_EQ(result.errors, with_line_ends(c.errors));
  }
#endif
}

}  // namespace
