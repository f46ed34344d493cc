/*
 * veldrix: pictures (BMP, PNM, PNG, JPEG, WebP, TIFF) to PIX text, CSV text
 * and a grayscale BMP copy, as a C library.
 *
 * The shape of a conversion:
 *
 *   veldrix_context* c = veldrix_context_new();
 *   veldrix_source_path(c, "photo.png");
 *   veldrix_output_path(c, VELDRIX_PIX, "photo.pix");
 *   veldrix_error e = veldrix_convert(c);
 *   if (e != VELDRIX_OK)
 *     fprintf(stderr, "%s (%s: %s)\n", veldrix_error_message(c),
 *             veldrix_error_subject(c), veldrix_error_detail(c));
 *   veldrix_context_free(c);
 *
 * A context holds one conversion at a time and is used by one thread at a
 * time; two contexts may convert at once on two threads. What contexts
 * share: the picture libraries' function tables, loaded once on first use
 * (thread-safely, and never changed after) and the fixed message texts;
 * nothing else. The library prints nothing, installs no signal handler and
 * never ends the process.
 *
 * Callbacks (read, write, progress, trace) are called on the
 * thread that called the library, during that call only. They must return
 * normally: no longjmp past the library, no C++ exception (one that escapes
 * all the same is caught and reported as VELDRIX_E_CALLBACK). An output named by a path replaces its file only when
 * whole (it is written to a temporary file beside it and renamed), as the
 * veldrix program does; an output given to a write callback gets its bytes
 * as they are made.
 *
 * Texts (names, messages) are UTF-8 on every system; the library copies
 * what it is given, so the caller's strings need not outlive the call.
 */
#ifndef VELDRIX_H
#define VELDRIX_H

#include <stddef.h>
#include <stdint.h>

/* VELDRIX_VERSION_MAJOR, _MINOR, _PATCH, _STRING ("MAJOR.MINOR.PATCH")
   and _NUMBER (major * 10000 + minor * 100 + patch). */
#include "veldrix_version.h"

#if defined(_WIN32) && defined(VELDRIX_SHARED_BUILD)
#define VELDRIX_API __declspec(dllexport)
#elif defined(__GNUC__) && !defined(_WIN32)
#define VELDRIX_API __attribute__((visibility("default")))
#else
#define VELDRIX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------ */
/* Errors: one code per way a conversion can go wrong. The values are
 * fixed; new ones are only ever added at the end. */

typedef enum veldrix_error {
  VELDRIX_OK = 0,
  /* The source cannot be opened or is not a picture the library reads. */
  VELDRIX_E_CANNOT_OPEN = 1,   /* no such file, no permission, not readable */
  VELDRIX_E_BAD_SIGNATURE = 2, /* not of a format the library reads */
  /* The BMP header, in the order its rules are checked. */
  VELDRIX_E_FILE_TOO_SHORT = 3,
  VELDRIX_E_HEADER_SIZE = 4,
  VELDRIX_E_HEADER_CUT_SHORT = 5,
  VELDRIX_E_COMPRESSION = 6,
  VELDRIX_E_BITS_PER_PIXEL = 7,
  VELDRIX_E_NEGATIVE_WIDTH = 8,
  VELDRIX_E_ZERO_WIDTH = 9,
  VELDRIX_E_HEIGHT_TOO_LOW = 10,
  VELDRIX_E_TOP_DOWN_RLE = 11,
  VELDRIX_E_MASKS_CUT_SHORT = 12,
  VELDRIX_E_BAD_MASK = 13,
  VELDRIX_E_DATA_OFFSET = 14,
  VELDRIX_E_RLE_TOO_LARGE = 15,
  VELDRIX_E_CANNOT_SEEK = 16, /* the source must seek and cannot (a pipe, a stream) */
  /* Other formats' headers. */
  VELDRIX_E_FORMAT_REFUSED = 17,
  VELDRIX_E_TOO_LARGE = 18, /* more pixels than the source's bytes can hold */
  /* The rows: the outputs named by paths are in place with what was read
   * (veldrix_outputs_placed() says so), or, for a source whose format
   * keeps no cut rows, left as they were. */
  VELDRIX_E_READ_ERROR = 19,
  VELDRIX_E_SOURCE_CHANGED = 20,
  VELDRIX_E_TRUNCATED = 21,
  VELDRIX_E_DAMAGED = 22,
  /* An output cannot be created, written, closed or put in place; the
   * files under the outputs' names are as they were. */
  VELDRIX_E_PIX_WRITE = 23,
  VELDRIX_E_CSV_WRITE = 24,
  VELDRIX_E_GRAY_WRITE = 25,
  /* Clashes, found before any file is created or replaced. */
  VELDRIX_E_PIX_IS_SOURCE = 26,
  VELDRIX_E_CSV_IS_SOURCE = 27,
  VELDRIX_E_GRAY_IS_SOURCE = 28,
  VELDRIX_E_CSV_IS_PIX = 29,
  VELDRIX_E_GRAY_IS_PIX = 30,
  VELDRIX_E_GRAY_IS_CSV = 31,
  /* The veldrix program's standard output, which it protects, is the
   * source or an output. */
  VELDRIX_E_CONSOLE_IS_SOURCE = 32,
  VELDRIX_E_CONSOLE_IS_PIX = 33,
  VELDRIX_E_CONSOLE_IS_CSV = 34,
  VELDRIX_E_CONSOLE_IS_GRAY = 35,
  /* 36 to 39 are the veldrix program's own codes, which the library never
   * returns (veldrix_strerror() still gives their texts); never reused. */
  /* The library or the caller. */
  VELDRIX_E_NO_MEMORY = 40,
  VELDRIX_E_CONSOLE_WRITE = 41, /* front ends: standard output cannot be written */
  VELDRIX_E_USAGE = 42,         /* a call out of order, a null or unknown argument */
  /* The second version's (see below). */
  VELDRIX_E_CANCELLED = 43, /* the progress callback asked to stop */
  VELDRIX_E_CALLBACK = 44   /* a callback let a C++ exception out */
} veldrix_error;

