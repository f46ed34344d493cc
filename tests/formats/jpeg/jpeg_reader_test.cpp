// JPEG files written by real encoders here (cjpeg, Pillow, ImageMagick),
// one per feature of the format, converted by the built program and compared
// pixel for pixel with Pillow's decode of the same file (the same
// libjpeg-turbo with the same defaults: accurate integer IDCT, fancy
// upsampling), turned by its EXIF orientation; CMYK from the stored inks by
// the program's rule. Then the files that end early, are damaged, are refused
// or claim too many pixels: console, standard error, status and the files
// left.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "formats/codec_support.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace veldrix_test;

// Makes the fixtures no command line writes: `make.py WHAT` reads in.ppm
// and writes in.jpg.
const char make_script[] = R"(import sys
from PIL import Image
what = sys.argv[1]
source = Image.open('in.ppm')

def segments(b):
    at = 2
    while b[at] == 0xFF and b[at + 1] != 0xDA:
        length = b[at + 2] << 8 | b[at + 3]
        yield at, b[at + 1], length
        at += 2 + length

if what.startswith('exif'):
    exif = Image.Exif()
    exif[0x0112] = int(what[4:])
    source.save('in.jpg', quality=90, exif=exif.tobytes())
elif what == 'cmyk':
    source.convert('CMYK').save('in.jpg', quality=95)
elif what == 'cmyk_without_adobe':
    source.convert('CMYK').save('in.jpg', quality=95)
    b = open('in.jpg', 'rb').read()
    for at, marker, length in segments(b):
        if marker == 0xEE:
            b = b[:at] + b[at + 2 + length:]
            break
    open('in.jpg', 'wb').write(b)
elif what == 'dpi':
    source.save('in.jpg', quality=90, dpi=(300, 72))
elif what == 'per_cm':
    source.save('in.jpg', quality=90, dpi=(1, 1))
    b = bytearray(open('in.jpg', 'rb').read())
    assert b[6:11] == b'JFIF\0'
    b[13] = 2
    b[14:18] = bytes([0, 40, 0, 25])
    open('in.jpg', 'wb').write(b)
elif what == 'extraneous':
    source.save('in.jpg', quality=90)
    b = open('in.jpg', 'rb').read()
    for at, marker, length in segments(b):
        if marker == 0xDB:
            b = b[:at] + b'\x12\x34\x56' + b[at:]
            break
    open('in.jpg', 'wb').write(b)
else:
    sys.exit('unknown fixture ' + what)
)";

