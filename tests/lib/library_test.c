/* The C interface (veldrix.h) from C: every call, each source kind, each
 * output to a path and to a write function, failures of the outputs and of
 * the sources with their codes and texts, the progress values, and two
 * contexts converting at once on two threads. The calls and codes exported
 * for the program alone (lib/veldrix_program.h) too: programs built against
 * 1.x still use them. Pictures are made in code; each check that fails is
 * printed, and any failure fails the run. */
#define _POSIX_C_SOURCE 200809L

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/veldrix_program.h"
#include "veldrix.h"

/* Counts failed checks for main's exit status. It has no lock, so code on the worker threads
   counts in its own Worker instead of using CHECK. */
static int failures = 0;

static void check_that(int holds, const char* what, const char* file, int line) {
  if (!holds) {
    fprintf(stderr, "%s:%d: failed: %s\n", file, line, what);
    ++failures;
  }
}
/* A failed check is counted and the test goes on, so code after it must cope with the failure. The
   condition is evaluated once, which matters because many checks hold the very call under test. */
#define CHECK(condition) check_that((condition) != 0, #condition, __FILE__, __LINE__)
#define CHECK_TEXT(text, expected) check_text((text), (expected), #text, __FILE__, __LINE__)

static void check_text(const char* text, const char* expected, const char* what, const char* file,
                       int line) {
  /* NULL counts as a mismatch and is tested first, as strcmp must not be given it. */
  if (text == NULL || strcmp(text, expected) != 0) {
    fprintf(stderr, "%s:%d: failed: %s is \"%s\", not \"%s\"\n", file, line, what,
            text == NULL ? "(null)" : text, expected);
    ++failures;
  }
}

/* ------------------------------------------------------------------ */
/* Bytes: a growing buffer, files, a scratch folder. */

typedef struct {
  /* Owned heap memory, NULL until the first append; release gives it back. */
  unsigned char* bytes;
  size_t size;
  size_t capacity;
} Buffer;

/* Grows by doubling from 4096: a first append of 10000 bytes passes 8192 and settles on 16384.
   Pointers into bytes may be stale after any append, since realloc can move the block. */
static void append(Buffer* buffer, const void* bytes, size_t size) {
  if (buffer->size + size > buffer->capacity) {
    size_t capacity = buffer->capacity == 0 ? 4096 : buffer->capacity;
    while (capacity < buffer->size + size) {
      capacity *= 2;
    }
    buffer->bytes = realloc(buffer->bytes, capacity);
    if (buffer->bytes == NULL) {
      fprintf(stderr, "out of memory\n");
      /* Status 2 sets this apart from failed checks, which end the program with 1. */
      exit(2);
    }
    buffer->capacity = capacity;
  }
  memcpy(buffer->bytes + buffer->size, bytes, size);
  buffer->size += size;
}

/* Leaves an empty buffer behind, so it can be filled or released again. */
static void release(Buffer* buffer) {
  free(buffer->bytes);
  buffer->bytes = NULL;
  buffer->size = buffer->capacity = 0;
}

static int same_bytes(const Buffer* a, const Buffer* b) {
  /* Two empty buffers are equal; the size test keeps their NULL pointers away from memcmp. */
  return a->size == b->size && (a->size == 0 || memcmp(a->bytes, b->bytes, a->size) == 0);
}

/* A file that cannot be opened gives an empty buffer, the same as an empty file, so callers find
   it by comparing sizes. The caller releases the result. */
static Buffer read_whole_file(const char* name) {
  Buffer buffer = {NULL, 0, 0};
  FILE* file = fopen(name, "rb");
  if (file != NULL) {
    unsigned char block[65536];
    size_t got;
    while ((got = fread(block, 1, sizeof block, file)) > 0) {
      append(&buffer, block, got);
    }
    fclose(file);
  }
  return buffer;
}

static int file_exists(const char* name) {
  struct stat status;
  return stat(name, &status) == 0;
}

/* Filled by main before the first test and fixed from then on; the helpers below build their paths
   from it. */
static char folder[256];

static const char* in_folder(const char* leaf) {
  /* Eight buffers are used in turn, so several names can be in use in one expression, but a name
     is overwritten by the eighth call after it. The shared counter makes this unfit for the worker
     threads, which do not call it. */
  static char names[8][512];
  static int next = 0;
  char* name = names[next++ % 8];
  snprintf(name, sizeof names[0], "%s/%s", folder, leaf);
  return name;
}

/* The names in the scratch folder, less the ones listed (NULL-ended). */
static int other_files(const char* const* expected) {
  int others = 0;
  DIR* dir = opendir(folder);
  struct dirent* entry;
  while (dir != NULL && (entry = readdir(dir)) != NULL) {
    int listed = strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0;
    for (const char* const* name = expected; *name != NULL && !listed; ++name) {
      listed = strcmp(entry->d_name, *name) == 0;
    }
    if (!listed) {
      fprintf(stderr, "unexpected file %s\n", entry->d_name);
      ++others;
    }
  }
  if (dir != NULL) {
    closedir(dir);
  }
  return others;
}

/* Removes what is in the folder but keeps the folder, so the next test starts clean and main can
   remove it at the end. */
static void empty_folder(void) {
  DIR* dir = opendir(folder);
  struct dirent* entry;
  while (dir != NULL && (entry = readdir(dir)) != NULL) {
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
      remove(in_folder(entry->d_name));
    }
  }
  if (dir != NULL) {
    closedir(dir);
  }
}

/* ------------------------------------------------------------------ */
/* Pictures. */

static void put_u32(unsigned char* at, unsigned long value) {
  for (int i = 0; i < 4; ++i) {
    at[i] = (unsigned char)(value >> (8 * i));
  }
}

/* A 24-bit BMP file of width x height gray pixels, level(x, y) with y = 0
 * the bottom row; stored top-down when height is negative. */
