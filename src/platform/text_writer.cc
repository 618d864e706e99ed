#include "platform/text.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/crc32c.h"

// The pass's line writer.
namespace platform {

Outcome TextWriter::Open(const std::string& path, bool empty) {
  Discard();
  // No O_TRUNC before the type check: opening a FIFO or device must not
  // block or clear it.
  Outcome o = file_.Open(path, O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK);
  if (!o.Ok()) return o;
  if (!file_.IsRegular()) {
    file_.Close();
    return Outcome{kAccessDenied, 0};  // not a regular file
  }
  if (empty && !(o = file_.Truncate()).Ok()) {
    file_.Close();
    return o;
  }
  out_ = &file_;
  return Prepare();
}

Outcome TextWriter::Attach(File& f) {
  Discard();
  out_ = &f;
  return Prepare();
}

Outcome TextWriter::AttachOver(File& f, const TextReader& in) {
  Outcome o = Attach(f);
  over_ = &in;
  return o;
}

Outcome TextWriter::AttachGzip(File& f) {
  Outcome o = Attach(f);
  if (!o.Ok()) return o;
  // Its state is taken now, before the log is emptied; the member's first
  // bytes are written with its first line, so a run that archives nothing
  // adds nothing.
  gz_.reset(new (std::nothrow) GzipMember);
  o = gz_ ? gz_->Begin() : Fail(ENOMEM, Op::Write);
  if (!o.Ok()) Discard();
  return o;
}

Outcome TextWriter::Prepare() {
  len_ = 0;
  // A part of a long line may come on top of a nearly full buffer.
  if (buf_.Empty()) buf_ = AlignedBuffer(kRoom);
  if (buf_.Empty()) {
    Discard();
    return Fail(ENOMEM, Op::Write);
  }
  written_.clear();
  // Room for the usual few ranges, taken before the log is emptied.
  written_.reserve(16);
  ranges_known_ = true;
  bytes_ = 0;
  last_ = '\n';
  over_ = nullptr;
  crc_ = 0;
  open_ = true;
  return {};
}

void TextWriter::OpenMemory(std::string* sink) {
  Discard();
  if (buf_.Empty()) buf_ = AlignedBuffer(kRoom);
  sink_ = sink;
  open_ = !buf_.Empty();
}

Outcome TextWriter::Empty() {
  len_ = 0;
  written_.clear();
  bytes_ = 0;
  if (!out_) return Outcome{kInvalidHandle, 0};
  return out_->Truncate();
}

// More than the buffer's room: never from the pass, whose pieces are at
// most a read buffer long, but the bytes still go out in order.
Outcome TextWriter::WriteSlow(std::string_view line, std::string_view eol) {
  if (!open_ || buf_.Empty()) return Outcome{kInvalidHandle, 0};
  for (std::string_view part : {line, eol}) {
    while (!part.empty()) {
      if (len_ == kRoom) {
        Outcome o = Flush();
        if (!o.Ok()) return o;
      }
      size_t n = std::min(part.size(), kRoom - len_);
      std::memcpy(buf_.Data() + len_, part.data(), n);
      len_ += n;
      part.remove_prefix(n);
    }
  }
  return len_ >= kBufferSize ? Flush() : Outcome{};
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
  if (len_ == 0) return {};
  Outcome o;
  if (!out_) {
    if (sink_) sink_->append(buf_.Data(), len_);
    bytes_ += len_;
    len_ = 0;
    return o;
  }
  if (gz_) {
    o = gz_->Write(buf_.Data(), len_, *out_);
    bytes_ += len_;
    len_ = 0;
    return o;
  }
  if (over_) {
    // Over bytes already read, never over those still to be read; a file
    // shorter than what was read of it was cut by another program (a
    // rotation), and what it holds now is not to be written over.
    uint64_t size = 0;
    if (bytes_ + len_ > over_->BytesRead()) o = Outcome{kWriteFault, 0};
    if (o.Ok()) o = out_->Size(size);
    if (o.Ok() && size < over_->BytesRead()) o = Outcome{kReadError, 0};
    if (o.Ok()) o = out_->WriteAllAt(buf_.Data(), len_, bytes_);
    if (o.Ok()) {
      crc_ = Crc32c(crc_, buf_.Data(), len_);
      out_->Wrote(len_);
      bool apart = false;
      Record(bytes_ + len_, len_, apart);
      bytes_ += len_;
    }
    len_ = 0;
    return o;
  }
  // In append mode each write lands at the end of the file as it is then;
  // the offset after it tells where, whatever others appended meanwhile.
  const char* p = buf_.Data();
  size_t n = len_;
  bool split = false;
  while (n > 0) {
    size_t wrote = 0;
    o = out_->Write(p, n, wrote);
    if (!o.Ok()) break;
    out_->Wrote(wrote);
    // The bytes before p end a line unless they end with a CR whose LF is
    // still to come, or with no line end at all; before the buffer, the
    // last byte of the flush before tells (a long line's parts).
    char before = p != buf_.Data() ? p[-1] : last_;
    bool mid_line = !(before == '\n' || (before == '\r' && *p != '\n'));
    uint64_t end = 0;
    bool apart = false;
    if (out_->Offset(end).Ok()) Record(end, wrote, apart);
    else ranges_known_ = false;
    if (apart && mid_line) split = true;
    bytes_ += wrote;
    p += wrote;
    n -= wrote;
    last_ = p[-1];
  }
  len_ = 0;
  if (o.Ok() && split) o = Outcome{kWriteFault, 0};
  return o;
}

Outcome TextWriter::Close() {
  if (!open_) return {};
  Outcome o = Flush();
  if (o.Ok() && gz_) o = gz_->End(*out_);
  gz_.reset();
  if (o.Ok() && out_) o = out_->Sync();
  Outcome c = file_.Close();
  if (o.Ok()) o = c;
  open_ = false;
  sink_ = nullptr;
  out_ = nullptr;
  return o;
}

void TextWriter::Discard() {
  len_ = 0;
  gz_.reset();
  file_.Close();
  sink_ = nullptr;
  out_ = nullptr;
  open_ = false;
}

}  // namespace platform