// `decode.py IN OUT` writes OUT (red, green, blue, top row first, turned by
// the EXIF orientation) and OUT.size ("width height"). CMYK goes to RGB by
// the rule on the inks: Pillow gives 255 - value for every CMYK file, right
// for those with Adobe's marker; without it the stored values are the inks.
const char decode_script[] = R"(import sys
from PIL import Image, ImageOps
im = Image.open(sys.argv[1])
im.load()
adobe = 'adobe' in im.info
im = ImageOps.exif_transpose(im)
if im.mode == 'CMYK':
    d = im.tobytes() if adobe else bytes(255 - v for v in im.tobytes())
    out = bytearray()
    for i in range(0, len(d), 4):
        c, m, y, k = d[i:i + 4]
        out += bytes([((255 - c) * (255 - k) + 127) // 255, ((255 - m) * (255 - k) + 127) // 255,
                      ((255 - y) * (255 - k) + 127) // 255])
else:
    out = im.convert('RGB').tobytes()
open(sys.argv[2], 'wb').write(out)
open(sys.argv[2] + '.size', 'w').write('%d %d' % im.size)
)";

// A triangle wave: values that climb to 255 and fall back, never jump.
unsigned char wave(int v) {
  const int at = ((v % 510) + 510) % 510;
  return static_cast<unsigned char>(at < 256 ? at : 509 - at);
}

// Distinct, asymmetric values so that a swapped channel, row or column
// shows, changing smoothly so that the lossy copy stays near them.
Shown smooth_picture(int width, int height) {
  Shown picture{width, height, {}};
  for (int row = 0; row < height; ++row) {
    for (int x = 0; x < width; ++x) {
      picture.rgb.push_back(wave(5 * x + 3 * row + 5));
      picture.rgb.push_back(wave(400 - 3 * x + 2 * row));
      picture.rgb.push_back(wave(7 * row + 2 * x + 40));
    }
  }
  return picture;
}

// Runs decode.py on name in folder. Returns false if Pillow cannot.
bool pillow_decode(const fs::path& folder, const std::string& name, Shown& decoded) {
  write_file(folder / "decode.py", decode_script);
  if (run_shell("cd '" + folder.string() + "' && " + pillow_python() + " decode.py " + name +
                " out.rgb") != 0) {
    return false;
  }
  return read_raw_rgb(folder / "out.rgb", folder / "out.rgb.size", decoded);
}

// A JPEG file's marker segments up to its first scan, then the scans' and
// other markers found in the entropy-coded data.
struct Marker {
  unsigned code = 0;
  std::size_t at = 0;      // of its 0xFF
  std::size_t length = 0;  // of the segment, 0 for markers without one
  std::size_t data = 0;    // for SOS: where the entropy-coded data starts
};

std::vector<Marker> markers_of(const std::string& b) {
  std::vector<Marker> found;
  const auto byte = [&b](std::size_t at) {
    return at < b.size() ? static_cast<unsigned char>(b[at]) : 0u;
  };
  std::size_t at = 2;
  while (at + 3 < b.size()) {
    if (byte(at) != 0xFF) {
      ++at;  // extraneous bytes
      continue;
    }
    const unsigned code = byte(at + 1);
    if (code == 0xFF) {
      ++at;
      continue;
    }
    if (code == 0xD9 || (code >= 0xD0 && code <= 0xD7)) {
      found.push_back({code, at, 0, 0});
      at += 2;
      continue;
    }
    const std::size_t length = byte(at + 2) << 8 | byte(at + 3);
    found.push_back({code, at, length, 0});
    at += 2 + length;
    if (code == 0xDA) {
      found.back().data = at;
      // The entropy-coded data: up to a marker other than a stuffed 0 or RSTn.
      while (at + 1 < b.size() && !(byte(at) == 0xFF && byte(at + 1) != 0 &&
                                    !(byte(at + 1) >= 0xD0 && byte(at + 1) <= 0xD7))) {
        if (byte(at) == 0xFF && byte(at + 1) >= 0xD0 && byte(at + 1) <= 0xD7) {
          found.push_back({byte(at + 1), at, 0, 0});
        }
        ++at;
      }
    }
  }
  return found;
}

// The first marker of that code; one at the file's end when there is none
// (the broken file is then not the one meant, and its case fails).
Marker first_marker(const std::vector<Marker>& markers, unsigned code) {
  for (const Marker& m : markers) {
    if (m.code == code) {
      return m;
    }
  }
  return {code, std::string::npos - 2, 0, std::string::npos};
}

// What the file holds, in words the conformance table can check:
// "SOF2 3:22,11,11 scans=10 restarts adobe=2 exif".
std::string describe(const std::string& b) {
  const std::vector<Marker> markers = markers_of(b);
  std::vector<std::string> words;
  int scans = 0;
  bool restarts = false;
  for (const Marker& m : markers) {
    const auto byte = [&b, &m](std::size_t i) { return static_cast<unsigned char>(b[m.at + i]); };
    if (m.code >= 0xC0 && m.code <= 0xCF && m.code != 0xC4 && m.code != 0xC8 && m.code != 0xCC) {
      words.push_back("SOF" + std::to_string(m.code - 0xC0));
      std::string components = std::to_string(byte(9)) + ":";
      for (unsigned c = 0; c < byte(9); ++c) {
        const unsigned factors = byte(11 + 3 * c);
        components +=
            (c > 0 ? "," : "") + std::to_string(factors >> 4) + std::to_string(factors & 15);
      }
      words.push_back(components);
    } else if (m.code == 0xDA) {
      ++scans;
    } else if (m.code == 0xDD) {
      restarts = true;
    } else if (m.code == 0xEE && m.length >= 12 && b.compare(m.at + 4, 5, "Adobe") == 0) {
      words.push_back("adobe=" + std::to_string(byte(15)));
    } else if (m.code == 0xE1 && b.compare(m.at + 4, 6, std::string("Exif\0\0", 6)) == 0) {
      words.push_back("exif");
    }
  }
  words.push_back("scans=" + std::to_string(scans));
  if (restarts) {
    words.push_back("restarts");
  }
  std::string text;
  for (const std::string& word : words) {
    text += (text.empty() ? "" : " ") + word;
  }
  return text;
}

struct Feature {
  std::string name;
  std::string tools;
  std::string command;            // in.ppm -> in.jpg; {python} make.py WHAT for Pillow's fixtures
  int width, height;              // of the source picture
  std::string holds;              // words describe() must give, separated by spaces
  std::int32_t x_resolution = 0;  // pixels per metre, as shown
  std::int32_t y_resolution = 0;
  bool near_source = true;  // the decode must resemble the source (not turned, inks as meant)
};

void PrintTo(const Feature& feature, std::ostream* out) { *out << feature.name; }

std::vector<Feature> features() {
  std::vector<Feature> table = {
      {"baseline_420", "cjpeg", "cjpeg -quality 90 in.ppm > in.jpg", 37, 23,
       "SOF0 3:22,11,11 scans=1"},
      {"baseline_420_partial_blocks", "cjpeg", "cjpeg -quality 90 in.ppm > in.jpg", 17, 9,
       "SOF0 3:22,11,11"},
      {"one_pixel", "cjpeg", "cjpeg in.ppm > in.jpg", 1, 1, "SOF0"},
      {"baseline_444", "cjpeg", "cjpeg -sample 1x1 in.ppm > in.jpg", 37, 23, "SOF0 3:11,11,11"},
      {"baseline_422", "cjpeg", "cjpeg -sample 2x1 in.ppm > in.jpg", 37, 23, "SOF0 3:21,11,11"},
      {"baseline_440", "cjpeg", "cjpeg -sample 1x2 in.ppm > in.jpg", 37, 23, "SOF0 3:12,11,11"},
      {"baseline_411", "cjpeg", "cjpeg -sample 4x1 in.ppm > in.jpg", 37, 23, "SOF0 3:41,11,11"},
      {"optimised_huffman", "cjpeg", "cjpeg -optimize in.ppm > in.jpg", 37, 23, "SOF0 scans=1"},
      {"rgb_without_transform", "cjpeg", "cjpeg -rgb in.ppm > in.jpg", 37, 23, "SOF0 3:11,11,11"},
      {"progressive", "cjpeg", "cjpeg -progressive in.ppm > in.jpg", 37, 23, "SOF2 3:22,11,11"},
      {"progressive_444", "cjpeg", "cjpeg -progressive -sample 1x1 in.ppm > in.jpg", 37, 23,
       "SOF2 3:11,11,11"},
      {"arithmetic", "cjpeg", "cjpeg -arithmetic in.ppm > in.jpg", 37, 23, "SOF9 3:22,11,11"},
      {"arithmetic_progressive", "cjpeg", "cjpeg -arithmetic -progressive in.ppm > in.jpg", 37, 23,
       "SOF10"},
      {"restart_every_row", "cjpeg", "cjpeg -restart 1 in.ppm > in.jpg", 37, 23, "SOF0 restarts"},
      {"restart_every_block", "cjpeg", "cjpeg -restart 1B -sample 1x1 in.ppm > in.jpg", 37, 23,
       "SOF0 restarts"},
      {"restart_progressive", "cjpeg", "cjpeg -restart 1B -progressive in.ppm > in.jpg", 37, 23,
       "SOF2 restarts"},
      {"gray", "cjpeg", "cjpeg -grayscale in.ppm > in.jpg", 37, 23, "SOF0 1:11", 0, 0, false},
      {"gray_progressive", "cjpeg", "cjpeg -grayscale -progressive in.ppm > in.jpg", 37, 23,
       "SOF2 1:11", 0, 0, false},
      {"gray_ImageMagick", "convert", "convert in.ppm -colorspace Gray in.jpg", 37, 23, "1:11", 0,
       0, false},
      {"ImageMagick", "convert", "convert in.ppm -quality 85 in.jpg", 37, 23, "SOF0 3:22,11,11"},
      {"cmyk_adobe_Pillow", "pillow", "{python} make.py cmyk", 37, 23, "4:11,11,11,11 adobe=0"},
      {"ycck_adobe_ImageMagick", "convert", "convert in.ppm -colorspace CMYK -quality 95 in.jpg",
       37, 23, "4:11,11,11,11 adobe=2"},
      // The same values without Adobe's marker are inks themselves: other
      // colours than the source's.
      {"cmyk_without_adobe", "pillow", "{python} make.py cmyk_without_adobe", 37, 23,
       "4:11,11,11,11 scans=1", 0, 0, false},
      {"density_dpi", "pillow", "{python} make.py dpi", 37, 23, "SOF0", 11811, 2835},
      {"density_per_cm", "pillow", "{python} make.py per_cm", 37, 23, "SOF0", 4000, 2500},
      {"extraneous_bytes_before_a_marker", "pillow", "{python} make.py extraneous", 37, 23, "SOF0"},
      {"wide", "cjpeg", "cjpeg in.ppm > in.jpg", 5000, 3, "SOF0 3:22,11,11"},
      {"wide_progressive", "cjpeg", "cjpeg -progressive in.ppm > in.jpg", 4100, 2, "SOF2"},
      {"wide_turned_exif_6", "pillow", "{python} make.py exif6", 4100, 3, "SOF0 exif", 0, 0, false},
  };
  for (int orientation = 1; orientation <= 8; ++orientation) {
    table.push_back({"exif_orientation_" + std::to_string(orientation), "pillow",
                     "{python} make.py exif" + std::to_string(orientation), 7, 5, "SOF0 exif", 0, 0,
                     orientation == 1});
  }
  return table;
}

class JpegFeatures : public testing::TestWithParam<Feature> {};

TEST_P(JpegFeatures, ConvertPixelForPixelAsPillowDecodesThem) {
  const Feature& f = GetParam();
  const std::string missing = missing_tools(f.tools + " pillow");
  if (!missing.empty()) {
    GTEST_SKIP() << "the encoder and Pillow (the reference decoder) are needed; missing:"
                 << missing;
  }
  ScratchFolder folder;
  const Shown source = smooth_picture(f.width, f.height);
  write_file(folder.path / "in.ppm", to_ppm(source));
  write_file(folder.path / "make.py", make_script);
  std::string command = f.command;
  const std::size_t python = command.find("{python}");
  if (python != std::string::npos) {
    command.replace(python, 8, pillow_python());
  }
  ASSERT_EQ(run_shell("cd '" + folder.path.string() + "' && " + command), 0) << command;
  const std::string jpeg = read_file(folder.path / "in.jpg");
  const std::string held = describe(jpeg);
  std::istringstream words(f.holds);
  for (std::string word; words >> word;) {
    EXPECT_NE((" " + held + " ").find(" " + word + " "), std::string::npos)
        << "the encoder did not write " << word << ": " << held;
  }

  Shown reference;
  ASSERT_TRUE(pillow_decode(folder.path, "in.jpg", reference));
  if (f.near_source) {
    // Lossy, but colours as meant: a channel or ink read the wrong way round
    // is off by about 100 on average.
    ASSERT_EQ(reference.rgb.size(), source.rgb.size());
    std::uint64_t off = 0;
    for (std::size_t i = 0; i < source.rgb.size(); ++i) {
      off += static_cast<std::uint64_t>(std::abs(int{reference.rgb[i]} - int{source.rgb[i]}));
    }
    EXPECT_LT(off / source.rgb.size(), 24u) << "the reference decode is far from the source";
  }

  ASSERT_NO_FATAL_FAILURE(expect_converted(folder.path, "in.jpg", "JPEG", reference));

  const std::string copy = read_file(folder.path / "g_in.bmp");
  ASSERT_GE(copy.size(), 54u);
  EXPECT_EQ(read_u32(copy, 38), static_cast<std::uint32_t>(f.x_resolution));
  EXPECT_EQ(read_u32(copy, 42), static_cast<std::uint32_t>(f.y_resolution));
  Shown gray;
  ASSERT_TRUE(pillow_decode(folder.path, "g_in.bmp", gray));
  ASSERT_EQ(gray.width, reference.width);
  ASSERT_EQ(gray.height, reference.height);
  const int wrong = pixels_not_gray(gray, reference, 0);
  EXPECT_EQ(wrong, 0) << "pixels of the copy that do not decode as the PIX gray level";
}

INSTANTIATE_TEST_SUITE_P(RealEncoders, JpegFeatures, testing::ValuesIn(features()),
                         [](const testing::TestParamInfo<Feature>& test) {
                           return test.param.name;
                         });

// The files that are not read whole, made from whole ones written by cjpeg.
// The file with its last scan (from its SOS marker to the EOI) there
// copies more times.
std::string with_last_scan_repeated(const std::string& jpeg, const std::vector<Marker>& markers,
                                    std::size_t copies) {
  std::size_t last = 0;
  for (const Marker& marker : markers) {
    if (marker.code == 0xDA) {
      last = marker.at;
    }
  }
  const std::size_t eoi = jpeg.size() - 2;
  std::string repeated = jpeg.substr(0, eoi);
  for (std::size_t i = 0; i < copies; ++i) {
    repeated += jpeg.substr(last, eoi - last);
  }
  return repeated + jpeg.substr(eoi);
}

struct Broken {
  const char* name;
  const char* encoder;  // cjpeg's options for in.ppm (37 x 4)
  // Takes the whole file and its markers; returns the broken file.
  std::string (*breaks)(const std::string& jpeg, const std::vector<Marker>& markers);
  int status;
  bool detail;          // the detail line and the progress of the first rows are printed
  const char* message;  // after the program's format name: " file is truncated."
  std::string error;    // the detail on standard error; "{size}" the file's size
};

std::string sof_changed(const std::string& jpeg, const std::vector<Marker>& markers,
                        std::size_t offset, std::initializer_list<unsigned> bytes) {
  std::string b = jpeg;
  for (const Marker& m : markers) {
    if (m.code == 0xC0 || m.code == 0xC2) {
      std::size_t at = m.at + offset;
      for (const unsigned value : bytes) {
        b[at++] = static_cast<char>(value);
      }
      return b;
    }
  }
  return b;
}

std::size_t scan_data(const std::vector<Marker>& markers) {
  return first_marker(markers, 0xDA).data;
}

const Broken broken_files[] = {
    {"cut_inside_the_tables", "",
     [](const std::string& b, const std::vector<Marker>& m) {
       return b.substr(0, first_marker(m, 0xC4).at + 40);
     },
     2, false, " file is truncated.", "Premature end of JPEG file"},
    {"cut_after_the_scan_header", "",
     [](const std::string& b, const std::vector<Marker>& m) { return b.substr(0, scan_data(m)); },
     2, true, " file is truncated.", "Premature end of JPEG file"},
    {"cut_inside_the_scan", "",
     [](const std::string& b, const std::vector<Marker>& m) {
       return b.substr(0, (scan_data(m) + b.size()) / 2);
     },
     2, true, " file is truncated.", "Premature end of JPEG file"},
    {"cut_before_its_EOI", "",
     [](const std::string& b, const std::vector<Marker>&) { return b.substr(0, b.size() - 2); }, 2,
     true, " file is truncated.", "Premature end of JPEG file"},
    {"progressive_cut_between_scans", "-progressive",
     [](const std::string& b, const std::vector<Marker>& m) {
       std::size_t second = 0;
       int scans = 0;
       for (const Marker& x : m) {
         if (x.code == 0xDA && ++scans == 2) {
           second = x.at;
         }
       }
       return b.substr(0, second);
     },
     2, true, " file is truncated.", "Premature end of JPEG file"},
    {"progressive_cut_inside_its_last_scan", "-progressive",
     [](const std::string& b, const std::vector<Marker>&) { return b.substr(0, b.size() - 8); }, 2,
     true, " file is truncated.", "Premature end of JPEG file"},
    {"restarts_cut_after_a_restart_marker", "-restart 1B",
     [](const std::string& b, const std::vector<Marker>& m) {
       return b.substr(0, first_marker(m, 0xD1).at + 2);
     },
     2, true, " file is truncated.", "Premature end of JPEG file"},
    // Only one bits inside the scan: no Huffman code is all ones.
    {"bad_Huffman_code", "",
     [](const std::string& b, const std::vector<Marker>& m) {
       std::string d = b;
       std::size_t at = (scan_data(m) + b.size()) / 2;
       if (static_cast<unsigned char>(d[at - 1]) == 0xFF) {
         ++at;
       }
       d.replace(at, 8, std::string("\xFF\0\xFF\0\xFF\0\xFF\0", 8));
       return d;
     },
     2, true, " file is damaged.", "Corrupt JPEG data: bad Huffman code"},
    {"scan_data_missing_before_its_EOI", "",
     [](const std::string& b, const std::vector<Marker>& m) {
       return b.substr(0, scan_data(m) + 20) + "\xFF\xD9";
     },
     2, true, " file is damaged.", "Corrupt JPEG data: premature end of data segment"},
    {"restart_marker_out_of_order", "-restart 1B",
     [](const std::string& b, const std::vector<Marker>& m) {
       std::string d = b;
       d.at(first_marker(m, 0xD0).at + 1) = '\xD5';
       return d;
     },
     2, true, " file is damaged.", "Corrupt JPEG data: found marker 0xd5 instead of RST0"},
    // Its first scan (with the tables before it) over and over: the
    // library only warns of the odd progression.
    {"more_than_500_scans", "-progressive",
     [](const std::string& b, const std::vector<Marker>& m) {
       std::size_t first = 0;
       while (first < m.size() && m[first].code != 0xDA) {
         ++first;
       }
       std::size_t next = first + 1;
       while (next < m.size() && m[next].code >= 0xD0 && m[next].code <= 0xD7) {
         ++next;
       }
       if (first == 0 || next >= m.size()) {
         return std::string();
       }
       const std::string scan = b.substr(m[first - 1].at, m[next].at - m[first - 1].at);
       std::string d = b.substr(0, b.size() - 2);
       for (int i = 0; i < 501; ++i) {
         d += scan;
       }
       return d + "\xFF\xD9";
     },
     1, true, " file error.", "more than 500 scans"},
    {"precision_12", "",
     [](const std::string& b, const std::vector<Marker>& m) { return sof_changed(b, m, 4, {12}); },
     1, false, " file error.", "Unsupported JPEG data precision 12"},
    {"lossless_process", "",
     [](const std::string& b, const std::vector<Marker>& m) {
       std::string d = b;
       d.at(first_marker(m, 0xC0).at + 1) = '\xC3';
       return d;
     },
     1, false, " file error.", "Unsupported JPEG process: SOF type 0xc3"},
    {"width_0", "",
     [](const std::string& b, const std::vector<Marker>& m) {
       return sof_changed(b, m, 7, {0, 0});
     },
     1, false, " file error.", "Empty JPEG image (DNL not supported)"},
    {"SOF_length_too_short", "",
     [](const std::string& b, const std::vector<Marker>& m) {
       return sof_changed(b, m, 2, {0, 5});
     },
     1, false, " file error.", "Bogus marker length"},
    {"three_components_of_four_bytes", "",
     [](const std::string& b, const std::vector<Marker>& m) { return sof_changed(b, m, 9, {4}); },
     1, false, " file error.", "Bogus marker length"},
    {"side_beyond_the_library", "",
     [](const std::string& b, const std::vector<Marker>& m) {
       return sof_changed(b, m, 5, {0xFF, 0xFF, 0xFF, 0xFF});
     },
     1, false, " file error.", "Maximum supported image dimension is 65500 pixels"},
    {"bomb_60000_x_60000", "",
     [](const std::string& b, const std::vector<Marker>& m) {
       return sof_changed(b, m, 5, {0xEA, 0x60, 0xEA, 0x60});
     },
     1, false, " file error.", "claims 60000 x 60000 pixels, more than its {size} bytes can hold"},
    // Enough bytes for its pixels (a comment pads it), too many for the
    // coefficients a progressive picture keeps.
    {"progressive_20000_x_20000", "-progressive",
     [](const std::string& b, const std::vector<Marker>& m) {
       std::string d = sof_changed(b, m, 5, {0x4E, 0x20, 0x4E, 0x20});
       std::string comment = "\xFF\xFE\xFF\xFF" + std::string(0xFFFD, 'c');
       return d.substr(0, 2) + comment + d.substr(2);
     },
     1, false, " file error.",
     "a picture of several scans of 20000 x 20000 pixels, whose coefficients need more than 512 "
     "MiB"},
};

TEST(JpegReader, FilesNotReadWholeGiveTheirProblemAndLeaveNoFile) {
  const std::string missing = missing_tools("cjpeg");
  if (!missing.empty()) {
    GTEST_SKIP() << "cjpeg writes the whole files; missing:" << missing;
  }
  for (const Broken& c : broken_files) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    write_file(folder.path / "in.ppm", to_ppm(smooth_picture(37, 4)));
    ASSERT_EQ(run_shell("cd '" + folder.path.string() + "' && cjpeg " + c.encoder +
                        " in.ppm > whole.jpg"),
              0);
    const std::string whole = read_file(folder.path / "whole.jpg");
    fs::remove(folder.path / "whole.jpg");
    fs::remove(folder.path / "in.ppm");
    const std::string bytes = c.breaks(whole, markers_of(whole));
    write_file(folder.path / "t.jpg", bytes);

    const auto result = run_program(folder.path, {"-c", "-g", "t.jpg"});
    EXPECT_EQ(result.status, c.status);
    // The rows are decoded when the first are wanted: no progress shows.
    const std::string printed = c.detail ? detail_line("JPEG", 37, 4) : "";
    EXPECT_EQ(result.console, printed + "JPEG" + c.message + nl);
    std::string error = c.error;
    const std::size_t size = error.find("{size}");
    if (size != std::string::npos) {
      error.replace(size, 6, std::to_string(bytes.size()));
    }
    EXPECT_EQ(result.errors, "veldrix: t.jpg: " + error + "\n");
    EXPECT_EQ(files_in(folder.path), std::vector<std::string>{"t.jpg"});
  }
}