static Buffer make_bmp(int width, int height, unsigned char (*level)(int x, int y)) {
  const int rows = height < 0 ? -height : height;
  /* BMP rows are padded to a multiple of four bytes: 3 pixels take 9 bytes and are stored in 12, 2
     pixels take 6 and are stored in 8. */
  const size_t row_size = ((size_t)width * 3 + 3) / 4 * 4;
  unsigned char header[54] = {'B', 'M'};
  Buffer bmp = {NULL, 0, 0};
  put_u32(header + 2, 54 + row_size * (size_t)rows);
  /* The pixels start after the 14 bytes of file header and the 40 of picture header. */
  put_u32(header + 10, 54);
  put_u32(header + 14, 40);
  put_u32(header + 18, (unsigned long)width);
  /* A negative height wraps to its two's complement, as the format wants for top-down rows: -5 is
     stored as FB FF FF FF. */
  put_u32(header + 22, (unsigned long)(long)height);
  header[26] = 1;
  header[28] = 24;
  append(&bmp, header, sizeof header);
  for (int stored = 0; stored < rows; ++stored) {
    /* Keeps y = 0 at the bottom in either order: with height -6 the first row stored is y = 5. The
       same level function thus describes the same picture both ways. */
    const int y = height < 0 ? rows - 1 - stored : stored;
    /* Holds rows of up to 512 pixels with their padding, so a wider picture needs a larger array.
       The zeros become the padding bytes. */
    unsigned char row[3 * 512 + 3] = {0};
    for (int x = 0; x < width; ++x) {
      /* Blue, green and red get the same value, so the gray level of a pixel is exactly level(x,
         y). */
      memset(row + 3 * x, level(x, y), 3);
    }
    append(&bmp, row, row_size);
  }
  return bmp;
}

/* On a 2 x 2 picture this gives 10 and 20 in the bottom row, 30 and 40 in the top one. Larger
   pictures wrap modulo 256. */
static unsigned char four_levels(int x, int y) { return (unsigned char)(10 + 10 * (x + 2 * y)); }

/* Neighbours differ by 7 across and 13 upwards, so a row or column out of place shows. Values wrap
   modulo 256 in the larger pictures. */
static unsigned char pattern(int x, int y) { return (unsigned char)(x * 7 + y * 13); }

/* The PIX text of the four_levels picture: the bottom row comes first, an S line stands before
   each row and after the last, and lines end in CR LF. */
static const char two_by_two_pix[] =
    "VERSION=6\r\nT\r\nO\r\nO\r\nL\r\n1\r\nS\r\n"
    "0,0,10\r\n1,0,20\r\nS\r\n0,1,30\r\n1,1,40\r\nS\r\n";
static const char two_by_two_csv[] = "0,0,10\r\n1,0,20\r\n0,1,30\r\n1,1,40\r\n";

/* ------------------------------------------------------------------ */
/* Callbacks. */

static int collect(void* user, const void* bytes, size_t size) {
  append((Buffer*)user, bytes, size);
  return 0;
}

static int refuse(void* user, const void* bytes, size_t size) {
  (void)user;
  (void)bytes;
  (void)size;
  /* The value is an errno number: test_failing_write expects its text as the error detail. */
  return ENOSPC;
}

typedef struct {
  /* Borrowed, so the buffer has to stay in place while the stream is read. */
  const Buffer* source;
  size_t offset;
  size_t piece; /* the most handed out at once */
} Stream;

/* Hands out the least of what is left, what is asked for and piece. Short reads are therefore
   normal, and once the source is used up the count is 0, which marks the end. */
static ptrdiff_t pull(void* user, void* buffer, size_t size) {
  Stream* stream = user;
  size_t count = stream->source->size - stream->offset;
  if (count > size) {
    count = size;
  }
  if (count > stream->piece) {
    count = stream->piece;
  }
  memcpy(buffer, stream->source->bytes + stream->offset, count);
  stream->offset += count;
  return (ptrdiff_t)count;
}

typedef struct {
  /* Counts calls past the 16 that done can hold as well, so a check of the count still notices too
     many. */
  int calls;
  long long done[16];
  long long total;
  veldrix_context* abandon; /* abandoned at the first row, when set */
  int temporaries_then;     /* temporary files in the folder then */
} Progress;

static void count_temporaries(Progress* progress) {
  DIR* dir = opendir(folder);
  struct dirent* entry;
  progress->temporaries_then = 0;
  while (dir != NULL && (entry = readdir(dir)) != NULL) {
    /* The comparison adds 1 for each name that begins with the nine characters of the prefix. */
    progress->temporaries_then += strncmp(entry->d_name, ".veldrix-", 9) == 0;
  }
  if (dir != NULL) {
    closedir(dir);
  }
}

/* Records the values and, when abandon is set, gives up the conversion from inside its own
   callback. With abandon NULL it touches nothing but its Progress, which lets the worker threads
   use it. */
static void note_progress(void* user, int64_t done, int64_t total) {
  Progress* progress = user;
  if (progress->calls < 16) {
    progress->done[progress->calls] = done;
  }
  ++progress->calls;
  progress->total = total;
  if (progress->abandon != NULL && done == 1) {
    /* Counted before the call to veldrix_abandon, which removes these files; afterwards there
       would be none to see. */
    count_temporaries(progress);
    veldrix_abandon(progress->abandon);
  }
}

typedef struct {
  int pixels;
  int32_t last_row, last_column;
  unsigned char last_gray;
} Trace;

/* Each call overwrites the last one's place and level, so after a conversion the trace holds the
   final pixel and the number of pixels seen. */
static void note_pixel(void* user, int32_t row, int32_t column, unsigned char blue,
                       unsigned char green, unsigned char red, unsigned char gray) {
  Trace* trace = user;
  ++trace->pixels;
  trace->last_row = row;
  trace->last_column = column;
  trace->last_gray = gray;
  (void)blue;
  (void)green;
  (void)red;
}

/* The placing calls in order: '1' for each begin, '2' for each end. */
typedef struct {
  char text[64];
  size_t length;
} Calls;

static void note_placing(void* user, int begins) {
  Calls* calls = user;
  /* Leaves room for the terminating zero: 63 marks fit and later ones are left out. */
  if (calls->length + 1 < sizeof calls->text) {
    calls->text[calls->length++] = begins ? '1' : '2';
    calls->text[calls->length] = '\0';
  }
}

/* ------------------------------------------------------------------ */
/* The cases. */