/* The message of code as the veldrix program prints it on standard output
 * ("BMP file is truncated.", "PIX file write error."); a code of the
 * source reads as for a BMP source. Never null; static text. */
VELDRIX_API const char* veldrix_strerror(veldrix_error code);

/* ------------------------------------------------------------------ */
/* Version and build. */

VELDRIX_API const char* veldrix_version(void); /* "1.2.0" */
VELDRIX_API int veldrix_version_number(void);  /* 10200 */
/* The formats this build reads, as "BMP, PNM, PNG, JPEG, WebP, TIFF". */
VELDRIX_API const char* veldrix_formats(void);

/* ------------------------------------------------------------------ */
/* Contexts. */

typedef struct veldrix_context veldrix_context;

/* A new context, or null when memory runs out. */
VELDRIX_API veldrix_context* veldrix_context_new(void);

/* Frees the context: a conversion not finished is abandoned (its
 * temporary files removed, the outputs' files left as they were). Null is
 * allowed. */
VELDRIX_API void veldrix_context_free(veldrix_context* context);

/* Forgets the source, the outputs and the last error, keeping the
 * callbacks, the limits and the spool folder, so that the context can
 * convert the next picture. */
VELDRIX_API void veldrix_context_reset(veldrix_context* context);

/* ------------------------------------------------------------------ */
/* The source: one of the three, set before veldrix_open(). */

/* A file. */
VELDRIX_API veldrix_error veldrix_source_path(veldrix_context* context, const char* path);

/* Bytes in memory, which must stay as they are until the conversion ends. */
VELDRIX_API veldrix_error veldrix_source_memory(veldrix_context* context, const void* bytes,
                                                size_t size);

/* A stream read front to back: read() puts up to size bytes into buffer and
 * returns how many (0 at its end), or a negative value on a failure
 * (-errno where it has one). A picture that must be read out of order (a
 * top-down BMP, some TIFF files) is refused with VELDRIX_E_CANNOT_SEEK, as
 * for a pipe. */
typedef ptrdiff_t (*veldrix_read_fn)(void* user, void* buffer, size_t size);
VELDRIX_API veldrix_error veldrix_source_callback(veldrix_context* context, veldrix_read_fn read,
                                                  void* user);

/* A name for the source in the error subject and for its own clash checks
 * (a memory or stream source is named "" otherwise). */
VELDRIX_API veldrix_error veldrix_source_name(veldrix_context* context, const char* name);

/* ------------------------------------------------------------------ */
/* Outputs: any of the three, set before veldrix_convert(). */

