// Whole-program tests of running out of memory: an allocation made to fail
// at every point of a call of three files (one at a time, and every one from
// it on), and the address space limited to every size from the least the
// program starts with. Each run must end with a status, never a signal: the
// file hit says "Not enough memory." with its line on standard error and
// leaves nothing, the others are converted whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "format_samples.h"
#include "formats/source.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using veldrix_test::files_in;
using veldrix_test::read_file;
using veldrix_test::run_program;
using veldrix_test::ScratchFolder;
using veldrix_test::write_file;
using Files = std::vector<std::string>;

const std::string nl(veldrix::native_rules.line_end);

// The files of the call: one picture of every format the build reads
// (all but BMP spooled, as every picture stored top row first).
struct Source {
  std::string name;
  std::string bytes;
  Files outputs;
};

// Left out of the allocation sweep: libjxl 0.7 dereferences an allocation
// that failed (SIGSEGV), and libde265's and dav1d's worker threads let
// std::bad_alloc end the process or fail with words of no cause, errno set
// in their own thread. Of the address space sweep: libde265 waits for ever
// on a thread it could not start, and dav1d, whose worker threads' stacks
// no longer fit, fails in words of no cause ("Decoder plugin generated an
// error: Unspecified"), which is told as damaged data.
// PIX, whose source makes no PIX file, has outputs of its own.
const std::vector<std::string> allocation_left_out = {"HEIC", "AVIF", "JXL", "PIX"};
const std::vector<std::string> address_left_out = {"HEIC", "AVIF", "PIX"};

std::vector<Source> call_sources(const std::vector<std::string>& left_out) {
  std::vector<Source> sources;
  for (const veldrix_test::FormatSample& sample : veldrix_test::format_samples()) {
    if (std::find(left_out.begin(), left_out.end(), sample.format) != left_out.end()) {
      continue;
    }
    const std::string stem = sample.name.substr(0, sample.name.find('.'));
    sources.push_back(
        {sample.name, sample.bytes, {stem + ".csv", stem + ".pix", "g_" + stem + ".bmp"}});
  }
  return sources;
}

Files sorted(Files names) {
  std::sort(names.begin(), names.end());
  return names;
}

// What a run left: its texts, and the bytes of every file.
struct Outcome {
  veldrix_test::ProgramResult result;
  std::vector<std::pair<std::string, std::string>> files;
  bool failed_one = false;  // an allocation was made to fail
};

// The switches of a call: every output, and the gray levels' route (no
// trace) or the trace's (-d), which asks the sources for triples.
const std::vector<std::string> levels_route = {"-c", "-g"};
const std::vector<std::string> trace_route = {"-c", "-g", "-d"};

Outcome run_call(const std::vector<Source>& sources, const std::string& program,
                 const std::string& setup, const std::vector<std::string>& route = levels_route) {
  ScratchFolder folder;
  std::vector<std::string> arguments = route;
  for (const Source& source : sources) {
    write_file(folder.path / source.name, source.bytes);
    arguments.push_back(source.name);
  }
  const fs::path mark = folder.path.parent_path() / (folder.path.filename().string() + ".mark");
  Outcome outcome;
  outcome.result = run_program(
      folder.path, arguments,
      setup + " VELDRIX_FAILED_ALLOCATION_MARK=" + veldrix_test::quoted(mark.string()), program);
  std::error_code missing;
  outcome.failed_one = fs::remove(mark, missing);
  for (const std::string& name : files_in(folder.path)) {
    outcome.files.emplace_back(name, read_file(folder.path / name));
  }
  return outcome;
}

// The part of standard output of each source: from its heading line to the
// next one.
std::vector<std::string> parts_of(const std::string& console, const std::vector<Source>& sources) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const std::string heading = sources[i].name + ":" + nl;
    if (console.compare(at, heading.size(), heading) != 0) {
      return {};
    }
    const std::size_t next =
        i + 1 < sources.size() ? console.find(sources[i + 1].name + ":" + nl, at) : console.size();
    if (next == std::string::npos) {
      return {};
    }
    parts.push_back(console.substr(at, next - at));
    at = next;
  }
  return parts;
}

// True when part tells of no memory after what the whole conversion shows
// first (the detail line, progress values).
bool tells_no_memory(const std::string& part, const std::string& whole) {
  const std::string message = "Not enough memory." + nl;
  if (part.size() < message.size() ||
      part.compare(part.size() - message.size(), message.size(), message) != 0) {
    return false;
  }
  std::string before = part.substr(0, part.size() - message.size());
  // A progress value ends its line before the message.
  if (before.size() > nl.size() + 1 &&
      before.compare(before.size() - nl.size(), nl.size(), nl) == 0 &&
      before[before.size() - nl.size() - 1] == '\r') {
    before.resize(before.size() - nl.size());
  }
  return whole.compare(0, before.size(), before) == 0 &&
         before.find("Complate!") == std::string::npos;
}