static void test_version_and_texts(void) {
  CHECK_TEXT(veldrix_version(), VELDRIX_VERSION_STRING);
  CHECK(veldrix_version_number() == VELDRIX_VERSION_NUMBER);
  /* A literal on purpose different from the macro: raising the version number means changing it
     here too. */
  CHECK(VELDRIX_VERSION_NUMBER == 10300);
  /* Compares the first eight characters alone, so formats may be added after these two. */
  CHECK(strncmp(veldrix_formats(), "BMP, PNM", 8) == 0);
  CHECK_TEXT(veldrix_strerror(VELDRIX_OK), "");
  CHECK_TEXT(veldrix_strerror(VELDRIX_E_CANNOT_OPEN), "BMP file open error.");
  CHECK_TEXT(veldrix_strerror(VELDRIX_E_NEGATIVE_WIDTH), "BMP file error.");
  CHECK_TEXT(veldrix_strerror(VELDRIX_E_TRUNCATED), "BMP file is truncated.");
  CHECK_TEXT(veldrix_strerror(VELDRIX_E_GRAY_WRITE), "GrayscaleBMP file write error.");
  CHECK_TEXT(veldrix_strerror(VELDRIX_E_CONSOLE_IS_PIX),
             "PIX file would receive the console output.");
  CHECK_TEXT(veldrix_strerror(VELDRIX_E_NO_MEMORY), "Not enough memory.");
  CHECK(strlen(veldrix_strerror(VELDRIX_E_USAGE)) > 0);
  /* A number outside the enumeration still has to give some text, not NULL or an empty one. */
  CHECK(strlen(veldrix_strerror((veldrix_error)99)) > 0);
  /* Codes map to three exit statuses: success is 0, a refused source, clash or wrong call is 1,
     and a damaged picture or failed write is 2. */
  CHECK(veldrix_error_status(VELDRIX_OK) == 0);
  CHECK(veldrix_error_status(VELDRIX_E_BAD_SIGNATURE) == 1);
  CHECK(veldrix_error_status(VELDRIX_E_GRAY_IS_CSV) == 1);
  CHECK(veldrix_error_status(VELDRIX_E_DAMAGED) == 2);
  CHECK(veldrix_error_status(VELDRIX_E_CSV_WRITE) == 2);
  CHECK(veldrix_error_status(VELDRIX_E_USAGE) == 1);
  /* The program's codes keep their 1.x numbers and texts. */
  CHECK(VELDRIX_E_PIX_IN_CALL == 36 && VELDRIX_E_OUTPUT_FOLDER == 39);
  CHECK(VELDRIX_E_CONSOLE_IS_GRAY == 35 && VELDRIX_E_NO_MEMORY == 40);
  CHECK_TEXT(veldrix_strerror(VELDRIX_E_PIX_IN_CALL),
             "PIX file would replace a file of this call.");
  CHECK_TEXT(veldrix_strerror(VELDRIX_E_GRAY_IN_CALL),
             "GrayscaleBMP file would replace a file of this call.");
  CHECK_TEXT(veldrix_strerror(VELDRIX_E_OUTPUT_FOLDER), "Output folder error.");
  CHECK(veldrix_error_status(VELDRIX_E_CSV_IN_CALL) == 1);
}

/* Paths in and out, then memory and a stream to write functions: the same
 * bytes, the facts known once open. */
static void test_every_source_and_output(void) {
  Buffer bmp = make_bmp(2, 2, four_levels);
  FILE* file = fopen(in_folder("in.bmp"), "wb");
  CHECK(file != NULL && fwrite(bmp.bytes, 1, bmp.size, file) == bmp.size);
  if (file != NULL) {
    fclose(file);
  }
  veldrix_context* c = veldrix_context_new();
  CHECK(c != NULL);
  /* The size is 0 until a picture has been opened. */
  CHECK(veldrix_width(c) == 0 && veldrix_height(c) == 0);
  CHECK(veldrix_source_path(c, in_folder("in.bmp")) == VELDRIX_OK);
  CHECK(veldrix_output_path(c, VELDRIX_PIX, in_folder("in.pix")) == VELDRIX_OK);
  CHECK(veldrix_output_path(c, VELDRIX_CSV, in_folder("in.csv")) == VELDRIX_OK);
  CHECK(veldrix_output_path(c, VELDRIX_GRAY, in_folder("g_in.bmp")) == VELDRIX_OK);
  /* Starts as an empty text. Three outputs add one "12" each and the joint placing adds the
     fourth, which makes the eight characters expected below. */
  Calls placing = {{0}, 0};
  CHECK(veldrix_set_placing(c, note_placing, &placing) == VELDRIX_OK);
  /* Opening first is optional: it makes the format and size known before converting. The later
     conversions here call veldrix_convert straight away. */
  CHECK(veldrix_open(c) == VELDRIX_OK);
  CHECK_TEXT(veldrix_format(c), "BMP");
  CHECK(veldrix_width(c) == 2 && veldrix_height(c) == 2);
  CHECK(veldrix_convert(c) == VELDRIX_OK);
  CHECK(veldrix_last_error(c) == VELDRIX_OK);
  CHECK(veldrix_outputs_placed(c) == 1);
  /* Each output's temporary file made, then all three put in place. */
  CHECK_TEXT(placing.text, "12121212");
  Buffer pix = read_whole_file(in_folder("in.pix"));
  Buffer csv = read_whole_file(in_folder("in.csv"));
  Buffer gray = read_whole_file(in_folder("g_in.bmp"));
  /* The size is compared first, so a missing file fails without its NULL bytes reaching memcmp.
     The -1 leaves out the zero that ends the string literal. */
  CHECK(pix.size == sizeof two_by_two_pix - 1 && memcmp(pix.bytes, two_by_two_pix, pix.size) == 0);
  CHECK(csv.size == sizeof two_by_two_csv - 1 && memcmp(csv.bytes, two_by_two_csv, csv.size) == 0);
  CHECK(same_bytes(&gray, &bmp)); /* a gray picture's copy is itself */

  /* Kind 0 reads from memory and kind 1 from a stream. The files written above are the reference
     for both. */
  for (int kind = 0; kind < 2; ++kind) {
    Buffer got[3] = {{NULL, 0, 0}, {NULL, 0, 0}, {NULL, 0, 0}};
    /* Five bytes at a time is less than a header, so the 70-byte picture takes at least 14 calls
       and its fields arrive in pieces. */
    Stream stream = {&bmp, 0, 5};
    veldrix_context_reset(c);
    CHECK(veldrix_convert(c) == VELDRIX_E_USAGE); /* no source any more */
    if (kind == 0) {
      CHECK(veldrix_source_memory(c, bmp.bytes, bmp.size) == VELDRIX_OK);
    } else {
      CHECK(veldrix_source_callback(c, pull, &stream) == VELDRIX_OK);
    }
    CHECK(veldrix_output_callback(c, VELDRIX_PIX, collect, &got[0]) == VELDRIX_OK);
    CHECK(veldrix_output_callback(c, VELDRIX_CSV, collect, &got[1]) == VELDRIX_OK);
    CHECK(veldrix_output_callback(c, VELDRIX_GRAY, collect, &got[2]) == VELDRIX_OK);
    CHECK(veldrix_convert(c) == VELDRIX_OK);
    CHECK_TEXT(veldrix_format(c), "BMP"); /* the facts stay until the next open */
    CHECK(veldrix_width(c) == 2 && veldrix_height(c) == 2);
    CHECK(same_bytes(&got[0], &pix));
    CHECK(same_bytes(&got[1], &csv));
    CHECK(same_bytes(&got[2], &gray));
    for (int i = 0; i < 3; ++i) {
      release(&got[i]);
    }
  }
  /* Only the CSV text wanted, to a function. */
  Buffer only = {NULL, 0, 0};
  /* The buffers collected into above were local to the loop, so the context has to be parted from
     those write functions before it converts again. */
  veldrix_context_reset(c);
  CHECK(veldrix_source_memory(c, bmp.bytes, bmp.size) == VELDRIX_OK);
  CHECK(veldrix_output_callback(c, VELDRIX_CSV, collect, &only) == VELDRIX_OK);
  CHECK(veldrix_convert(c) == VELDRIX_OK);
  CHECK(same_bytes(&only, &csv));
  release(&only);
  veldrix_context_free(c);
  const char* const left[] = {"in.bmp", "in.pix", "in.csv", "g_in.bmp", NULL};
  CHECK(other_files(left) == 0);
  release(&bmp);
  release(&pix);
  release(&csv);
  release(&gray);
  empty_folder();
}

