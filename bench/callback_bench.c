/* Converts a picture's PIX text to a write function that drops the bytes
 * (in the library's 1 MiB blocks), for timing against the program writing
 * its PIX file to /dev/null:
 *   veldrix_callback_bench PICTURE [TIMES]
 * Prints the bytes each conversion handed out. */
#include <stdio.h>
#include <stdlib.h>

#include "veldrix.h"

typedef struct {
  unsigned long long bytes;
  unsigned long long blocks;
} Dropped;

static int drop(void* user, const void* bytes, size_t size) {
  Dropped* dropped = user;
  (void)bytes;
  dropped->bytes += size;
  ++dropped->blocks;
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s PICTURE [TIMES]\n", argv[0]);
    return 2;
  }
  const int times = argc > 2 ? atoi(argv[2]) : 1;
  veldrix_context* context = veldrix_context_new();
  if (context == NULL) {
    return 1;
  }
  for (int i = 0; i < times; ++i) {
    Dropped dropped = {0, 0};
    veldrix_context_reset(context);
    veldrix_source_path(context, argv[1]);
    veldrix_output_callback(context, VELDRIX_PIX, drop, &dropped);
    if (veldrix_convert(context) != VELDRIX_OK) {
      fprintf(stderr, "%s (%s: %s)\n", veldrix_error_message(context),
              veldrix_error_subject(context), veldrix_error_detail(context));
      veldrix_context_free(context);
      return 1;
    }
    printf("%llu bytes in %llu blocks\n", dropped.bytes, dropped.blocks);
  }
  veldrix_context_free(context);
  return 0;
}
