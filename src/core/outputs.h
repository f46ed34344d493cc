// The outputs of a conversion, one row of a table each, each owning its file:
//   PIX file   the PIX header, then the pixel lines and an "S" line per row
//   CSV file   the same pixel lines, nothing else
//   gray copy  a 54-byte BMP header (a canonical BMP source's own, else one
//              made from the picture's facts: 24 bits, bottom-up), then for
//              every pixel its gray level three times (blue, green, red) and
//              after each row the source's alignment bytes
// They are created in the order CSV, PIX, copy, and written row by row; the
// first failure of any of them ends the run.
//
// Each output that is (or would be) a regular file is written to a temporary
// file beside its final name and renamed over it only when every output is
// whole and closed; otherwise every temporary file is removed and the files
// under the final names stay as they were. A device or FIFO is written
// directly. Clashes are found on the files themselves (device and inode),
// before anything is created and again just before the renames: an output
// that is the source, two outputs that are one file, standard output that is
// the source or an output. The temporary files' blocks are reserved before
// they are written (see replacing_writer.h), for every output or for none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/picture.h"
#include "core/pix_text.h"
#include "core/problem.h"
#include "core/settings.h"
#include "io/byte_stream.h"
#include "io/replacing_writer.h"
#include "io/writer_thread.h"

