#include "core/problem.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

using veldrix::Cause;
using veldrix::Told;

// Core's rows are in number order, each number once, none the reserved one.
TEST(ProblemTable, CoreRowsAreInNumberOrder) {
  const veldrix::CauseRows rows = veldrix::core_causes();
  ASSERT_GT(rows.count, 0u);
  EXPECT_EQ(rows.rows[0].cause, Cause::none);
  for (std::size_t i = 1; i < rows.count; ++i) {
    SCOPED_TRACE(i);
    EXPECT_LT(static_cast<int>(rows.rows[i - 1].cause), static_cast<int>(rows.rows[i].cause));
    EXPECT_NE(rows.rows[i].cause, veldrix::reserved_cause);
    EXPECT_LT(static_cast<int>(rows.rows[i].cause), veldrix::cause_room);
  }
}

// A header's cause is a file error of the source that refuses the file.
TEST(ProblemTable, HeaderCausesAreRefusedFileErrors) {
  const veldrix::CauseRow row = veldrix::header_cause(Cause::too_large);
  EXPECT_EQ(row.cause, Cause::too_large);
  EXPECT_STREQ(row.facts.message, " file error.");
  EXPECT_TRUE(row.facts.of_source);
  EXPECT_EQ(row.facts.told, Told::output_and_error);
  EXPECT_EQ(row.facts.status, 1);
}

// An error number of 0 means that no system error was recorded, and strerror(0) would describe
// success. The caller's own words are therefore returned in that case, and with a real number they
// give way to the system's text.
TEST(ProblemTable, SystemCauseFallsBackWhenNoErrorIsKnown) {
  EXPECT_EQ(veldrix::system_cause(0, "write error"), "write error");
  // The expected text comes from strerror and not from a literal, since its wording differs
  // between platforms.
  EXPECT_EQ(veldrix::system_cause(ENOENT, "write error"), std::string(std::strerror(ENOENT)));
}

}  // namespace
