#include "platform/text.h"

#include <fcntl.h>

#include <cerrno>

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
    return Outcome{5, 0};  // not a regular file
  }
  pos_ = end_ = buf_.Data();
  eof_ = skip_lf_ = first_split_ = false;
  first_eol_ = Eol::None;
  open_ = true;
  return {};
}

void TextReader::OpenMemory(std::string_view data) {
  Close();
  pos_ = data.data();
  end_ = data.data() + data.size();
  eof_ = true;
  skip_lf_ = first_split_ = false;
  first_eol_ = Eol::None;
  open_ = true;
}

bool TextReader::Fill(Outcome& out) {
  if (eof_) return false;
  size_t got = 0;
  out = file_.Read(buf_.Data(), kBufferSize, got);
  if (!out.Ok()) return false;
  pos_ = buf_.Data();
  end_ = pos_ + got;
  if (got == 0) eof_ = true;
  return got > 0;
}

bool TextReader::ReadLine(std::string_view& line, Outcome& out) {
  out = {};
  bool spans = false;
  for (;;) {
    if (pos_ == end_ && !Fill(out)) {
      if (!out.Ok()) return false;
      if (!spans) return false;
      line = long_;  // last line, without a line end
      return true;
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
    const char* p = FindLineEnd(pos_, end_);
    if (p == end_) {
      if (!spans) long_.clear();
      long_.append(pos_, end_);
      spans = true;
      pos_ = end_;
      continue;
    }
    std::string_view seg(pos_, static_cast<size_t>(p - pos_));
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
    if (spans) {
      long_.append(seg);
      line = long_;
    } else {
      line = seg;
    }
    return true;
  }
}

Outcome TextReader::Skip(uint64_t offset, Eol first) {
  Outcome o = file_.Seek(offset);
  if (!o.Ok()) return o;
  pos_ = end_ = buf_.Data();
  eof_ = skip_lf_ = first_split_ = false;
  first_eol_ = first;
  return o;
}

void TextReader::Close() {
  file_.Close();
  open_ = false;
}

// TextWriter

Outcome TextWriter::Open(const std::string& path, bool empty) {
  Discard();
  // No O_TRUNC before the type check: opening a FIFO or device must not
  // block or clear it.
  Outcome o = file_.Open(path, O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK);
  if (!o.Ok()) return o;
  if (!file_.IsRegular()) {
    file_.Close();
    return Outcome{5, 0};  // not a regular file
  }
  if (empty && !(o = file_.Truncate()).Ok()) {
    file_.Close();
    return o;
  }
  buf_.clear();
  buf_.reserve(kBufferSize);
  written_.clear();
  // Room for the usual few ranges, taken before the log is emptied.
  written_.reserve(16);
  ranges_known_ = true;
  open_ = true;
  return {};
}

void TextWriter::OpenMemory(std::string* sink) {
  Discard();
  sink_ = sink;
  buf_.clear();
  open_ = true;
}

Outcome TextWriter::Empty() {
  buf_.clear();
  written_.clear();
  return file_.Truncate();
}

Outcome TextWriter::WriteLine(std::string_view line, std::string_view eol) {
  buf_.append(line);
  buf_.append(eol);
  if (buf_.size() >= kBufferSize) return Flush();
  return {};
}

// Where a write landed. A write that lands apart from the one before it
// while that one ended inside a line has let another program's bytes in
// between: `apart` tells.
void TextWriter::Record(uint64_t end, size_t wrote, bool& apart) {
  apart = false;
  if (end < wrote) {
    ranges_known_ = false;
    return;
  }
  if (!written_.empty() && written_.back().second == end - wrote) {
    written_.back().second = end;
    return;
  }
  apart = true;
  try {
    written_.emplace_back(end - wrote, end);
  } catch (...) {
    ranges_known_ = false;  // the write happened; only its place is lost
  }
}

Outcome TextWriter::Flush() {
  if (buf_.empty()) return {};
  Outcome o;
  if (sink_) {
    sink_->append(buf_);
    buf_.clear();
    return o;
  }
  // In append mode each write lands at the end of the file as it is then;
  // the offset after it tells where, whatever others appended meanwhile.
  const char* p = buf_.data();
  size_t n = buf_.size();
  bool split = false;
  while (n > 0) {
    size_t wrote = 0;
    o = file_.Write(p, n, wrote);
    if (!o.Ok()) break;
    // The bytes before p end a line unless they end with a CR whose LF is
    // still to come, or with no line end at all.
    bool mid_line = p != buf_.data() &&
                    !(p[-1] == '\n' || (p[-1] == '\r' && *p != '\n'));
    uint64_t end = 0;
    bool apart = false;
    if (file_.Offset(end).Ok()) Record(end, wrote, apart);
    else ranges_known_ = false;
    if (apart && mid_line) split = true;
    p += wrote;
    n -= wrote;
  }
  buf_.clear();
  if (o.Ok() && split) o = Outcome{kWriteFault, 0};
  return o;
}

Outcome TextWriter::Close() {
  if (!open_) return {};
  Outcome o = Flush();
  if (o.Ok() && !sink_) o = file_.Sync();
  Outcome c = file_.Close();
  if (o.Ok()) o = c;
  open_ = false;
  sink_ = nullptr;
  return o;
}

void TextWriter::Discard() {
  buf_.clear();
  file_.Close();
  sink_ = nullptr;
  open_ = false;
}

}  // namespace platform
