/* Links one decoding call of each picture library built by third_party.sh
   (WITH_NAME says which are there) and checks its answer on empty or
   garbage input; prints each library's version and ends with status 0 when
   every library answered as expected. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Every library has its own check, compiled along with that library's header only under its WITH_
   macro, so a build needs the headers of just the libraries it has. main runs the compiled checks
   in turn. Each folds its answers into one flag and hands it to check, which prints a line and
   counts a failure here. A failed flag does not stop the later checks; main turns the count into
   the exit status at the end. */
static int failures = 0;

static void check(const char *name, int ok, const char *version) {
  printf("%-6s %s %s\n", name, ok ? "ok" : "FAILED", version);
  failures += !ok;
}

#ifdef WITH_ZLIB
#include <zlib.h>
static void check_zlib(void) {
  z_stream stream;
  /* inflateInit reads the allocator fields, so they are cleared first: null ones select zlib's own
     allocator. */
  memset(&stream, 0, sizeof stream);
  int ok = inflateInit(&stream) == Z_OK && inflateEnd(&stream) == Z_OK;
  check("zlib", ok, zlibVersion());
}
#endif

#ifdef WITH_SPNG
#include <spng.h>
static void check_spng(void) {
  spng_ctx *context = spng_ctx_new(0);
  static const unsigned char garbage[16] = {1, 2, 3};
  int ok = context && spng_set_png_buffer(context, garbage, sizeof garbage) == 0;
  struct spng_ihdr header;
  /* Setting the buffer is expected to succeed; the bytes are refused only here, where the PNG
     signature is read. */
  ok = ok && spng_get_ihdr(context, &header) != 0;
  spng_ctx_free(context);
  check("spng", ok, spng_version_string());
}
#endif

#ifdef WITH_JPEG
#include <jpeglib.h>
static void check_jpeg(void) {
  struct jpeg_decompress_struct decoder;
  struct jpeg_error_mgr errors;
  /* The error manager must be in place before the decoder is created, as creation reports a
     mismatch of header and library through it. The standard manager then exits the program, so no
     FAILED line appears. */
  decoder.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&decoder);
  /* Read before the destroy call, which sets the state back to 0. */
  int ok = decoder.global_state != 0;
  jpeg_destroy_decompress(&decoder);
  char version[16];
  snprintf(version, sizeof version, "%d", JPEG_LIB_VERSION);
  check("jpeg", ok, version);
}
#endif

#ifdef WITH_WEBP
#include <webp/decode.h>
#include <webp/demux.h>
static void check_webp(void) {
  static const uint8_t garbage[32] = {'R', 'I', 'F', 'F'};
  int width = 0, height = 0;
  WebPData data = {garbage, sizeof garbage};
  WebPDemuxer *demuxer = WebPDemux(&data);
  int ok = !WebPGetInfo(garbage, sizeof garbage, &width, &height) && demuxer == NULL;
  char version[16];
  int v = WebPGetDecoderVersion();
  /* One byte per part: 0x010302 gives 1.3.2. */
  snprintf(version, sizeof version, "%d.%d.%d", v >> 16, (v >> 8) & 255, v & 255);
  check("webp", ok, version);
}
#endif

#ifdef WITH_TIFF
#include <tiffio.h>
/* Returning 0 bytes plays an empty file, so the open fails at the TIFF header. */
static tmsize_t tiff_read(thandle_t h, void *b, tmsize_t n) { (void)h; (void)b; (void)n; return 0; }
static tmsize_t tiff_write(thandle_t h, void *b, tmsize_t n) { (void)h; (void)b; (void)n; return 0; }
static toff_t tiff_seek(thandle_t h, toff_t o, int w) { (void)h; (void)o; (void)w; return 0; }
static int tiff_close(thandle_t h) { (void)h; return 0; }
static toff_t tiff_size(thandle_t h) { (void)h; return 0; }
static void check_tiff(void) {
  TIFFSetErrorHandler(NULL);
  TIFF *tiff = TIFFClientOpen("empty", "r", NULL, tiff_read, tiff_write, tiff_seek, tiff_close,
                              tiff_size, NULL, NULL);
  /* These codecs are build options of libtiff, so a library built without one fails here. */
  int ok = tiff == NULL && TIFFIsCODECConfigured(COMPRESSION_JPEG) &&
           TIFFIsCODECConfigured(COMPRESSION_ADOBE_DEFLATE) && TIFFIsCODECConfigured(COMPRESSION_LZW);
  char version[64];
  snprintf(version, sizeof version, "%s", TIFFGetVersion());
  /* The version text has several lines; only the first is kept. Without a newline this rewrites
     the terminator. */
  version[strcspn(version, "\n")] = '\0';
  check("tiff", ok, version);
}
#endif

#ifdef WITH_GIF
#include <gif_lib.h>
static int gif_read(GifFileType *gif, GifByteType *bytes, int n) { (void)gif; (void)bytes; (void)n; return 0; }
static void check_gif(void) {
  int error = 0;
  GifFileType *gif = DGifOpen(NULL, gif_read, &error);
  int ok = gif == NULL && error == D_GIF_ERR_READ_FAILED && GifErrorString(error) != NULL;
  char version[16];
  snprintf(version, sizeof version, "%d.%d.%d", GIFLIB_MAJOR, GIFLIB_MINOR, GIFLIB_RELEASE);
  check("gif", ok, version);
}
#endif

#ifdef WITH_HEIF
#include <libheif/heif.h>
static void check_heif(void) {
  struct heif_context *context = heif_context_alloc();
  static const uint8_t garbage[32] = {0};
  struct heif_error error = heif_context_read_from_memory_without_copy(context, garbage, sizeof garbage, NULL);
  int ok = context && error.code != heif_error_Ok && heif_have_decoder_for_format(heif_compression_HEVC) &&
           heif_have_decoder_for_format(heif_compression_AV1);
  heif_context_free(context);
  check("heif", ok, heif_get_version());
}
#endif

#ifdef WITH_JXL
#include <jxl/decode.h>
static void check_jxl(void) {
  JxlDecoder *decoder = JxlDecoderCreate(NULL);
  static const uint8_t garbage[4] = {1, 2, 3, 4};
  /* Four bytes are enough for a firm no: a JPEG XL signature starts with 0xFF or 0, never 1. */
  int ok = decoder && JxlSignatureCheck(garbage, sizeof garbage) == JXL_SIG_INVALID;
  JxlDecoderDestroy(decoder);
  char version[16];
  uint32_t v = JxlDecoderVersion();
  /* Three decimal digits per part: 11002 gives 0.11.2. */
  snprintf(version, sizeof version, "%u.%u.%u", v / 1000000, v / 1000 % 1000, v % 1000);
  check("jxl", ok, version);
}
#endif

int main(void) {
#ifdef WITH_ZLIB
  check_zlib();
#endif
#ifdef WITH_SPNG
  check_spng();
#endif
#ifdef WITH_JPEG
  check_jpeg();
#endif
#ifdef WITH_WEBP
  check_webp();
#endif
#ifdef WITH_TIFF
  check_tiff();
#endif
#ifdef WITH_GIF
  check_gif();
#endif
#ifdef WITH_HEIF
  check_heif();
#endif
#ifdef WITH_JXL
  check_jxl();
#endif
  return failures ? EXIT_FAILURE : EXIT_SUCCESS;
}
