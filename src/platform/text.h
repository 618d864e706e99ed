// The pass's line reader and line writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/alignedbuffer.h"
#include "platform/file.h"
#include "platform/outcome.h"
#include "platform/sizes.h"

namespace platform {

enum class Eol { None, Lf, CrLf, Cr };

// Line reader over a file or a block of memory. A line ends at CR LF, at a
// lone CR or at a lone LF; lines of any length are returned whole.
class TextReader {
 public:
  static constexpr size_t kBufferSize = kReadBufferSize;

  Outcome Open(const std::string& path);
  void OpenMemory(std::string_view data);
  bool IsOpen() const { return open_; }
  // Next line without its end, valid until the next call. False at the end
  // of the input, or on failure with out.Code set.
  bool ReadLine(std::string_view& line, Outcome& out);
  Eol FirstEol() const { return first_eol_; }
  // Goes on reading at `offset` of the file, at the start of a line, as if
  // the lines before had been read and the input's first line end had been
  // `first`.
  Outcome Skip(uint64_t offset, Eol first);
  void Close();

 private:
  bool Fill(Outcome& out);

  File file_;
  AlignedBuffer buf_;  // page-aligned: read(2) into it costs less
  const char* pos_ = nullptr;
  const char* end_ = nullptr;
  bool eof_ = false;
  bool skip_lf_ = false;  // the last line ended with a CR at the buffer's end
  bool first_split_ = false;  // and that CR is the input's first line end
  bool open_ = false;
  Eol first_eol_ = Eol::None;
  std::string long_;  // a line that spans buffer refills
};

// Line writer, buffered so that every write ends at a line end: a line
// appended by another program lands between two of ours, never inside one.
class TextWriter {
 public:
  static constexpr size_t kBufferSize = kWriteBufferSize;

  // Creates or empties `path` for writing at its end (append mode). Refuses
  // anything but a regular file. With `empty` false the content stays until
  // Empty().
  Outcome Open(const std::string& path, bool empty = true);
  Outcome Empty();
  void OpenMemory(std::string* sink);
  bool IsOpen() const { return open_; }
  Outcome WriteLine(std::string_view line, std::string_view eol);
  // A short write that cut a line, whose rest then landed apart from its
  // first part (another program appended in between), is a write fault.
  Outcome Flush();
  // Flushes, syncs to disk and closes.
  Outcome Close();
  // Closes without writing what is buffered.
  void Discard();

  // The byte ranges [first, second) of the file that this writer wrote,
  // merged; what lies outside them another program appended. Null when they
  // could not be told.
  using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;
  const Ranges* Written() const { return ranges_known_ ? &written_ : nullptr; }

 private:
  void Record(uint64_t end, size_t wrote, bool& apart);

  File file_;
  std::string buf_;
  std::string* sink_ = nullptr;
  bool open_ = false;
  Ranges written_;
  bool ranges_known_ = true;
};

}  // namespace platform