typedef enum veldrix_output {
  VELDRIX_PIX = 0, /* the PIX text */
  VELDRIX_CSV = 1, /* the pixel lines as CSV text */
  VELDRIX_GRAY = 2 /* the grayscale copy, a 24-bit BMP file */
} veldrix_output;

/* The output to a file, replaced only when whole; null: not wanted. */
VELDRIX_API veldrix_error veldrix_output_path(veldrix_context* context, veldrix_output output,
                                              const char* path);

/* The output's bytes to write(), in order, in blocks of up to 1 MiB.
 * write() returns 0, or a failure (an errno value where it has one; any
 * other nonzero value otherwise), which ends the conversion with the
 * output's write error; nothing under the other outputs' names is replaced
 * then. */
typedef int (*veldrix_write_fn)(void* user, const void* bytes, size_t size);
VELDRIX_API veldrix_error veldrix_output_callback(veldrix_context* context, veldrix_output output,
                                                  veldrix_write_fn write, void* user);

/* The folder for the spool of a picture stored top row first (an unnamed
 * temporary file of 3 bytes a pixel). Null or "": beside the PIX file, or
 * in the current folder when the PIX text goes to a callback or is not
 * wanted. */
VELDRIX_API veldrix_error veldrix_spool_folder(veldrix_context* context, const char* folder);

/* ------------------------------------------------------------------ */
/* What a conversion tells while it runs. Each callback may be null. */

/* Rows done: called with done = 0 once the outputs are ready to be made
 * (the picture's facts known, no clash found, nothing created yet), then as
 * rows end, done growing to total. The program shows done * 100 / total
 * (rounded down) for each row. With every_row, once per row; otherwise once
 * per batch of rows. */
typedef void (*veldrix_progress_fn)(void* user, int64_t done, int64_t total);
VELDRIX_API veldrix_error veldrix_set_progress(veldrix_context* context,
                                               veldrix_progress_fn progress, void* user,
                                               int every_row);

/* Each pixel as the PIX text lists it, with its colour and gray level
 * (the program's -d trace). Slows a conversion down: set it only when
 * wanted. */
typedef void (*veldrix_trace_fn)(void* user, int32_t row, int32_t column, unsigned char blue,
                                 unsigned char green, unsigned char red, unsigned char gray);
VELDRIX_API veldrix_error veldrix_set_trace(veldrix_context* context, veldrix_trace_fn trace,
                                            void* user);

/* ------------------------------------------------------------------ */
/* Converting. */

/* Opens the source and reads its header: afterwards its facts can be read.
 * veldrix_convert() opens it when this was not called. */
VELDRIX_API veldrix_error veldrix_open(veldrix_context* context);

/* The source's facts: its format as the program names it ("BMP",
 * "PNG", ...), and its width and height in pixels; known from a successful
 * veldrix_open() until the next open or veldrix_context_reset() (so also
 * after veldrix_convert()); "" and 0 before. */
VELDRIX_API const char* veldrix_format(const veldrix_context* context);
VELDRIX_API int32_t veldrix_width(const veldrix_context* context);
VELDRIX_API int32_t veldrix_height(const veldrix_context* context);

/* Converts the source to the outputs and closes it. */
VELDRIX_API veldrix_error veldrix_convert(veldrix_context* context);

/* After a failed veldrix_convert(): whether the outputs named by paths were
 * put in place all the same, holding what was read of a source that ended
 * early, failed or changed. */
VELDRIX_API int veldrix_outputs_placed(const veldrix_context* context);

/* Removes the temporary files of a conversion in progress. Only
 * async-signal-safe calls: for a handler of a signal that ends the
 * program. */
VELDRIX_API void veldrix_abandon(veldrix_context* context);

/* The last error of the context (VELDRIX_OK when none), its message as the
 * program prints it on standard output (with the source's format: "PNG file
 * is truncated."), the file it is about ("" when none is), and its cause in
 * a few words ("negative width -3", "No space left on device"). After a
 * conversion that succeeded, the subject and detail say what the source
 * holds besides the picture read ("frame 1 of 40 read"), or are "". The
 * texts stay valid until the context's next call. */
