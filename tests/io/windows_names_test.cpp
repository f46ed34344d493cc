#include "io/windows_names.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

// UTF-8 names become their UTF-16 form; a name that is not UTF-8 is
// refused with EILSEQ and no half-made form.
TEST(WindowsNames, WideNameOfUtf8) {
#if !defined(_WIN32)
  GTEST_SKIP() << "the wide names are Windows' own";
#else
  struct Case {
    std::string name;
    std::wstring wide;
    bool made;
  };
  const Case cases[] = {
      {"a.pix", L"a.pix", true},
      {"\xC3\xA9t\xC3\xA9.pix", L"\u00E9t\u00E9.pix", true},
      {"\xF0\x9F\x98\x80", L"\xD83D\xDE00", true},  // past U+FFFF: a surrogate pair
      {"", L"", true},
      {"\xFF.pix", L"", false},
      {"\xC3", L"", false},  // cut short
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::wstring wide = L"left over";
    errno = 0;
    EXPECT_EQ(veldrix::wide_name(c.name, wide), c.made);
    EXPECT_EQ(wide, c.wide);
    if (!c.made) {
      EXPECT_EQ(errno, EILSEQ);
    }
  }
#endif
}

// A name whose full path is long gets the prefix that lifts MAX_PATH, on
// its full path; a short one goes as it is.
TEST(WindowsNames, LongNamesGetThePrefix) {
#if !defined(_WIN32)
  GTEST_SKIP() << "the wide names are Windows' own";
#else
  const std::string leaf(300, 'x');
  std::wstring wide;
  ASSERT_TRUE(veldrix::wide_name(leaf, wide));
  EXPECT_EQ(wide.compare(0, 4, L"\\\\?\\"), 0);
  EXPECT_EQ(wide.compare(wide.size() - leaf.size(), leaf.size(), std::wstring(300, L'x')), 0);
  ASSERT_TRUE(veldrix::wide_name("short.pix", wide));
  EXPECT_EQ(wide, L"short.pix");
#endif
}

TEST(WindowsNames, ErrnoOfWindowsErrors) {
#if !defined(_WIN32)
  GTEST_SKIP() << "the wide names are Windows' own";
#else
  struct Case {
    DWORD error;
    int number;
  };
  const Case cases[] = {{ERROR_FILE_NOT_FOUND, ENOENT},
                        {ERROR_PATH_NOT_FOUND, ENOENT},
                        {ERROR_ACCESS_DENIED, EACCES},
                        {ERROR_SHARING_VIOLATION, EACCES},
                        {ERROR_ALREADY_EXISTS, EEXIST},
                        {ERROR_NOT_SAME_DEVICE, EXDEV},
                        {ERROR_DISK_FULL, ENOSPC},
                        {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
                        {ERROR_INVALID_NAME, EINVAL},
                        {ERROR_OUTOFMEMORY, ENOMEM},
                        {ERROR_CRC, EIO}};
  for (const Case& c : cases) {
    EXPECT_EQ(veldrix::errno_of_windows_error(c.error), c.number) << c.error;
  }
#endif
}

// The arguments of wmain() in UTF-8, with a null pointer after them.
TEST(WindowsNames, Utf8Arguments) {
#if !defined(_WIN32)
  GTEST_SKIP() << "the wide names are Windows' own";
#else
  const wchar_t* const argv[] = {L"veldrix", L"\u00E9.bmp", nullptr};
  veldrix::Utf8Arguments arguments;
  ASSERT_TRUE(veldrix::utf8_arguments(2, argv, arguments));
  ASSERT_EQ(arguments.pointers.size(), 3u);
  EXPECT_EQ(std::string(arguments.pointers[0]), "veldrix");
  EXPECT_EQ(std::string(arguments.pointers[1]), "\xC3\xA9.bmp");
  EXPECT_EQ(arguments.pointers[2], nullptr);
#endif
}

}  // namespace
