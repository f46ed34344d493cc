/*
 * Drives convert_side_by_side() with four made-up files whose steps log, sleep and write short
 * texts, and checks that both console streams come out in call order although the files end in
 * another. The steps share one FakeCall through the context pointer: the check and end steps add
 * to its log, and the end step sets the mark that the ready step reads. The other test asks only
 * for a processor count of at least one.
 */
#include "cli/jobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/captured_console.h"

namespace {

// A call of files that end in the opposite order of the call, file 2 held
// back until file 0 has ended, file 1 refused by its check.
struct FakeCall {
  // Guards log alone. The other fields are used without it, so the ready and end steps must not
  // overlap; the elements of a vector<bool> share bytes, even for different files.
  std::mutex log_lock;
  std::vector<std::string> log;  // checks and ends, in the order they ran
  std::vector<bool> ended = std::vector<bool>(4, false);
  std::vector<veldrix::ExitStatus> statuses = std::vector<veldrix::ExitStatus>(4);
};

void note(FakeCall& call, const std::string& event) {
  const std::lock_guard<std::mutex> lock(call.log_lock);
  call.log.push_back(event);
}

bool fake_ready(void* context, std::size_t i) {
  const FakeCall& call = *static_cast<const FakeCall*>(context);
  return i != 2 || call.ended[0];
}

bool fake_check(void* context, std::size_t i, veldrix::Console& console) {
  auto& call = *static_cast<FakeCall*>(context);
  note(call, "check " + std::to_string(i));
  // Nothing is flushed here, yet the text of file 1 must still reach the output, though no
  // conversion follows its refusal.
  veldrix::put_bytes(console.writer, "file ", 5);
  const std::string digit = std::to_string(i);
  veldrix::put_bytes(console.writer, digit.data(), digit.size());
  veldrix::put_bytes(console.writer, "\n", 1);
  return i != 1;
}

veldrix::ExitStatus fake_convert(void* /*context*/, std::size_t i, veldrix::Console& console) {
  // File 0 sleeps 80 ms, file 2 40 ms and file 3 20 ms, so file 3 can end well before file 0 and
  // its texts then have to wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(20 * (4 - static_cast<int>(i))));
  // Each file has its own letter and length, such as 1002 times 'c' for file 2, so mixed, lost or
  // swapped rows show in the comparison.
  const std::string rows(1000 + i, static_cast<char>('a' + i));
  veldrix::put_bytes(console.writer, rows.data(), rows.size());
  veldrix::flush_all(console.writer);
  const std::string error = "error of " + std::to_string(i) + "\n";
  veldrix::put_standard_error(error.data(), error.size());
  return i == 3 ? veldrix::ExitStatus::incomplete : veldrix::ExitStatus::complete;
}

void fake_end(void* context, std::size_t i, veldrix::ExitStatus status) {
  auto& call = *static_cast<FakeCall*>(context);
  note(call, "end " + std::to_string(i));
  call.ended[i] = true;
  call.statuses[i] = status;
}

TEST(JobsWorkers, TextsInCallOrderWhateverOrderFilesEnd) {
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "terminal" : "file");
    FakeCall call;
    veldrix::CallSteps steps;
    steps.context = &call;
    steps.files = 4;
    steps.ready = fake_ready;
    steps.check = fake_check;
    steps.convert = fake_convert;
    steps.end = fake_end;
    veldrix_test::CapturedConsole captured(terminal);
    ASSERT_TRUE(
        veldrix::convert_side_by_side(steps, 4, captured.writer, veldrix::posix_rules, terminal));
    std::string expected;
    std::string errors;
    for (std::size_t i = 0; i < 4; ++i) {
      expected += "file " + std::to_string(i) + "\n";
      if (i != 1) {
        expected += std::string(1000 + i, static_cast<char>('a' + i));
        errors += "error of " + std::to_string(i) + "\n";
      }
    }
    EXPECT_TRUE(captured.output() == expected);
    EXPECT_EQ(captured.errors(), errors);
    const std::vector<veldrix::ExitStatus> statuses = {
        veldrix::ExitStatus::complete, veldrix::ExitStatus::rejected, veldrix::ExitStatus::complete,
        veldrix::ExitStatus::incomplete};
    EXPECT_EQ(call.statuses, statuses);
    // File 2 is checked only once file 0 has ended.
    const auto at = [&](const std::string& event) {
      // An event that is not in the log gets the log's size as its place, so a lost "end 0" fails
      // the comparison below.
      return std::find(call.log.begin(), call.log.end(), event) - call.log.begin();
    };
    EXPECT_LT(at("end 0"), at("check 2"));
    // Four checks and four ends: the refused file is ended too, with the status rejected.
    EXPECT_EQ(call.log.size(), 8u);
  }
}

TEST(JobsWorkers, ProcessorCount) { EXPECT_GE(veldrix::processor_count(), 1u); }

}  // namespace
