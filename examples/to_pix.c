/*
 * to_pix SOURCE: writes the PIX text of the picture SOURCE to standard
 * output, through a write callback. A failure is told on standard error
 * with its message, the file it is about and its cause. Exit status 0;
 * 2 when standard output holds part of the PIX text (the source ended early,
 * failed or changed, or standard output could not be written); 1 when
 * nothing was written.
 */
#include <errno.h>
#include <stdio.h>
#include <veldrix.h>

static int exit_status(veldrix_error error) {
  switch (error) {
    case VELDRIX_OK:
      return 0;
    case VELDRIX_E_READ_ERROR:
    case VELDRIX_E_SOURCE_CHANGED:
    case VELDRIX_E_TRUNCATED:
    case VELDRIX_E_DAMAGED:
    case VELDRIX_E_PIX_WRITE:
      return 2;
    default:
      return 1;
  }
}

static int write_to_stream(void* user, const void* bytes, size_t size) {
  FILE* stream = user;
  if (fwrite(bytes, 1, size, stream) != size) {
    return errno != 0 ? errno : EIO;
  }
  return 0;
}

int main(int argc, char** argv) {
  veldrix_context* context;
  veldrix_error error;
  int status;

  if (argc != 2) {
    fprintf(stderr, "usage: to_pix SOURCE\n");
    return 1;
  }
  context = veldrix_context_new();
  if (context == NULL) {
    fprintf(stderr, "to_pix: %s\n", veldrix_strerror(VELDRIX_E_NO_MEMORY));
    return 1;
  }
  error = veldrix_source_path(context, argv[1]);
  if (error == VELDRIX_OK) {
    error = veldrix_output_callback(context, VELDRIX_PIX, write_to_stream, stdout);
  }
  if (error == VELDRIX_OK) {
    error = veldrix_convert(context);
  }
  if (error != VELDRIX_OK) {
    fprintf(stderr, "to_pix: %s (%s: %s)\n", veldrix_error_message(context),
            veldrix_error_subject(context), veldrix_error_detail(context));
  }
  veldrix_context_free(context);
  status = exit_status(error);
  /* The last block may still sit in stdio's buffer. */
  if (fflush(stdout) != 0 && status == 0) {
    perror("to_pix: standard output");
    status = exit_status(VELDRIX_E_PIX_WRITE);
  }
  return status;
}
