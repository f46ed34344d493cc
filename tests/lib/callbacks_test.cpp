// A C++ caller's callbacks that throw: the exception stops at the library's
// edge and the call ends with VELDRIX_E_CALLBACK (not "no memory"), with
// nothing left under the outputs' names.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "test_support.h"
#include "veldrix.h"

namespace {

std::vector<unsigned char> small_bmp() {
  // 2 x 2, 24 bits, bottom-up: rows of 8 bytes.
  std::vector<unsigned char> bmp = {'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,  // file
                                    40,  0,   0,  0, 2, 0, 0, 0, 2, 0, 0,  0, 1, 0, 24, 0};
  // The 30 bytes listed are followed by zeros up to the 54 of both headers. The 16 bytes of pixels
  // then make 70, the size given in the file header.
  bmp.resize(54, 0);
  bmp.resize(54 + 16, 0x40);
  return bmp;
}

int throw_on_write(void*, const void*, size_t) { throw std::runtime_error("write"); }
void throw_on_progress(void*, int64_t done, int64_t) {
  // The call with done = 0 passes, so the exception comes once a row has been converted and output
  // is under way.
  if (done > 0) {
    throw std::runtime_error("progress");
  }
}
// An int is thrown here, which a handler for std::exception alone would let through.
int throw_on_cancel_progress(void*, int64_t, int64_t) { throw 7; }
ptrdiff_t throw_on_read(void*, void*, size_t) { throw std::runtime_error("read"); }

// Cases 0 to 3 throw from the write, progress, cancellable progress and read function in turn. A
// PIX path is set in each, so there is a file that could be left behind, and a fresh context keeps
// one case from affecting the next.
TEST(LibraryCallbacks, ExceptionsAreTheirOwnCode) {
  const std::vector<unsigned char> bmp = small_bmp();
  const veldrix_test::ScratchFolder folder;
  const std::string pix = (folder.path / "out.pix").string();
  for (int which = 0; which < 4; ++which) {
    SCOPED_TRACE(which);
    veldrix_context* c = veldrix_context_new();
    ASSERT_NE(c, nullptr);
    if (which == 3) {
      ASSERT_EQ(veldrix_source_callback(c, throw_on_read, nullptr), VELDRIX_OK);
    } else {
      ASSERT_EQ(veldrix_source_memory(c, bmp.data(), bmp.size()), VELDRIX_OK);
    }
    ASSERT_EQ(veldrix_output_path(c, VELDRIX_PIX, pix.c_str()), VELDRIX_OK);
    if (which == 0) {
      ASSERT_EQ(veldrix_output_callback(c, VELDRIX_CSV, throw_on_write, nullptr), VELDRIX_OK);
    } else if (which == 1) {
      ASSERT_EQ(veldrix_set_progress(c, throw_on_progress, nullptr, 1), VELDRIX_OK);
    } else if (which == 2) {
      ASSERT_EQ(veldrix_set_cancellable_progress(c, throw_on_cancel_progress, nullptr, 0),
                VELDRIX_OK);
    }
    EXPECT_EQ(veldrix_convert(c), VELDRIX_E_CALLBACK);
    EXPECT_STREQ(veldrix_error_message(c), "A callback failed.");
    EXPECT_EQ(veldrix_outputs_placed(c), 0);
    // The whole folder is listed, not just out.pix, so a temporary file left under another name
    // fails too.
    EXPECT_TRUE(veldrix_test::files_in(folder.path).empty());
    veldrix_context_free(c);
  }
}

}  // namespace
