/*
 * from_memory SOURCE PIX CSV: reads the picture SOURCE into memory, then
 * converts the bytes held there into the PIX file PIX and the CSV file CSV.
 * Either output is replaced only when whole. A failure is told as in
 * to_pix.c; exit status 0, 2 when the outputs were put in place holding
 * what was read of a source that ended early, failed or changed, 1 when
 * they were left as they were.
 */
#include <stdio.h>
#include <stdlib.h>
#include <veldrix.h>

/* The whole file in a buffer the caller frees, or null (errno set). */
static unsigned char* read_file(const char* path, size_t* size) {
  FILE* file = fopen(path, "rb");
  unsigned char* bytes = NULL;
  size_t capacity = 0;
  size_t got;

  *size = 0;
  if (file == NULL) {
    return NULL;
  }
  do {
    if (*size == capacity) {
      unsigned char* grown = realloc(bytes, capacity * 2 + 65536);
      if (grown == NULL) {
        break;
      }
      bytes = grown;
      capacity = capacity * 2 + 65536;
    }
    got = fread(bytes + *size, 1, capacity - *size, file);
    *size += got;
  } while (got > 0);
  if (ferror(file) || !feof(file)) {
    free(bytes);
    bytes = NULL;
  }
  fclose(file);
  return bytes;
}

static veldrix_error convert(veldrix_context* context, const void* bytes, size_t size,
                             char** argv) {
  veldrix_error error = veldrix_source_memory(context, bytes, size);
  /* The name shows in the error texts and takes part in the clash checks. */
  if (error == VELDRIX_OK) {
    error = veldrix_source_name(context, argv[1]);
  }
  if (error == VELDRIX_OK) {
    error = veldrix_output_path(context, VELDRIX_PIX, argv[2]);
  }
  if (error == VELDRIX_OK) {
    error = veldrix_output_path(context, VELDRIX_CSV, argv[3]);
  }
  return error == VELDRIX_OK ? veldrix_convert(context) : error;
}

int main(int argc, char** argv) {
  veldrix_context* context;
  veldrix_error error;
  unsigned char* bytes;
  size_t size;
  int status;

  if (argc != 4) {
    fprintf(stderr, "usage: from_memory SOURCE PIX CSV\n");
    return 1;
  }
  bytes = read_file(argv[1], &size);
  if (bytes == NULL) {
    perror(argv[1]);
    return 1;
  }
  context = veldrix_context_new();
  if (context == NULL) {
    free(bytes);
    fprintf(stderr, "from_memory: %s\n", veldrix_strerror(VELDRIX_E_NO_MEMORY));
    return 1;
  }
  error = convert(context, bytes, size, argv);
  status = 0;
  if (error != VELDRIX_OK) {
    fprintf(stderr, "from_memory: %s (%s: %s)\n", veldrix_error_message(context),
            veldrix_error_subject(context), veldrix_error_detail(context));
    status = veldrix_outputs_placed(context) ? 2 : 1;
  }
  veldrix_context_free(context);
  free(bytes);
  return status;
}
