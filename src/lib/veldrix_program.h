/*
 * What libveldrix exports for the veldrix program alone, kept out of
 * veldrix.h because it is the program's policy, not the library's: the exit
 * status of each code, the four codes of the program's calls of several
 * files, its standard output that no output may be, and holding its stop
 * signals while files are put in place. Never installed.
 *
 * The three functions are exported under VELDRIX_1 with their first
 * meaning, so that programs built against 1.x keep linking; only their
 * declarations moved here. The four codes keep their numbers (36 to 39),
 * which veldrix.h leaves unused: a 1.x program may still see them and
 * veldrix_strerror() still gives their texts. They are macros of type
 * veldrix_error, not a second enum, so that they pass where a veldrix_error
 * is taken in C and C++ alike, and so that no value of the public enum moves
 * (its values are written out, so leaving these four out changes none).
 *
 * Plain C, as veldrix.h: the library's C test includes it too.
 */
#ifndef VELDRIX_PROGRAM_H
#define VELDRIX_PROGRAM_H

#include "veldrix.h"

#ifdef __cplusplus
#define VELDRIX_PROGRAM_CODE(number) static_cast<veldrix_error>(number)
extern "C" {
#else
#define VELDRIX_PROGRAM_CODE(number) ((veldrix_error)(number))
#endif

/* Texts of the program's calls of several files, which the library itself
 * never returns: an output would replace another file of the same call, or
 * the output folder is not one. */
#define VELDRIX_E_PIX_IN_CALL VELDRIX_PROGRAM_CODE(36)
#define VELDRIX_E_CSV_IN_CALL VELDRIX_PROGRAM_CODE(37)
#define VELDRIX_E_GRAY_IN_CALL VELDRIX_PROGRAM_CODE(38)
#define VELDRIX_E_OUTPUT_FOLDER VELDRIX_PROGRAM_CODE(39)

/* The exit status the program gives a file that ends with code: 0 none,
 * 1 refused (nothing replaced), 2 not whole. */
VELDRIX_API int veldrix_error_status(veldrix_error code);

/* The file descriptor fd is open on may be neither the source nor an output
 * (the program protects its standard output this way; the clash is one of
 * the VELDRIX_E_CONSOLE_IS_ codes); -1: none. Kept by
 * veldrix_context_reset(). */
VELDRIX_API veldrix_error veldrix_protect_descriptor(veldrix_context* context, int fd);

/* Called with begins = 1 just before the outputs are put in place under
 * their names and with begins = 0 just after, and the same around each step
 * that creates or removes a temporary file (calls may nest), so that the
 * program can hold back its stop signals in between: a stop then finds every
 * temporary file veldrix_abandon() must remove. Kept by
 * veldrix_context_reset(). */
typedef void (*veldrix_placing_fn)(void* user, int begins);
VELDRIX_API veldrix_error veldrix_set_placing(veldrix_context* context, veldrix_placing_fn placing,
                                              void* user);

#ifdef __cplusplus
}
#endif

#endif /* VELDRIX_PROGRAM_H */