/* A write function that fails: that output's write error, with the cause
 * in words, and nothing under the other outputs' names. */
static void test_failing_write(void) {
  Buffer bmp = make_bmp(40, 30, pattern);
  veldrix_context* c = veldrix_context_new();
  CHECK(veldrix_source_memory(c, bmp.bytes, bmp.size) == VELDRIX_OK);
  CHECK(veldrix_source_name(c, "picture.bmp") == VELDRIX_OK);
  CHECK(veldrix_output_path(c, VELDRIX_PIX, in_folder("out.pix")) == VELDRIX_OK);
  CHECK(veldrix_output_callback(c, VELDRIX_CSV, refuse, NULL) == VELDRIX_OK);
  CHECK(veldrix_output_path(c, VELDRIX_GRAY, in_folder("g_out.bmp")) == VELDRIX_OK);
  /* The code names the output that failed, although PIX and GRAY were being written beside it. */
  CHECK(veldrix_convert(c) == VELDRIX_E_CSV_WRITE);
  CHECK(veldrix_last_error(c) == VELDRIX_E_CSV_WRITE);
  CHECK(veldrix_outputs_placed(c) == 0);
  CHECK_TEXT(veldrix_error_message(c), "CSV file write error.");
  CHECK_TEXT(veldrix_error_detail(c), strerror(ENOSPC));
  CHECK(!file_exists(in_folder("out.pix")) && !file_exists(in_folder("g_out.bmp")));
  const char* const none[] = {NULL};
  CHECK(other_files(none) == 0);
  veldrix_context_free(c);
  release(&bmp);
}

