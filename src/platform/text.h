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
#include "platform/linescan.h"
#include "platform/file.h"
#include "platform/gzip.h"
#include "platform/outcome.h"
#include "platform/sizes.h"

namespace platform {

enum class Eol { None, Lf, CrLf, Cr };

// Line reader over a file or a block of memory. A line ends at CR LF, at a
// lone CR or at a lone LF; once told that the input's lines end in LF or
// CR LF, a lone CR is part of its line.
class TextReader {
 public:
  static constexpr size_t kBufferSize = kReadBufferSize;

  Outcome Open(const std::string& path);
  // Reads `f` from its start, through its own descriptor: `f` stays the
  // caller's and must outlive the reading.
  Outcome Attach(File& f);
  void OpenMemory(std::string_view data);
  bool IsOpen() const { return open_; }
  // The input must end after exactly `bytes`: a file that turns out shorter
  // or longer is a failed read (100).
  void Expect(uint64_t bytes) { expect_ = bytes, until_ = false; }
  // The input is the file's first `bytes`, whatever follows them: a file
  // that turns out shorter is a failed read.
  void Until(uint64_t bytes) { expect_ = bytes, until_ = true; }
  // The next piece of a line, valid until the next call: a whole line when
  // it fits the buffer, else the buffer's worth of it, `more` telling that
  // the line goes on in the next piece (the last piece of a line may then
  // be empty). False at the end of the input, or on failure with out.Code
  // set; `out` is left alone when a whole line is read.
  bool ReadPiece(std::string_view& piece, bool& more, Outcome& out) {
    // The usual line: whole in the buffer, ended by LF or CR LF.
    const char* p = ends_.Next(pos_);
    if (p != end_ && !skip_lf_ && first_eol_ != Eol::None) {
      const char* next = *p == '\n' ? p + 1 : p + 1 != end_ && p[1] == '\n' ? p + 2 : nullptr;
      if (next) {
        piece = std::string_view(pos_, static_cast<size_t>(p - pos_));
        pos_ = next;
        more = in_line_ = false;
        return true;
      }
    }
    return ReadPieceSlow(piece, more, out);
  }
  // Next line without its end, whole whatever its length.
  bool ReadLine(std::string_view& line, Outcome& out);
  Eol FirstEol() const { return first_eol_; }
  // How far into the input the reader has read, lines not yet taken too.
  uint64_t BytesRead() const { return read_; }
  // The input's line ends, as the copy learned them, before the first read:
  // LF or CR LF make a lone CR part of its line.
  void EndLinesAs(Eol convention) {
    first_eol_ = convention;
    cr_inside_ = convention == Eol::Lf || convention == Eol::CrLf;
  }
  // Control characters other than CR and LF are read as "@", as the copy
  // into the work file writes them: for reading the log itself, or a work
  // file the kernel made (a clone, its own copy), which holds its bytes.
  void ReplaceControls() { replace_ = true; }
  // Goes on reading at `offset` of the input, at the start of a line, as if
  // the lines before had been read and the input's first line end had been
  // `first`.
  Outcome Skip(uint64_t offset, Eol first);
  void Close();

 private:
  bool Fill(Outcome& out);
  bool ReadPieceSlow(std::string_view& piece, bool& more, Outcome& out);

  File file_;
  File* in_ = nullptr;
  uint64_t read_ = 0;
  uint64_t expect_ = UINT64_MAX;
  bool until_ = false;  // bytes past expect_ are not the input's
  bool in_line_ = false;  // the last piece ended inside its line
  bool at_start_ = false;  // an attached file is read from its start
  AlignedBuffer buf_;  // page-aligned: read(2) into it costs less
  const char* pos_ = nullptr;
  const char* end_ = nullptr;
  LineEnds ends_;  // of [pos_, end_), reset whenever end_ moves
  std::string_view memory_;  // the input of OpenMemory
  bool eof_ = false;
  bool skip_lf_ = false;  // the last line ended with a CR at the buffer's end
  bool first_split_ = false;  // and that CR is the input's first line end
  bool open_ = false;
  Eol first_eol_ = Eol::None;
  bool cr_inside_ = false;  // a lone CR is part of its line
  bool replace_ = false;  // see ReplaceControls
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
  // Writes through `f`, which the caller has put in append mode and keeps
  // open; Close flushes and syncs it but leaves it open.
  Outcome Attach(File& f);
  // Writes over `f` from its start (pwrite(2)), never past the bytes `in`
  // has read of it, which must outlive the writing; the caller has taken
  // `f` out of append mode. A file found shorter than that was cut by
  // another program: the flush writes nothing and fails as a read (100).
  // Close flushes and syncs it but leaves it open.
  Outcome AttachOver(File& f, const TextReader& in);
  // Over the bytes this writer wrote in place, CRC32C.
  uint32_t Crc() const { return crc_; }
  // The same, the bytes going into `f` as one gzip member, ended by Close.
  Outcome AttachGzip(File& f);
  Outcome Empty();
  // Writes into `sink`; null: the bytes are counted and dropped.
  void OpenMemory(std::string* sink);
  bool IsOpen() const { return open_; }
  Outcome WriteLine(std::string_view line, std::string_view eol) {
    // A line and its end fit on top of anything short of a full buffer;
    // a writer without its buffer (never opened) takes the slow way.
    if (line.size() + eol.size() > buf_.Size() - len_) return WriteSlow(line, eol);
    char* p = buf_.Data() + len_;
    __builtin_memcpy(p, line.data(), line.size());
    p += line.size();
    for (char c : eol) *p++ = c;
    len_ = static_cast<size_t>(p - buf_.Data());
    return len_ >= kBufferSize ? Flush() : Outcome{};
  }
  // A part of a line; a line longer than the buffer is written in parts.
  Outcome WritePart(std::string_view part) { return WriteLine(part, {}); }
  // Bytes this writer has written to the file.
  uint64_t BytesWritten() const { return bytes_; }
  // A short write that cut a line, whose rest then landed apart from its
  // first part (another program appended in between), is a write fault.
  Outcome Flush();
  // Flushes, syncs to disk and closes.
  Outcome Close();
  // Closes without writing what is buffered.
  void Discard();

  // The byte ranges of the file that this writer wrote, merged; what lies
  // outside them another program appended. Null when they could not be told.
  const Ranges* Written() const { return ranges_known_ ? &written_ : nullptr; }

 private:
  // The buffer holds up to a full one and a read buffer's line on top.
  static constexpr size_t kRoom = kBufferSize + kReadBufferSize + 2;
  void Record(uint64_t end, size_t wrote, bool& apart);
  Outcome WriteSlow(std::string_view line, std::string_view eol);
  Outcome Prepare();

  File file_;
  File* out_ = nullptr;
  AlignedBuffer buf_;
  size_t len_ = 0;  // bytes in buf_
  std::string* sink_ = nullptr;
  std::unique_ptr<GzipMember> gz_;  // AttachGzip's member, while open
  bool open_ = false;
  uint64_t bytes_ = 0;
  char last_ = '\n';  // the last byte written, '\n' before any
  Ranges written_;
  bool ranges_known_ = true;
  const TextReader* over_ = nullptr;  // AttachOver's: writes at bytes_, behind its reading
  uint32_t crc_ = 0;
};

}  // namespace platform