VELDRIX_API veldrix_error veldrix_last_error(const veldrix_context* context);
VELDRIX_API const char* veldrix_error_message(const veldrix_context* context);
VELDRIX_API const char* veldrix_error_subject(const veldrix_context* context);
VELDRIX_API const char* veldrix_error_detail(const veldrix_context* context);
/* A second file the detail ends with ("is the source photo.png" ends with
 * "photo.png"), so that a front end can show both names alike; "" when the
 * detail names none. */
VELDRIX_API const char* veldrix_error_other_file(const veldrix_context* context);

/* ------------------------------------------------------------------ */
/* The second version (symbol version VELDRIX_2): every call below returns
 * a code as a plain int (a veldrix_error value), so that bindings need no
 * enum type. */

/* The formats this build reads, one by one: count, then the name of each
 * (index from 0; "BMP", "PNM", ...), null for an index out of range. */
VELDRIX_API int veldrix_format_count(void);
VELDRIX_API const char* veldrix_format_name(int index);

/* The message of code with the context's source format in hand ("PNG file
 * is truncated." after a PNG source was opened; as veldrix_strerror() before
 * any source). Never null; static text. A null context reads as none. */
VELDRIX_API const char* veldrix_context_strerror(const veldrix_context* context, int code);

/* Progress that may cancel: as veldrix_set_progress(), but a non-zero return
 * stops the conversion (or the reading of gray levels) after the rows done:
 * it ends with VELDRIX_E_CANCELLED, and nothing is left under any output's
 * name (the temporary files removed, the earlier files as they were).
 * Replaces a callback set by veldrix_set_progress(), and is replaced by one. */
typedef int (*veldrix_cancel_progress_fn)(void* user, int64_t done, int64_t total);
VELDRIX_API int veldrix_set_cancellable_progress(veldrix_context* context,
                                                 veldrix_cancel_progress_fn progress, void* user,
                                                 int every_row);

/* Limits for the next veldrix_open(): the most pixels (width * height) a
 * source may have, refused with VELDRIX_E_TOO_LARGE before any row is read;
 * and the most bytes of memory a picture library may take to decode it
 * (JPEG, TIFF), beyond which it is refused with VELDRIX_E_NO_MEMORY. 0 for
 * either: the default (no pixel limit but the formats' own; 512 MiB of
 * decoder memory). Kept across veldrix_context_reset(). */
VELDRIX_API int veldrix_set_limits(veldrix_context* context, uint64_t most_pixels,
                                   uint64_t most_bytes);

/* The source: a file descriptor open for reading, which stays the caller's
 * (a copy of it is read and closed). A regular file standing at its start is
 * read as veldrix_source_path() reads a file, out of order where the picture
 * needs it; anything else (a pipe, a device, a file partly read) is read from
 * where it stands as veldrix_source_callback() reads a stream. Name it with
 * veldrix_source_name(); outputs may not replace its file. VELDRIX_E_USAGE
 * for a negative fd. */
VELDRIX_API int veldrix_source_descriptor(veldrix_context* context, int fd);

/* Gray levels in memory, one byte a pixel, by the same rule and from the
 * same rows as the PIX file's gray column. Both calls read the source that
 * veldrix_open() opened (in place of veldrix_convert(); progress as for a
 * conversion) and close it after its last row.
 *
 * veldrix_read_gray() reads the whole picture into levels, rows top first
 * as the picture is shown, row r at levels + r * stride (stride >= width;
 * height * stride bytes in all). Returns VELDRIX_OK; VELDRIX_E_USAGE (no open
 * source, rows already read, a null buffer or a short stride); or how the
 * source ended early, failed or changed (VELDRIX_E_TRUNCATED, ...), with the
 * rows read in place and the others left as they were. */
VELDRIX_API int veldrix_read_gray(veldrix_context* context, unsigned char* levels, size_t stride);

/* The pull form, for pictures too large for memory: the next rows in PIX
 * order (the bottom row first), at most most_rows whole rows into levels, row
 * i at levels + i * stride; *rows_read says how many (0 once every row is
 * read). The call that reads the last row also checks the source's ending,
 * returning as veldrix_read_gray() does; a row the source cut short is filled
 * as far as it goes and not counted. */
VELDRIX_API int veldrix_read_gray_rows(veldrix_context* context, unsigned char* levels,
                                       size_t stride, int32_t most_rows, int32_t* rows_read);

#ifdef __cplusplus
}
#endif

#endif /* VELDRIX_H */