/* Sources that are cut short, damaged, not pictures, or need seeking. */
static void test_bad_sources(void) {
  Buffer bmp = make_bmp(4, 6, pattern);
  veldrix_context* c = veldrix_context_new();

  /* Cut inside its rows: the rows read are kept, put in place. */
  CHECK(veldrix_source_memory(c, bmp.bytes, bmp.size - 20) == VELDRIX_OK);
  CHECK(veldrix_source_name(c, "cut.bmp") == VELDRIX_OK);
  CHECK(veldrix_output_path(c, VELDRIX_PIX, in_folder("cut.pix")) == VELDRIX_OK);
  CHECK(veldrix_convert(c) == VELDRIX_E_TRUNCATED);
  /* A truncated source is an error whose outputs are still put in place, unlike the damaged one
     below. */
  CHECK(veldrix_outputs_placed(c) == 1);
  CHECK_TEXT(veldrix_error_message(c), "BMP file is truncated.");
  CHECK_TEXT(veldrix_error_subject(c), "cut.bmp");
  CHECK(strlen(veldrix_error_detail(c)) > 0);
  CHECK(file_exists(in_folder("cut.pix")));

  /* A sample past its maxval: damaged, with the format in the message. */
  static const unsigned char pnm[] = "P5\n2 1\n100\n\x32\xC8";
  veldrix_context_reset(c);
  CHECK(veldrix_source_memory(c, pnm, sizeof pnm - 1) == VELDRIX_OK);
  CHECK(veldrix_output_path(c, VELDRIX_PIX, in_folder("bad.pix")) == VELDRIX_OK);
  CHECK(veldrix_convert(c) == VELDRIX_E_DAMAGED);
  CHECK(veldrix_outputs_placed(c) == 0);
  CHECK_TEXT(veldrix_error_message(c), "PNM file is damaged.");
  CHECK_TEXT(veldrix_error_detail(c), "a sample is larger than its maxval");
  CHECK(!file_exists(in_folder("bad.pix")));

  /* Not a picture read here. */
  static const unsigned char pdf[] = "%PDF-1.7\n\x00\x00\x00\x00";
  veldrix_context_reset(c);
  CHECK(veldrix_source_memory(c, pdf, sizeof pdf - 1) == VELDRIX_OK);
  CHECK(veldrix_open(c) == VELDRIX_E_BAD_SIGNATURE);
  CHECK_TEXT(veldrix_error_message(c), "BMP file open error.");
  /* The message stays that of a failed BMP open, and the detail tells what the file looks like. */
  CHECK(strstr(veldrix_error_detail(c), "PDF") != NULL);
  /* A failed open leaves no size behind. */
  CHECK(veldrix_width(c) == 0);

  /* No such file. */
  veldrix_context_reset(c);
  CHECK(veldrix_source_path(c, in_folder("missing.bmp")) == VELDRIX_OK);
  CHECK(veldrix_open(c) == VELDRIX_E_CANNOT_OPEN);
  CHECK_TEXT(veldrix_error_detail(c), strerror(ENOENT));
  CHECK_TEXT(veldrix_error_subject(c), in_folder("missing.bmp"));

  /* Stored top-down, from a stream: refused as for a pipe. */
  Buffer top_down = make_bmp(4, -6, pattern);
  /* The piece is larger than the file, so it sets no limit here: the refusal comes from the order
     of the rows, not from short reads. */
  Stream stream = {&top_down, 0, 1 << 20};
  veldrix_context_reset(c);
  CHECK(veldrix_source_callback(c, pull, &stream) == VELDRIX_OK);
  /* PIX text starts with the bottom row, which a top-down file stores last, and a stream cannot be
     moved there. */
  CHECK(veldrix_open(c) == VELDRIX_E_CANNOT_SEEK);
  CHECK(veldrix_error_status(veldrix_last_error(c)) == 1);

  /* The same from the descriptor of a file: read as the file; the
   * descriptor stays open. A pipe's is a stream, refused as above. */
  FILE* file = fopen(in_folder("top.bmp"), "wb+");
  CHECK(file != NULL && fwrite(top_down.bytes, 1, top_down.size, file) == top_down.size);
  if (file != NULL) {
    /* The bytes may still be in the stdio buffer and the offset is at the end; both steps are
       needed for a reader of the descriptor to find the whole file from its start. */
    CHECK(fflush(file) == 0 && fseek(file, 0, SEEK_SET) == 0);
    veldrix_context_reset(c);
    CHECK(veldrix_source_descriptor(c, fileno(file)) == VELDRIX_OK);
    CHECK(veldrix_open(c) == VELDRIX_OK);
    CHECK(veldrix_width(c) == 4 && veldrix_height(c) == 6);
    /* No output is set after the reset, and converting still succeeds. */
    CHECK(veldrix_convert(c) == VELDRIX_OK);
    /* F_GETFD fails on a closed descriptor, so this shows that the library did not close it. */
    CHECK(fcntl(fileno(file), F_GETFD) != -1);
    fclose(file);
  }
  int ends[2];
  CHECK(pipe(ends) == 0);
  /* The picture is 126 bytes, which a pipe holds without a reader, so this write does not block. */
  CHECK(write(ends[1], top_down.bytes, top_down.size) == (ssize_t)top_down.size);
  /* With the write end closed, a reader comes to an end of file instead of waiting for more. */
  close(ends[1]);
  veldrix_context_reset(c);
  CHECK(veldrix_source_descriptor(c, ends[0]) == VELDRIX_OK);
  CHECK(veldrix_open(c) == VELDRIX_E_CANNOT_SEEK);
  close(ends[0]);
  CHECK(veldrix_source_descriptor(c, -1) == VELDRIX_E_USAGE);
  veldrix_context_free(c);
  release(&bmp);
  release(&top_down);
  empty_folder();
}

/* The progress values as the program shows them, the trace, the clashes,
 * and temporary files abandoned mid-way. */