namespace veldrix {

enum class OutputKind { pix, csv, gray };
constexpr std::size_t output_kinds = 3;

/// The parts of a source name an output's name is formed from: the stem (up
/// to and including its last "."), and the stem split after its last
/// directory separator.
struct NameParts {
  std::string_view stem;
  std::string_view directory;
  std::string_view file;
  bool long_names = false;  // the copy keeps the whole file part
};

/// One output, as the table describes it.
struct OutputRule {
  const char* title;                 // as the console messages name it: "PIX"
  const char* what;                  // as standard error names it: "PIX file"
  bool ConversionSettings::*wanted;  // null: always made
  std::string ConversionSettings::*name;
  std::string (*name_rule)(const NameParts& parts);
  Cause write;       // cannot be created, written, closed or put in place
  Cause is_source;   // is the source file itself
  Cause is_console;  // is standard output
  Cause in_call;     // would replace a file of the same call
};

/// The table, in the order PIX, CSV, copy (OutputKind's).
extern const OutputRule output_rules[output_kinds];

inline bool output_wanted(const OutputRule& rule, const ConversionSettings& settings) {
  return rule.wanted == nullptr || settings.*rule.wanted;
}

/// The copy's name: directory + ("g_" + file cut to five characters,
/// trailing dots removed) + ".bmp". A file part that is valid UTF-8 is cut
/// after whole characters, any other after five bytes. With long_names the
/// whole file part is kept, less the one "." that ends the stem.
std::string gray_name(std::string_view directory, std::string_view file, bool long_names);

/// The length of the valid UTF-8 character text (not empty) starts with (no overlong
/// form, surrogate or value past U+10FFFF), or 0 when it starts with none.
std::size_t utf8_character_length(std::string_view text);

/// The length of the first count characters of text when it is valid UTF-8
/// (no overlong forms, surrogates or values past U+10FFFF); otherwise the
/// length of its first count bytes. Never more than text.size().
std::size_t leading_characters(std::string_view text, std::size_t count);

/// The copy's header of its own, for a source that has none to pass on:
/// 24 bits, bottom-up, pixel data at 54, the facts' size and resolution.
void make_copy_header(const PictureFacts& facts, unsigned char* header);

/// Where an output's bytes go in place of the file the settings name.
struct OutputSink {
  BlockSink write = nullptr;  // null: the named file
  void* user = nullptr;
};

/// The files the console can be: standard output and standard error.
constexpr std::size_t console_files = 2;

/// What the settings do not say of where the outputs go.
struct OutputTargets {
  FileIdentity
      console[console_files];  // the files standard output and error are, which no output may be
  OutputSink sinks[output_kinds];         // by OutputKind
  TemporaryFiles* temporaries = nullptr;  // notes the temporary files; null: none noted
  // The writer thread whatever the picture's size and the processors' load
  // (for the tests of the thread); it still needs a conversion running alone.
  bool writer_thread_always = false;
};

struct OutputFile {
  bool wanted = false;
  ReplacingWriter file;
  Destination place;
};

/// Ends a writer thread when its outputs go.
struct WriterThreadEnd {
  void operator()(WriterThread* thread) const { free_writer_thread(thread); }
};

struct Outputs {
  OutputFile files[output_kinds];       // by OutputKind
  LineCursor lines;                     // where the next pixel line stands
  bool plain = false;                   // lines from the plain formatter
  FileIdentity source;                  // the open source
  FileIdentity console[console_files];  // standard output and error, when regular files
  std::uint64_t source_size = 0;        // of the source file; 0 where not known
  bool alone = true;                    // no other conversion runs: a writer thread may pay
  bool thread_always = false;           // OutputTargets::writer_thread_always
  // Writes the output files' blocks beside the formatting; null: each
  // writes its own. Last, so that it ends before the files' buffers go.
  std::unique_ptr<WriterThread, WriterThreadEnd> thread;
};

inline OutputFile& output_file(Outputs& out, OutputKind kind) {
  return out.files[static_cast<std::size_t>(kind)];
}

/// Finds where each wanted output goes (links followed; an output with a
/// sink goes to it and clashes with nothing), checks the clashes against
/// source and the targets' console (the open files' identities), notes the
/// size of the source file (when its name still leads to it) and reserves
/// every buffer. The outputs to files get one writer thread when the
/// conversion runs alone and has no trace (none when memory for it runs
/// out; those to sinks never: a sink is called on the converting thread).
/// Creates nothing. Returns none, the first clash in the order
/// PIX, CSV, copy against the source, against each other, then the console
/// against the source, PIX, CSV, copy; or no_memory.
Cause prepare_outputs(Outputs& out, const ConversionSettings& settings, const FileIdentity& source,
                      const OutputTargets& targets);

/// Creates the prepared outputs (CSV, PIX with its header, copy with its
/// header) and reserves the blocks of the temporary files for the most the
/// picture can write from a source of its size, where the file systems can
/// and have room for all of them (nothing when the source's size is not
/// known). A picture of less than 512 MiB of PIX text, or one converted
/// while no processor is free, writes without the writer thread. Returns none, or the write cause
/// of the first that cannot be created (no_memory when memory for its stream ran out;
/// abandon_outputs() then removes the rest); a reservation refused is no problem.
Cause create_outputs(Outputs& out, const PictureFacts& facts);

/// Writes what the source handed out, with levels[r * rows.count + i] the
/// gray level of pixel i of row r: the pixel lines to the PIX and CSV files
/// and the copy's bytes; where the rows end, each row's "S" line and its
/// alignment bytes in the copy.
void write_rows(Outputs& out, const unsigned char* levels, const PixelRows& rows);

/// How far the writer thread, if any, has come with the blocks handed over
/// (see io/writer_thread.h); all 0 without one.
struct WritingState {
  std::uint64_t handed = 0;
  std::uint64_t done = 0;
  std::uint64_t failed = 0;  // the first block that failed; 0: none
};
WritingState writing_state(const Outputs& out);

/// Waits until every block handed to the writer thread is written or
/// dropped, and notes a failure in its output (output_problem() then tells
/// it). Does nothing without a thread.
void settle_outputs(Outputs& out);

/// Ends a row the source cut short: its "S" line.
void end_cut_row(Outputs& out);

/// The first output that has failed so far, in the order PIX, CSV, copy.
inline Cause output_problem(const Outputs& out) {
  for (std::size_t i = 0; i < output_kinds; ++i) {
    if (out.files[i].file.stream.failed) {
      return output_rules[i].write;
    }
  }
  return Cause::none;
}

/// Flushes and closes every output (PIX, CSV, copy). Returns the first
/// problem in that order, or none.
Cause close_outputs(Outputs& out);

/// After close_outputs(): checks the clashes again on the files now under the
/// final names, then renames each temporary file over its final name, PIX,
/// CSV, copy, keeping the earlier files aside until all are placed. Returns
/// none; a clash (nothing renamed); or the write cause of a rename that
/// failed, the outputs renamed before it put back as they were (see
/// place_writer() for the one case where that cannot be done).
Cause place_outputs(Outputs& out);

/// Closes what is open and removes every temporary file: the files under the
/// final names stay as they were.
void abandon_outputs(Outputs& out);

/// Before the source is opened: the is_source problem of the first output
/// (PIX, CSV, copy) whose name leads to the source itself when that is a
/// device or FIFO, which opening could block on or reading take from; no
/// problem otherwise. Regular files are checked on the open source by
/// prepare_outputs().
Problem special_source_clash(const ConversionSettings& settings);

/// The problem of an output cause (a write failure or a clash found by the
/// functions above, or no_memory): the file it is about and why.
Problem output_failure(const Outputs& out, const ConversionSettings& settings, Cause cause);

}  // namespace veldrix