// Each scan of a progressive picture goes over all its blocks, however few
// bytes it holds: scans that go over more than 256 blocks per byte of the
// file read so far are refused, flat pictures of real encoders are not
// (2048 x 2048 of one gray: 6 scans, 16 KB).
TEST(JpegReader, ScansOfLittleDataAndManyBlocksAreRefused) {
  const std::string missing = missing_tools("cjpeg");
  if (!missing.empty()) {
    GTEST_SKIP() << "cjpeg writes the whole files; missing:" << missing;
  }
  ScratchFolder folder;
  write_file(folder.path / "flat.pgm", "P5\n2048 2048\n255\n" + std::string(2048 * 2048, 'Z'));
  ASSERT_EQ(run_shell("cd '" + folder.path.string() +
                      "' && cjpeg -progressive -grayscale flat.pgm > flat.jpg"),
            0);
  const std::string whole = read_file(folder.path / "flat.jpg");
  fs::remove(folder.path / "flat.pgm");
  fs::remove(folder.path / "flat.jpg");
  const struct {
    std::size_t copies;  // of the last scan
    int status;
  } rows[] = {{0, 0}, {40, 0}, {100, 1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.copies) + " copies");
    write_file(folder.path / "t.jpg",
               with_last_scan_repeated(whole, markers_of(whole), row.copies));
    const auto result = run_program(folder.path, {"t.jpg"});
    EXPECT_EQ(result.status, row.status);
    EXPECT_EQ(result.errors, row.status == 0
                                 ? ""
                                 : "veldrix: t.jpg: its scans go over more than 256 blocks of "
                                   "coefficients per byte of the file\n");
    if (row.status != 0) {
      EXPECT_EQ(result.console, detail_line("JPEG", 2048, 2048) + "JPEG file error." + nl);
      EXPECT_EQ(files_in(folder.path), std::vector<std::string>{"t.jpg"});
    }
    fs::remove(folder.path / "t.pix");
  }
}

// A file whose bytes come through a pipe: no size to hold the claim to,
// read front to back all the same.
TEST(JpegReader, ReadsFromAPipe) {
  const std::string missing = missing_tools("cjpeg pillow mkfifo");
  if (!missing.empty()) {
    GTEST_SKIP() << "cjpeg, Pillow and mkfifo are needed; missing:" << missing;
  }
  ScratchFolder folder;
  write_file(folder.path / "in.ppm", to_ppm(smooth_picture(37, 23)));
  ASSERT_EQ(run_shell("cd '" + folder.path.string() +
                      "' && cjpeg -progressive in.ppm > in.jpg && mkfifo p.jpg"),
            0);
  Shown reference;
  ASSERT_TRUE(pillow_decode(folder.path, "in.jpg", reference));
  const auto result = run_program(folder.path, {"p.jpg"}, "(cat in.jpg > p.jpg &) && ");
  ASSERT_EQ(result.status, 0) << result.console << result.errors;
  EXPECT_TRUE(read_file(folder.path / "p.pix") == expected_pix(reference));
}

}  // namespace
