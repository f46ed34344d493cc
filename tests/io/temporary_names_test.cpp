#include "io/temporary_names.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace {

// Each kind of name is its prefix and 16 lowercase hex digits, one length
// for every call, and two calls never give the same name.
TEST(TemporaryNames, PrefixAndSixteenHexDigits) {
  struct Case {
    const char* prefix;
    std::string (*make)();
  };
  const Case cases[] = {{".veldrix-", veldrix::temporary_leaf},
                        {".veldrix-spool-", veldrix::spool_leaf}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    const std::string prefix = c.prefix;
    const std::string first = c.make();
    const std::string second = c.make();
    for (const std::string& name : {first, second}) {
      ASSERT_EQ(name.size(), prefix.size() + 16) << name;
      EXPECT_EQ(name.compare(0, prefix.size(), prefix), 0) << name;
      for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        EXPECT_NE(std::string("0123456789abcdef").find(name[i]), std::string::npos) << name;
      }
    }
    EXPECT_NE(first, second);
  }
}

}  // namespace
