// The pieces of a recovery that need no run: files read by line and by
// range, and the interrupted run's pass recomputed from its journal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file.h"
#include "platform/linescan.h"
#include "platform/outcome.h"
#include "rewrite/journal.h"
#include "rewrite/recover.h"

namespace rewrite {

// CRC32C continued over bytes [from, to) of the file.
platform::Outcome CrcRange(int fd, uint64_t from, uint64_t to, uint32_t& crc);

// The lines of a file from an offset up to a limit, each with the length
// of its line end (CR LF, CR or LF; 0 for a last line without one). Read
// by pread: the descriptor's offset stays. With `as_read`, control
// characters come as the pass reads them ("@").
class FileLines {
 public:
  // Bytes read at a time.
  static constexpr size_t kBlock = 1 << 16;

  FileLines(int fd, uint64_t from, uint64_t limit = UINT64_MAX, bool as_read = false);

  // False at the end, or on failure with `o` set.
  bool Next(std::string_view& text, size_t& eol, platform::Outcome& o);
  // The offset after the last line returned.
  uint64_t Pos() const { return pos_; }
  std::string_view LastEol() const { return eol_char_; }

 private:
  bool Fill(platform::Outcome& o);

  int fd_;
  bool as_read_;
  uint64_t pos_, next_, limit_;
  std::string buf_;
  size_t at_ = 0, have_ = 0;
  platform::LineEnds ends_;  // over the block's bytes
  std::string line_;
  std::string_view eol_char_ = "\n";
};

// Expected lines read from a file (the recomputed pass, or the work file),
// as the pass reads them: a clone holds the log's bytes as they were.
class FileSource : public LineSource {
 public:
  FileSource(int fd, uint64_t from, uint64_t limit) : lines_(fd, from, limit, true) {}
  bool Next(std::string_view& line) override {
    size_t eol = 0;
    if (lines_.Next(line, eol, failed_)) return true;
    return false;
  }
  const platform::Outcome& Failed() const { return failed_; }

 private:
  FileLines lines_;
  platform::Outcome failed_;
};

// No expected lines: every line of the log is a writer's.
class NoLines : public LineSource {
 public:
  bool Next(std::string_view&) override { return false; }
};

// The recomputed pass's lines, in a file without a name where the file
// system allows it, and the line end it gave them.
struct Recomputed {
  platform::File Out;
  uint64_t Size = 0;
  std::string Eol = "\n";
};

// The pass of the interrupted run over the work file's first Copied bytes,
// with its options and its date, into a scratch file.
platform::Outcome Recompute(const JournalRecord& r, platform::File& work, Recomputed& out);

// The same pass, its removed lines appended to `archive` (in append mode)
// and flushed to disk; the kept ones go nowhere.
platform::Outcome ArchiveAgain(const JournalRecord& r, platform::File& work,
                               platform::File& archive);

// Writes bytes [from, to) of `src` at the end of `dst` (append mode), in
// writes that end at line ends where the block holds one.
platform::Outcome AppendRange(int src, uint64_t from, uint64_t to, platform::File& dst);

// The first line end of the work file, for lines that have none.
std::string EolOfWork(int fd, uint64_t limit);

}  // namespace rewrite