// Checks one run with an allocation made to fail against the run without.
// Returns how many files it hit (1 for the whole call refused at its start).
// The run's texts without libnuma's own lines: libnuma, which libheif's
// libx265 brings, prints a warning on standard error when an allocation of
// its start fails (and ends the process when another does, below).
veldrix_test::ProgramResult without_libnuma(veldrix_test::ProgramResult result) {
  std::string kept;
  for (std::size_t at = 0; at < result.errors.size();) {
    const std::size_t end = std::min(result.errors.find('\n', at), result.errors.size() - 1) + 1;
    const std::string line = result.errors.substr(at, end - at);
    if (line.rfind("libnuma: Warning: ", 0) != 0) {
      kept += line;
    }
    at = end;
  }
  result.errors = kept;
  return result;
}

std::size_t check_run(const Outcome& run, const Outcome& whole, const std::vector<Source>& sources,
                      bool every_later) {
  const veldrix_test::ProgramResult result = without_libnuma(run.result);
  EXPECT_TRUE(result.status == 0 || result.status == 1) << "status " << result.status << "\n"
                                                        << result.errors;
  for (const auto& file : run.files) {
    EXPECT_NE(file.first.rfind(".veldrix-", 0), 0u) << "left behind: " << file.first;
  }
  Files sources_only;
  for (const Source& source : sources) {
    sources_only.push_back(source.name);
  }
  // libnuma ends the process (status 1) when its first allocation fails as
  // it is loaded; the console's buffer is lost then, and no file is left
  // half made.
  if (result.errors == "Out of memory allocating bitmask: Cannot allocate memory\n") {
    EXPECT_EQ(result.status, 1);
    return 1;
  }
  // Memory ran out before the console or the command line could be had.
  if (result.console.empty() || result.console == "Not enough memory." + nl) {
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.errors, result.console.empty()
                                 ? "veldrix: Not enough memory." + nl
                                 : "veldrix: not enough memory to read the command line" + nl);
    Files left;
    for (const auto& file : run.files) {
      left.push_back(file.first);
    }
    EXPECT_EQ(left, sorted(sources_only));
    return 1;  // the call, as one
  }
  const std::vector<std::string> parts = parts_of(result.console, sources);
  const std::vector<std::string> whole_parts = parts_of(whole.result.console, sources);
  EXPECT_EQ(parts.size(), sources.size()) << result.console;
  if (parts.size() != sources.size()) {
    return 0;
  }
  std::string errors;
  std::size_t hit = 0;
  std::vector<std::pair<std::string, std::string>> expected_files;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const Source& source = sources[i];
    expected_files.emplace_back(source.name, source.bytes);
    if (parts[i] == whole_parts[i] && (!every_later || hit == 0)) {
      for (const auto& file : whole.files) {
        for (const std::string& output : source.outputs) {
          if (file.first == output) {
            expected_files.push_back(file);
          }
        }
      }
      continue;
    }
    EXPECT_TRUE(tells_no_memory(parts[i], whole_parts[i])) << parts[i];
    // Its line on standard error: memory, not a limit or damage (or the
    // loader's own words when it could not load the picture library).
    const std::string name = "veldrix: " + source.name + ": ";
    const std::string told = result.errors.substr(
        errors.size(), result.errors.find(nl, errors.size()) + nl.size() - errors.size());
    EXPECT_TRUE(told == name + "not enough memory" + nl ||
                (told.rfind(name, 0) == 0 && told.find(" library: ") != std::string::npos))
        << result.errors;
    const std::size_t end = result.errors.find(nl, errors.size());
    errors += result.errors.substr(
        errors.size(), end == std::string::npos ? end : end + nl.size() - errors.size());
    ++hit;
  }
  if (sources.size() > 1) {
    const std::size_t converted = sources.size() - hit;
    errors += "veldrix: " + std::to_string(sources.size()) + " files";
    if (hit == 0) {
      errors += " converted" + nl;
    } else {
      errors += ": " + (converted > 0 ? std::to_string(converted) + " converted, " : "") +
                std::to_string(hit) + " refused" + nl;
    }
  }
  EXPECT_EQ(result.errors, errors);
  EXPECT_EQ(result.status, hit > 0 ? 1 : 0);
  std::sort(expected_files.begin(), expected_files.end());
  EXPECT_EQ(run.files, expected_files);
  return hit;
}

#if defined(VELDRIX_FAILING_ALLOCATION_BINARY)
const char* const failing_program = VELDRIX_FAILING_ALLOCATION_BINARY;
#else
const char* const failing_program = nullptr;
#endif