static void test_progress_trace_and_clashes(void) {
  Buffer bmp = make_bmp(3, 3, pattern);
  veldrix_context* c = veldrix_context_new();
  Progress progress = {0};
  Trace trace = {0};
  Buffer sink = {NULL, 0, 0};
  CHECK(veldrix_set_progress(c, note_progress, &progress, 1) == VELDRIX_OK);
  CHECK(veldrix_set_trace(c, note_pixel, &trace) == VELDRIX_OK);
  CHECK(veldrix_source_memory(c, bmp.bytes, bmp.size) == VELDRIX_OK);
  CHECK(veldrix_output_callback(c, VELDRIX_PIX, collect, &sink) == VELDRIX_OK);
  CHECK(veldrix_convert(c) == VELDRIX_OK);
  /* Three rows give four calls, with done at 0, 1, 2 and 3. */
  CHECK(progress.calls == 4 && progress.total == 3);
  static const int shown[] = {33, 66, 100};
  for (int i = 0; i < 4 && i < progress.calls; ++i) {
    CHECK(progress.done[i] == i);
    if (i > 0) {
      /* The division drops the fraction: 1 * 100 / 3 is 33 and 2 * 100 / 3 is 66. */
      CHECK(progress.done[i] * 100 / progress.total == shown[i - 1]);
    }
  }
  /* Rows are counted from the bottom, so the last pixel is the top right one at row 2, column 2,
     with level 2 * 7 + 2 * 13 = 40. */
  CHECK(trace.pixels == 9 && trace.last_row == 2 && trace.last_column == 2);
  CHECK(trace.last_gray == pattern(2, 2));
  release(&sink);

  /* An output that is the source, and one that is the protected file. */
  FILE* file = fopen(in_folder("same.bmp"), "wb");
  CHECK(file != NULL && fwrite(bmp.bytes, 1, bmp.size, file) == bmp.size);
  if (file != NULL) {
    fclose(file);
  }
  veldrix_context_reset(c);
  CHECK(veldrix_source_path(c, in_folder("same.bmp")) == VELDRIX_OK);
  CHECK(veldrix_output_path(c, VELDRIX_PIX, in_folder("same.bmp")) == VELDRIX_OK);
  /* The refusal has to leave same.bmp whole, as the conversions below read it again. */
  CHECK(veldrix_convert(c) == VELDRIX_E_PIX_IS_SOURCE);
  CHECK_TEXT(veldrix_error_message(c), "PIX file would replace the source.");
  const int console = open(in_folder("console"), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  veldrix_context_reset(c);
  /* The protected file is given as a descriptor and the output as a path, so the clash has to be
     found by the file itself and not by comparing names. */
  CHECK(veldrix_protect_descriptor(c, console) == VELDRIX_OK);
  CHECK(veldrix_source_path(c, in_folder("same.bmp")) == VELDRIX_OK);
  CHECK(veldrix_output_path(c, VELDRIX_PIX, in_folder("console")) == VELDRIX_OK);
  CHECK(veldrix_convert(c) == VELDRIX_E_CONSOLE_IS_PIX);
  close(console);

  /* Abandoned at the first row: the temporary files go, and the outputs
   * cannot be put in place. */
  progress.calls = 0;
  /* The progress function set at the start stays in force across resets, so setting this field is
     enough to abandon the next conversion. */
  progress.abandon = c;
  veldrix_context_reset(c);
  /* Resets keep the protected descriptor and the trace as well; -1 and NULL take them off. */
  CHECK(veldrix_protect_descriptor(c, -1) == VELDRIX_OK);
  CHECK(veldrix_set_trace(c, NULL, NULL) == VELDRIX_OK);
  CHECK(veldrix_source_path(c, in_folder("same.bmp")) == VELDRIX_OK);
  CHECK(veldrix_output_path(c, VELDRIX_PIX, in_folder("gone.pix")) == VELDRIX_OK);
  CHECK(veldrix_output_path(c, VELDRIX_CSV, in_folder("gone.csv")) == VELDRIX_OK);
  /* The rows go on after the abandoning callback returns, and the failure is reported as a write
     error of the PIX output. */
  CHECK(veldrix_convert(c) == VELDRIX_E_PIX_WRITE);
  /* One temporary file for each of the two outputs existed at the first row, so the empty list
     below means they were removed, not that they were never made. */
  CHECK(progress.temporaries_then == 2);
  const char* const left[] = {"same.bmp", "console", NULL};
  CHECK(other_files(left) == 0);

  /* Calls out of order or with wrong arguments. */
  CHECK(veldrix_convert(NULL) == VELDRIX_E_USAGE);
  CHECK(veldrix_output_path(c, (veldrix_output)7, "x") == VELDRIX_E_USAGE);
  /* A setter that is refused also sets the context's last error, not just its own return value. */
  CHECK(veldrix_last_error(c) == VELDRIX_E_USAGE);
  CHECK(veldrix_source_path(c, NULL) == VELDRIX_E_USAGE);
  veldrix_context_free(c);
  /* Freeing or abandoning NULL does nothing. */
  veldrix_context_free(NULL);
  veldrix_abandon(NULL);
  release(&bmp);
  empty_folder();
}

/* ------------------------------------------------------------------ */
/* The second version's calls. */

static void test_format_list_and_texts(void) {
  char joined[256] = "";
  const int count = veldrix_format_count();
  CHECK(count >= 2);
  CHECK_TEXT(veldrix_format_name(0), "BMP");
  CHECK_TEXT(veldrix_format_name(1), "PNM");
  /* Indexes just past either end give NULL, so a caller can also walk the list until it meets one. */
  CHECK(veldrix_format_name(count) == NULL && veldrix_format_name(-1) == NULL);
  for (int i = 0; i < count; ++i) {
    if (i > 0) {
      strcat(joined, ", ");
    }
    strcat(joined, veldrix_format_name(i));
  }
  /* Joining the names one by one has to give the very text of veldrix_formats, so the two lists
     cannot drift apart. */
  CHECK_TEXT(joined, veldrix_formats());
  CHECK_TEXT(veldrix_strerror(VELDRIX_E_CANCELLED), "Conversion cancelled.");
  CHECK_TEXT(veldrix_strerror(VELDRIX_E_CALLBACK), "A callback failed.");
  CHECK_TEXT(veldrix_context_strerror(NULL, VELDRIX_E_TRUNCATED), "BMP file is truncated.");

  /* A PNM file cut in its rows: its format in every text. */
  static const unsigned char pgm[] = "P5\n3 2\n255\n\x01\x02\x03\x04";
  veldrix_context* c = veldrix_context_new();
  /* With nothing opened the texts speak of BMP, as they do for a NULL context. */
  CHECK_TEXT(veldrix_context_strerror(c, VELDRIX_E_DAMAGED), "BMP file is damaged.");
  CHECK(veldrix_source_memory(c, pgm, sizeof pgm - 1) == VELDRIX_OK);
  /* The header is whole, so opening succeeds; the missing samples show when the rows are read. */
  CHECK(veldrix_open(c) == VELDRIX_OK);
  CHECK_TEXT(veldrix_format(c), "PNM");
  CHECK_TEXT(veldrix_context_strerror(c, VELDRIX_E_TRUNCATED), "PNM file is truncated.");
  /* Texts about an output do not depend on the format of the source. */
  CHECK_TEXT(veldrix_context_strerror(c, VELDRIX_E_PIX_WRITE), "PIX file write error.");
  unsigned char levels[6] = {0};
  CHECK(veldrix_read_gray(c, levels, 3) == VELDRIX_E_TRUNCATED);
  CHECK_TEXT(veldrix_error_message(c), "PNM file is truncated.");
  veldrix_context_free(c);
}

/* Row r of levels (stride apart) against level(x, y), y counted from the
 * bottom: the rows top first, or from first_y up. */
static int levels_match(const unsigned char* levels, size_t stride, int width, int rows,
                        int first_y, int top_first, int height,
                        unsigned char (*level)(int x, int y)) {
  for (int r = 0; r < rows; ++r) {
    /* With height 5, row 0 is y = 4 when the top comes first; in a batch with first_y = 2, row 1
       is y = 3. With no rows the loop is skipped and the result is a match. */
    const int y = top_first ? height - 1 - r : first_y + r;
    for (int x = 0; x < width; ++x) {
      if (levels[(size_t)r * stride + (size_t)x] != level(x, y)) {
        return 0;
      }
    }
  }
  return 1;
}

/* Both orientations of a picture whose rows need padding: the whole picture
 * top first with a stride of its own, then rows in PIX order in batches. */
static void test_gray_levels(void) {
  for (int top_down = 0; top_down < 2; ++top_down) {
    Buffer bmp = make_bmp(3, top_down ? -5 : 5, pattern);
    unsigned char levels[5 * 7];
    veldrix_context* c = veldrix_context_new();
    /* Spooling into the scratch folder lets the check at the end of this test see a spool file
       that was left. */
    CHECK(veldrix_spool_folder(c, folder) == VELDRIX_OK);
    CHECK(veldrix_source_memory(c, bmp.bytes, bmp.size) == VELDRIX_OK);
    CHECK(veldrix_read_gray(c, levels, 7) == VELDRIX_E_USAGE); /* not open */
    CHECK(veldrix_open(c) == VELDRIX_OK);
    /* A stride of 2 is less than the width of 3. The refusal does not use up the picture, since
       the proper call below still succeeds. */
    CHECK(veldrix_read_gray(c, levels, 2) == VELDRIX_E_USAGE); /* short stride */
    /* The pattern reaches 66 at most in this picture, so 0xEE cannot be mistaken for a level. */
    memset(levels, 0xEE, sizeof levels);
    CHECK(veldrix_read_gray(c, levels, 7) == VELDRIX_OK);
    CHECK(levels_match(levels, 7, 3, 5, 0, 1, 5, pattern));
    CHECK(levels[3] == 0xEE && levels[6] == 0xEE);             /* past the width: untouched */
    CHECK(veldrix_read_gray(c, levels, 7) == VELDRIX_E_USAGE); /* read already */
    /* An opened picture can be read once; reading its levels rules out converting it as well. */
    CHECK(veldrix_convert(c) == VELDRIX_E_USAGE);
    CHECK(veldrix_width(c) == 3 && veldrix_height(c) == 5);

    veldrix_context_reset(c);
    CHECK(veldrix_source_memory(c, bmp.bytes, bmp.size) == VELDRIX_OK);
    CHECK(veldrix_open(c) == VELDRIX_OK);
    int32_t got = -1;
    int first_y = 0;
    /* Five rows in batches of at most two: 2, 2 and 1, then 0 with VELDRIX_OK as often as it is
       asked. */
    const int32_t expected[] = {2, 2, 1, 0, 0};
    for (int call = 0; call < 5; ++call) {
      /* Clearing keeps levels of the batch before from passing as those of this one. */
      memset(levels, 0, sizeof levels);
      CHECK(veldrix_read_gray_rows(c, levels, 3, 2, &got) == VELDRIX_OK);
      CHECK(got == expected[call]);
      CHECK(levels_match(levels, 3, 3, got, first_y, 0, 5, pattern));
      first_y += got;
    }
    /* Asking for no rows is a wrong call even at the end, where 0 rows is a normal answer. */
    CHECK(veldrix_read_gray_rows(c, levels, 3, 0, &got) == VELDRIX_E_USAGE);
    veldrix_context_free(c);
    release(&bmp);
  }
  const char* const none[] = {NULL};
  CHECK(other_files(none) == 0); /* the top-down picture's spool is gone */
}

typedef struct {
  int calls;
  int stop_at; /* rows done at which to cancel */
} Cancel;

static int cancel_at(void* user, int64_t done, int64_t total) {
  Cancel* cancel = user;
  (void)total;
  ++cancel->calls;
  /* Nonzero cancels. With stop_at 0 the first call, at done = 0, does so; with 1 it is the second,
     after one row. Hence the expected count of stop_at + 1. */
  return done >= cancel->stop_at;
}

/* Cancelling a conversion and a reading, at the start and in the rows;
 * the pixel limit. */
static void test_cancel_and_limits(void) {
  Buffer bmp = make_bmp(30, 40, pattern);
  const char* const none[] = {NULL};
  for (int stop_at = 0; stop_at < 2; ++stop_at) {
    Cancel cancel = {0, stop_at};
    veldrix_context* c = veldrix_context_new();
    CHECK(veldrix_set_cancellable_progress(c, cancel_at, &cancel, 1) == VELDRIX_OK);
    CHECK(veldrix_source_memory(c, bmp.bytes, bmp.size) == VELDRIX_OK);
    CHECK(veldrix_output_path(c, VELDRIX_PIX, in_folder("x.pix")) == VELDRIX_OK);
    CHECK(veldrix_output_path(c, VELDRIX_GRAY, in_folder("g_x.bmp")) == VELDRIX_OK);
    CHECK(veldrix_convert(c) == VELDRIX_E_CANCELLED);
    CHECK(cancel.calls == stop_at + 1);
    CHECK(veldrix_outputs_placed(c) == 0);
    CHECK_TEXT(veldrix_error_message(c), "Conversion cancelled.");
    CHECK(other_files(none) == 0);

    unsigned char levels[30 * 40];
    /* A second counter, so calls made by the conversion are not mixed with those made by the
       reading. */
    Cancel again = {0, stop_at};
    veldrix_context_reset(c);
    CHECK(veldrix_set_cancellable_progress(c, cancel_at, &again, 1) == VELDRIX_OK);
    CHECK(veldrix_source_memory(c, bmp.bytes, bmp.size) == VELDRIX_OK);
    CHECK(veldrix_open(c) == VELDRIX_OK);
    CHECK(veldrix_read_gray(c, levels, 30) == VELDRIX_E_CANCELLED);
    CHECK(again.calls == stop_at + 1);
    veldrix_context_free(c);
  }
  veldrix_context* c = veldrix_context_new();
  /* The limit is inclusive: 30 x 40 is 1200 pixels, which passes at 1200 and is refused at 1199. */
  CHECK(veldrix_set_limits(c, 30 * 40, 0) == VELDRIX_OK);
  CHECK(veldrix_source_memory(c, bmp.bytes, bmp.size) == VELDRIX_OK);
  CHECK(veldrix_open(c) == VELDRIX_OK);
  veldrix_context_reset(c);
  CHECK(veldrix_set_limits(c, 30 * 40 - 1, 0) == VELDRIX_OK);
  CHECK(veldrix_source_memory(c, bmp.bytes, bmp.size) == VELDRIX_OK);
  CHECK(veldrix_source_name(c, "big.bmp") == VELDRIX_OK);
  CHECK(veldrix_open(c) == VELDRIX_E_TOO_LARGE);
  CHECK_TEXT(veldrix_error_message(c), "BMP file error.");
  CHECK_TEXT(veldrix_error_subject(c), "big.bmp");
  CHECK_TEXT(veldrix_error_detail(c), "30 x 40 pixels, more than the limit of 1199");
  CHECK(veldrix_set_limits(NULL, 1, 1) == VELDRIX_E_USAGE);
  veldrix_context_free(c);
  release(&bmp);
}

/* Two contexts at once, each converting its own picture again and again;
 * every result must be the one a lone conversion gives. */
typedef struct {
  Buffer source;
  Buffer expected;
  /* Rounds whose result differed. Each thread has its own Worker and main reads this after
     joining, so no lock is needed. */
  int wrong;
} Worker;

/* Whether the grayscale copy (bottom-up, 3 bytes a pixel) holds levels,
 * given top first. */
static int copy_has_levels(const Buffer* copy, const unsigned char* levels, int32_t width,
                           int32_t height) {
  const size_t row_size = ((size_t)width * 3 + 3) / 4 * 4;
  for (int32_t y = 0; y < height; ++y) {
    const unsigned char* row = copy->bytes + 54 + row_size * (size_t)y;
    for (int32_t x = 0; x < width; ++x) {
      /* The copy is stored bottom-up and levels top first, so with height 200 the copy's row 0 is
         held against row 199. One of the three equal bytes of a pixel is compared. */
      if (row[3 * x] != levels[(size_t)(height - 1 - y) * (size_t)width + (size_t)x]) {
        return 0;
      }
    }
  }
  return copy->size == 54 + row_size * (size_t)height;
}

/* Runs on the worker threads too, so it reports failure by emptying pix rather than through CHECK.
   An empty text differs from the expected one, and the expected one is itself checked not to be
   empty. */
static void convert_to(const Buffer* source, Buffer* pix, Buffer* gray) {
  veldrix_context* c = veldrix_context_new();
  Progress progress = {0};
  veldrix_set_progress(c, note_progress, &progress, 0);
  veldrix_source_memory(c, source->bytes, source->size);
  veldrix_output_callback(c, VELDRIX_PIX, collect, pix);
  veldrix_output_callback(c, VELDRIX_GRAY, collect, gray);
  if (veldrix_convert(c) != VELDRIX_OK) {
    pix->size = 0;
  }
  /* The gray levels in memory too: the copy's bytes, less its header. */
  const int32_t width = veldrix_width(c);
  const int32_t height = veldrix_height(c);
  unsigned char* levels = malloc((size_t)width * (size_t)height);
  /* Converting has used up the picture, so it is given and opened anew before its levels are read. */
  veldrix_context_reset(c);
  veldrix_source_memory(c, source->bytes, source->size);
  /* The order matters: the memory must exist and the picture be open before the levels are read,
     and the comparison needs them read. */
  if (levels == NULL || veldrix_open(c) != VELDRIX_OK ||
      veldrix_read_gray(c, levels, (size_t)width) != VELDRIX_OK ||
      !copy_has_levels(gray, levels, width, height)) {
    pix->size = 0;
  }
  free(levels);
  veldrix_context_free(c);
}

static void* work(void* user) {
  Worker* worker = user;
  for (int round = 0; round < 20; ++round) {
    Buffer pix = {NULL, 0, 0};
    Buffer gray = {NULL, 0, 0};
    convert_to(&worker->source, &pix, &gray);
    /* Adds 1 for a round whose text differs from the one made before the threads started. */
    worker->wrong += !same_bytes(&pix, &worker->expected);
    release(&pix);
    release(&gray);
  }
  return NULL;
}

static void test_two_threads(void) {
  /* The two pictures differ in size and content, so data passing between the contexts would change
     a result. */
  Worker workers[2] = {{make_bmp(300, 200, pattern), {NULL, 0, 0}, 0},
                       {make_bmp(171, 333, four_levels), {NULL, 0, 0}, 0}};
  for (int i = 0; i < 2; ++i) {
    Buffer gray = {NULL, 0, 0};
    /* The expected texts are made one after the other on the main thread, before any other thread
       runs. */
    convert_to(&workers[i].source, &workers[i].expected, &gray);
    CHECK(workers[i].expected.size > 0);
    release(&gray);
  }
  CHECK(!same_bytes(&workers[0].expected, &workers[1].expected));
  pthread_t threads[2];
  for (int i = 0; i < 2; ++i) {
    CHECK(pthread_create(&threads[i], NULL, work, &workers[i]) == 0);
  }
  for (int i = 0; i < 2; ++i) {
    /* The join comes first because the thread uses the worker's buffers and its count until it
       ends. */
    pthread_join(threads[i], NULL);
    CHECK(workers[i].wrong == 0);
    release(&workers[i].source);
    release(&workers[i].expected);
  }
}

/* Ends with 0 when all checks pass, 1 when some failed and 2 when the scratch folder cannot be
   made. */
int main(int argc, char** argv) {
  const char* base = getenv("TMPDIR");
  /* An unset or empty TMPDIR falls back to /tmp. mkdtemp replaces the X characters in place, so
     folder then holds the real name. */
  snprintf(folder, sizeof folder, "%s/veldrix-lib-XXXXXX", base != NULL && *base ? base : "/tmp");
  if (mkdtemp(folder) == NULL) {
    perror("mkdtemp");
    return 2;
  }
  /* With --threads the other tests are left out and just the one with two threads runs. */
  const int threads_only = argc > 1 && strcmp(argv[1], "--threads") == 0;
  if (!threads_only) {
    test_version_and_texts();
    test_every_source_and_output();
    test_failing_write();
    test_bad_sources();
    test_progress_trace_and_clashes();
    test_format_list_and_texts();
    test_gray_levels();
    test_cancel_and_limits();
  }
  test_two_threads();
  empty_folder();
  /* rmdir removes only an empty folder, so the files have to go first. */
  rmdir(folder);
  if (failures > 0) {
    fprintf(stderr, "%d checks failed\n", failures);
    return 1;
  }
  printf("all checks passed\n");
  return 0;
}
