/*
 * Checks the macros that fill a struct of function pointers, either from shared libraries opened
 * by name or from functions linked into the program. One X-macro list serves twice: it declares
 * the pointer fields, then names what is looked up, so the table and the lookup cannot drift
 * apart. The outcome is left in the table's failure text, which is empty when every function was
 * found.
 */
#include "formats/library.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

// Declared for its type only: no library has it.
extern "C" int veldrix_absent_function(int);

namespace {

#define TEST_C_FUNCTIONS(X) X(, getpid) X(, getppid)
// An entry is a prefix and a name: the field takes the name alone, the function sought is both
// joined, so absent_function stands for veldrix_absent_function.
#define TEST_ABSENT_FUNCTIONS(X) X(veldrix_, absent_function) X(, getuid)

struct Present {
  std::string failure;
  TEST_C_FUNCTIONS(VELDRIX_FUNCTION_FIELD)
};

struct Absent {
  std::string failure;
  TEST_ABSENT_FUNCTIONS(VELDRIX_FUNCTION_FIELD)
};

TEST(LoadedLibrary, EveryFunctionOfTheListIsFound) {
  Present table;
  VELDRIX_LOAD_FUNCTIONS(table, ("libc.so.6"), VELDRIX_FIND_IN(0, TEST_C_FUNCTIONS));
  EXPECT_EQ(table.failure, "");
  ASSERT_NE(table.getpid, nullptr);
  ASSERT_NE(table.getppid, nullptr);
  EXPECT_EQ(table.getpid(), getpid());
  EXPECT_EQ(table.getppid(), getppid());
}

TEST(LoadedLibrary, MissingFunctionsAreNamedWithTheLibraries) {
  Absent table;
  VELDRIX_LOAD_FUNCTIONS(table, ("libc.so.6"), VELDRIX_FIND_IN(0, TEST_ABSENT_FUNCTIONS));
  EXPECT_EQ(table.failure, "libc.so.6: missing veldrix_absent_function");
  EXPECT_EQ(table.absent_function, nullptr);
  EXPECT_NE(table.getuid, nullptr);

  // Two libraries, each with its list: both named.
  struct {
    std::string failure;
    TEST_C_FUNCTIONS(VELDRIX_FUNCTION_FIELD)
    TEST_ABSENT_FUNCTIONS(VELDRIX_FUNCTION_FIELD)
  } both;
  // The number is an index into the sonames: 0 seeks the first list in libc.so.6, 1 the second in
  // libm.so.6.
  VELDRIX_LOAD_FUNCTIONS(both, ("libc.so.6", "libm.so.6"),
                         VELDRIX_FIND_IN(0, TEST_C_FUNCTIONS)
                             VELDRIX_FIND_IN(1, TEST_ABSENT_FUNCTIONS));
  EXPECT_EQ(both.failure, "libc.so.6 or libm.so.6: missing veldrix_absent_function");
}

TEST(LoadedLibrary, ALibraryThatDoesNotLoadIsTheLoadersWords) {
  Present table;
  // The list is sought in libc.so.6, which has getpid, yet the pointer stays null: one library
  // that does not open leaves the table unfilled.
  VELDRIX_LOAD_FUNCTIONS(table, ("libveldrix-absent.so.9", "libc.so.6"),
                         VELDRIX_FIND_IN(1, TEST_C_FUNCTIONS));
  EXPECT_NE(table.failure.find("libveldrix-absent.so.9"), std::string::npos) << table.failure;
  EXPECT_EQ(table.getpid, nullptr);
  EXPECT_EQ(veldrix::load_failure_cause(table.failure), veldrix::Cause::format_refused);
  EXPECT_EQ(veldrix::load_failure_cause("failed to map segment from shared object"),
            veldrix::Cause::no_memory);
}

// The same lists in a build that links the libraries: no soname is opened.
TEST(LinkedLibrary, TheListFillsTheTableFromTheLinkedFunctions) {
  Present table;
  VELDRIX_LINKED_LOAD(table, ("libveldrix-absent.so.9"),
                      VELDRIX_LINKED_FIND_IN(0, TEST_C_FUNCTIONS));
  EXPECT_EQ(table.failure, "");
  EXPECT_EQ(table.getpid, &::getpid);
  EXPECT_EQ(table.getppid, &::getppid);
}

}  // namespace