// Every allocation of a call of a file of every format made to fail in
// turn, once (the others work) and from there on (every later one fails
// too), by either route.
class EveryAllocation : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(EveryAllocation, FailsInTurn) {
  if (failing_program == nullptr) {
    GTEST_SKIP() << "the program with failing allocations is built on Linux without sanitizers";
  }
  if (std::getenv("VELDRIX_TEST_WRAPPER") != nullptr) {
    GTEST_SKIP() << "a wrapper in front of the program allocates on its own";
  }
  const std::vector<Source> sources = call_sources(allocation_left_out);
  const Outcome whole = run_call(sources, failing_program, "", GetParam());
  ASSERT_EQ(whole.result.status, 0) << whole.result.errors;
  ASSERT_FALSE(whole.failed_one);
  ASSERT_EQ(whole.files.size(), 4 * sources.size());
  for (const char* variable : {"VELDRIX_FAIL_ALLOCATION", "VELDRIX_FAIL_ALLOCATIONS_FROM"}) {
    const bool every_later = std::string(variable) == "VELDRIX_FAIL_ALLOCATIONS_FROM";
    std::size_t points = 0;
    std::size_t files_hit = 0;
    for (unsigned n = 1; n < 100000; ++n) {
      SCOPED_TRACE(std::string(variable) + "=" + std::to_string(n));
      const Outcome run = run_call(sources, failing_program,
                                   std::string(variable) + "=" + std::to_string(n), GetParam());
      if (!run.failed_one) {
        // Past the last allocation: the whole call again.
        EXPECT_EQ(run.result.console, whole.result.console);
        EXPECT_EQ(run.files, whole.files);
        break;
      }
      ++points;
      const std::size_t hit = check_run(run, whole, sources, every_later);
      files_hit += hit;
      if (!every_later) {
        EXPECT_LE(hit, 1u) << "one failure refuses one file at most\n" << run.result.errors;
      }
      if (testing::Test::HasFailure()) {
        return;  // the first case that fails tells enough
      }
    }
    // The program and the libraries do allocate; each file was hit somewhere.
    EXPECT_GT(points, 3 * sources.size());
    EXPECT_GE(files_hit, sources.size());
    std::cout << variable << ": " << points << " allocations failed in turn, " << files_hit
              << " files refused\n";
  }
}

INSTANTIATE_TEST_SUITE_P(Memory, EveryAllocation, testing::Values(levels_route, trace_route),
                         [](const testing::TestParamInfo<std::vector<std::string>>& route) {
                           return std::string(route.param.size() == 3 ? "Trace" : "Levels");
                         });

// The address space limited (ulimit -v) to every size from the least at
// which the program starts at all (its libraries mapped) up to where the
// whole call goes through: each limit gives a whole conversion or "Not
// enough memory." of the files it could not convert, never a signal.
TEST(Memory, EveryAddressSpaceLimit) {
#if defined(_WIN32)
  GTEST_SKIP() << "needs a POSIX shell's ulimit";
#else
  if (const char* why = veldrix_test::address_limit_refused()) {
    GTEST_SKIP() << why;
  }
  const std::vector<Source> sources = call_sources(address_left_out);
  const Outcome whole = run_call(sources, "", "");
  ASSERT_EQ(whole.result.status, 0) << whole.result.errors;
  const auto limited = [&](unsigned kib) {
    return run_call(sources, "", "ulimit -v " + std::to_string(kib) + " && timeout 120 env");
  };
  // The shell says 127 when the program cannot be loaded.
  const auto starts = [&](unsigned kib) { return limited(kib).result.status != 127; };
  unsigned low = 1024;       // too little to start
  unsigned high = 1u << 21;  // 2 GiB: enough
  if (starts(low) || !starts(high)) {
    GTEST_SKIP() << "the address space limit does not work here";
  }
  while (high - low > 4) {
    const unsigned middle = low + (high - low) / 2;
    (starts(middle) ? high : low) = middle;
  }
  std::cout << "the program starts from ulimit -v " << high << " KiB on\n";
  unsigned whole_runs = 0;
  for (unsigned kib = high; whole_runs < 3 && kib < high + (1u << 20);) {
    SCOPED_TRACE("ulimit -v " + std::to_string(kib));
    const Outcome run = limited(kib);
    check_run(run, whole, sources, false);
    if (testing::Test::HasFailure()) {
      return;
    }
    whole_runs = run.result.status == 0 ? whole_runs + 1 : 0;
    // Page by page where the start-up ends, then in steps of about 1.5%:
    // the libraries of every format take some hundred MiB to load.
    kib += kib < high + 256 ? 4 : std::max(16u, kib / 64);
  }
  EXPECT_EQ(whole_runs, 3u) << "the whole call never went through";
#endif
}

}  // namespace
