/*
 * gray_array SOURCE: reads the gray levels of the picture SOURCE into an
 * array in memory (one byte a pixel, top row first), then prints its size,
 * its mean level and its darkest and brightest level. Ctrl-C is not caught;
 * a progress callback that returns non-zero would cancel the reading.
 * Exit status 0, or 1 with the error on standard error.
 */
#include <stdio.h>
#include <stdlib.h>
#include <veldrix.h>

static int fail(veldrix_context* context) {
  fprintf(stderr, "gray_array: %s (%s: %s)\n", veldrix_error_message(context),
          veldrix_error_subject(context), veldrix_error_detail(context));
  veldrix_context_free(context);
  return 1;
}

int main(int argc, char** argv) {
  veldrix_context* context;
  unsigned char* levels;
  size_t width, height, x, y;
  unsigned long long sum = 0;
  unsigned darkest = 255, brightest = 0;

  if (argc != 2) {
    fprintf(stderr, "usage: gray_array SOURCE\n");
    return 1;
  }
  context = veldrix_context_new();
  if (context == NULL) {
    fprintf(stderr, "gray_array: %s\n", veldrix_strerror(VELDRIX_E_NO_MEMORY));
    return 1;
  }
  /* At most 100 million pixels; 0: the decoders' own memory limits. */
  if (veldrix_set_limits(context, 100000000u, 0) != VELDRIX_OK ||
      veldrix_source_path(context, argv[1]) != VELDRIX_OK || veldrix_open(context) != VELDRIX_OK) {
    return fail(context);
  }
  width = (size_t)veldrix_width(context);
  height = (size_t)veldrix_height(context);
  levels = malloc(width * height > 0 ? width * height : 1);
  if (levels == NULL) {
    fprintf(stderr, "gray_array: %s\n", veldrix_strerror(VELDRIX_E_NO_MEMORY));
    veldrix_context_free(context);
    return 1;
  }
  if (veldrix_read_gray(context, levels, width) != VELDRIX_OK) {
    free(levels);
    return fail(context);
  }
  for (y = 0; y < height; ++y) {
    for (x = 0; x < width; ++x) {
      const unsigned level = levels[y * width + x];
      sum += level;
      darkest = level < darkest ? level : darkest;
      brightest = level > brightest ? level : brightest;
    }
  }
  printf("%s %zu x %zu: mean %.2f, darkest %u, brightest %u\n", veldrix_format(context), width,
         height, width * height > 0 ? (double)sum / (double)(width * height) : 0.0, darkest,
         brightest);
  free(levels);
  veldrix_context_free(context);
  return 0;
}
