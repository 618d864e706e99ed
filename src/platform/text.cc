#include "platform/text.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/linescan.h"

namespace platform {

// TextReader

Outcome TextReader::Open(const std::string& path) {
  Close();
  if (buf_.Empty()) buf_ = AlignedBuffer(kBufferSize);
  if (buf_.Empty()) return Fail(ENOMEM, Op::Read);
  Outcome o = file_.Open(path, O_RDONLY | O_NONBLOCK);
  if (!o.Ok()) return o;
  if (!file_.IsRegular()) {
    file_.Close();
    return Outcome{kAccessDenied, 0};  // not a regular file
  }
  return Attach(file_);
}

Outcome TextReader::Attach(File& f) {
  if (&f != &file_) Close();
  if (buf_.Empty()) buf_ = AlignedBuffer(kBufferSize);
  if (buf_.Empty()) {
    if (&f == &file_) file_.Close();
    return Fail(ENOMEM, Op::Read);
  }
  in_ = &f;
  pos_ = end_ = buf_.Data();
  ends_.Reset(end_);
  eof_ = skip_lf_ = first_split_ = in_line_ = cr_inside_ = replace_ = false;
  first_eol_ = Eol::None;
  read_ = 0;
  expect_ = UINT64_MAX;
  until_ = false;
  at_start_ = true;
  open_ = true;
  return {};
}

void TextReader::OpenMemory(std::string_view data) {
  Close();
  memory_ = data;
  pos_ = data.data();
  end_ = data.data() + data.size();
  ends_.Reset(end_);
  eof_ = true;
  skip_lf_ = first_split_ = in_line_ = cr_inside_ = false;
  first_eol_ = Eol::None;
  read_ = 0;
  expect_ = UINT64_MAX;
  open_ = true;
}

// Reads into the room after end_.
bool TextReader::Fill(Outcome& out) {
  if (eof_) return false;
  if (at_start_) {
    at_start_ = false;
    if (!(out = in_->Seek(0)).Ok()) return false;
  }
  char* room = const_cast<char*>(end_);
  size_t space = kBufferSize - static_cast<size_t>(room - buf_.Data());
  if (until_) {
    space = static_cast<size_t>(std::min<uint64_t>(space, expect_ - read_));
    if (space == 0) {
      eof_ = true;
      return false;
    }
  }
  size_t got = 0;
  out = in_->Read(room, space, got);
  if (!out.Ok()) return false;
  if (replace_) ReplaceControlBytes(room, got);
  read_ += got;
  if (read_ > expect_ || (got == 0 && expect_ != UINT64_MAX && read_ != expect_)) {
    out = Outcome{kReadError, 0};
    return false;
  }
  end_ = room + got;
  ends_.Reset(end_);
  if (got == 0) eof_ = true;
  return got > 0;
}

bool TextReader::ReadPieceSlow(std::string_view& piece, bool& more, Outcome& out) {
  out = {};
  more = false;
  for (;;) {
    if (pos_ == end_) {
      if (!eof_) pos_ = end_ = buf_.Data();
      if (!Fill(out)) {
        if (!out.Ok() || !in_line_) return false;
        in_line_ = false;
        piece = {};  // the long last line ends with the input
        return true;
      }
    }
    if (skip_lf_) {
      skip_lf_ = false;
      if (*pos_ == '\n') {
        ++pos_;
        if (first_split_) first_eol_ = Eol::CrLf;
        first_split_ = false;
        continue;
      }
      first_split_ = false;
    }
    const char* p = ends_.Next(pos_);
    // A lone CR is inside its line in a log of LF or CR LF ends; one at the
    // buffer's end waits for the byte after it, and one that ends the input
    // is the last line's.
    while (cr_inside_ && p != end_ && *p == '\r' && (p + 1 == end_ || p[1] != '\n'))
      p = p + 1 == end_ ? end_ : ends_.Next(p + 1);
    if (p == end_) {
      // No line end in the buffer: make room for the rest of the line and
      // read on, or give out a full buffer's worth of it.
      const bool full = pos_ == buf_.Data() && end_ == buf_.Data() + kBufferSize;
      if (!eof_ && !full) {
        size_t have = static_cast<size_t>(end_ - pos_);
        std::memmove(buf_.Data(), pos_, have);
        pos_ = buf_.Data();
        end_ = pos_ + have;
        ends_.Reset(end_);
        if (Fill(out) || !out.Ok()) {
          if (!out.Ok()) return false;
          continue;
        }
        if (pos_ == end_) continue;  // nothing left of the line
      }
      // A CR that ends the buffer stays for the next piece, which tells
      // whether an LF follows it.
      const char* upto = cr_inside_ && !eof_ && end_[-1] == '\r' ? end_ - 1 : end_;
      piece = std::string_view(pos_, static_cast<size_t>(upto - pos_));
      pos_ = upto;
      in_line_ = more = !eof_;
      return true;
    }
    piece = std::string_view(pos_, static_cast<size_t>(p - pos_));
    Eol eol;
    if (*p == '\n') {
      eol = Eol::Lf;
      pos_ = p + 1;
    } else if (p + 1 < end_) {
      eol = p[1] == '\n' ? Eol::CrLf : Eol::Cr;
      pos_ = p + (eol == Eol::CrLf ? 2 : 1);
    } else {
      eol = Eol::Cr;  // the LF, if any, comes with the next block
      pos_ = p + 1;
      skip_lf_ = true;
      first_split_ = first_eol_ == Eol::None;
    }
    if (first_eol_ == Eol::None) first_eol_ = eol;
    in_line_ = false;
    return true;
  }
}

Outcome TextReader::Skip(uint64_t offset, Eol first) {
  if (!in_) {
    if (offset > memory_.size()) return Outcome{kReadError, 0};
    pos_ = memory_.data() + offset;
    ends_.Reset(end_);
    skip_lf_ = first_split_ = in_line_ = false;
    EndLinesAs(first);
    return {};
  }
  Outcome o = in_->Seek(offset);
  if (!o.Ok()) return o;
  pos_ = end_ = buf_.Data();
  ends_.Reset(end_);
  eof_ = skip_lf_ = first_split_ = in_line_ = at_start_ = false;
  EndLinesAs(first);
  // The bytes skipped count as read: the input must still end where the
  // copy ended it.
  read_ = offset;
  return o;
}

bool TextReader::ReadLine(std::string_view& line, Outcome& out) {
  bool more = false;
  std::string_view piece;
  if (!ReadPiece(piece, more, out)) return false;
  if (!more) {
    line = piece;
    return true;
  }
  long_.assign(piece);
  while (more) {
    if (!ReadPiece(piece, more, out)) {
      if (!out.Ok()) return false;
      break;
    }
    long_.append(piece);
  }
  line = long_;
  return true;
}

void TextReader::Close() {
  file_.Close();
  in_ = nullptr;
  open_ = false;
}

}  // namespace platform
