#include "rewrite/recovery.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "pass/pass.h"
#include "platform/crc32c.h"
#include "platform/gzip.h"
#include "platform/system.h"
#include "platform/text.h"
#include "rewrite/workdir.h"
#include "rewrite/workfile.h"

using platform::File;
using platform::Outcome;

namespace rewrite {

namespace {

constexpr size_t kBlock = FileLines::kBlock;

// Hands bytes [from, to) of the file to `use` a block at a time, in a
// buffer `use` may change; a file that ends before `to` is a read error.
template <class Use>
Outcome ForEachBlock(int fd, uint64_t from, uint64_t to, Use use) {
  std::string buf(kBlock, '\0');
  while (from < to) {
    size_t got = 0;
    Outcome o = platform::Pread(
        fd, buf.data(), static_cast<size_t>(std::min<uint64_t>(kBlock, to - from)), from, got);
    if (!o.Ok()) return o;
    if (got == 0) return Outcome{platform::kReadError, 0};
    use(buf.data(), got);
    from += got;
  }
  return {};
}

// A file of its own, without a name where the file system allows it, for
// the cleaned lines the interrupted run would have written.
Outcome ScratchFile(const std::string& dir, File& f) {
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_APPEND | O_CLOEXEC, 0600);
  if (fd >= 0) {
    f.Adopt(fd);
    return {};
  }
  std::string name;
  Outcome o = platform::CreateUniqueFile(dir, name, f);
  if (!name.empty()) ::unlink(name.c_str());
  if (o.Ok()) o = f.SetFlags(O_APPEND, 0);
  return o;
}

}  // namespace

FileLines::FileLines(int fd, uint64_t from, uint64_t limit, bool as_read)
    : fd_(fd), as_read_(as_read), pos_(from), next_(from), limit_(limit), buf_(kBlock, '\0') {}

bool FileLines::Fill(Outcome& o) {
  at_ = have_ = 0;
  o = {};
  if (next_ >= limit_) return false;
  size_t got = 0;
  o = platform::Pread(fd_, buf_.data(),
                      static_cast<size_t>(std::min<uint64_t>(kBlock, limit_ - next_)), next_, got);
  if (!o.Ok()) return false;
  if (as_read_) ReplaceControls(buf_.data(), got);
  have_ = got;
  ends_.Reset(buf_.data() + have_);
  return got > 0;
}

bool FileLines::Next(std::string_view& text, size_t& eol, Outcome& o) {
  line_.clear();
  for (;;) {
    if (at_ == have_ && !Fill(o)) {  // end of the input
      if (!o.Ok() || line_.empty()) return false;
      eol = 0;
      text = line_;
      pos_ = next_;
      return true;
    }
    const char* b = buf_.data() + at_;
    const char* cut = ends_.Next(b);
    const size_t n = static_cast<size_t>(cut - b);
    line_.append(b, n);
    next_ += n;
    at_ += n;
    if (at_ == have_) continue;  // the line goes on in the next block
    eol = 1;
    const bool cr = *cut == '\r';
    ++at_;
    ++next_;
    // A CR at the block's end may have its LF in the next one.
    if (cr && at_ == have_ && !Fill(o) && !o.Ok()) return false;
    if (cr && at_ < have_ && buf_[at_] == '\n') {
      ++at_;
      ++next_;
      eol = 2;
    }
    text = line_;
    pos_ = next_;
    eol_char_ = eol == 2 ? "\r\n" : cr ? "\r" : "\n";
    return true;
  }
}

// CRC32C continued over bytes [from, to) of the file.
Outcome CrcRange(int fd, uint64_t from, uint64_t to, uint32_t& crc) {
  return ForEachBlock(fd, from, to,
                      [&](const char* p, size_t n) { crc = platform::Crc32c(crc, p, n); });
}

namespace {

// The interrupted run's pass over the work file's first Copied bytes, with
// its options and its date: the kept lines into `kept`, the removed ones
// into `archive` (null: nowhere); `eol` receives the line end it gave them.
Outcome PassAgain(const JournalRecord& r, File& work, platform::TextWriter& kept,
                  platform::TextWriter* archive, std::string& eol) {
  rules::LogShape shape;
  Outcome o = ForEachBlock(work.Fd(), 0, r.Copied, [&](char* p, size_t n) {
    ReplaceControls(p, n);
    shape.Feed(p, n);
  });
  if (!o.Ok()) return o;
  const rules::Shape learned = shape.Learned();
  platform::TextReader in;
  if (!(o = in.Attach(work)).Ok()) return o;
  in.ReplaceControls();
  in.EndLinesAs(shape.FirstLineEnd());
  in.Expect(r.Copied);
  std::string muted;
  platform::Console con(&muted);
  pass::PassResult p = pass::Pass(FiltersOf(r).For(learned),
                                  rules::LineDater(learned, {r.Year, r.Month, r.Day}), in, kept,
                                  con, platform::BreakRequested, false, archive);
  eol = std::string(pass::OutputEol(in));
  in.Close();
  if (p.End == pass::PassEnd::Done) return {};
  if (p.End == pass::PassEnd::Stopped) return Outcome{platform::kStopped, 0};
  return p.Failure;
}

}  // namespace

// The pass of the interrupted run over the work file's first Copied bytes,
// with its options and its date, into a scratch file.
Outcome Recompute(const JournalRecord& r, File& work, Recomputed& out) {
  platform::TextWriter scratch;
  Outcome o = ScratchFile(LogDirOf(r.WorkName), out.Out);
  if (o.Ok()) o = scratch.Attach(out.Out);
  if (o.Ok()) o = PassAgain(r, work, scratch, nullptr, out.Eol);
  if (!o.Ok()) {
    scratch.Discard();
    return o;
  }
  o = scratch.Flush();
  if (o.Ok()) o = out.Out.Size(out.Size);
  return o;
}

Outcome ArchiveAgain(const JournalRecord& r, File& work, File& archive) {
  platform::TextWriter kept, removed;
  kept.OpenMemory(nullptr);
  Outcome o = platform::GzipName(r.ArchiveName) ? removed.AttachGzip(archive)
                                                : removed.Attach(archive);
  std::string eol;
  if (o.Ok()) o = PassAgain(r, work, kept, &removed, eol);
  if (!o.Ok()) {
    removed.Discard();
    return o;
  }
  return removed.Close();
}

// Writes bytes [from, to) of `src` at the end of `dst` (append mode), in
// writes that end at line ends where the block holds one.
Outcome AppendRange(int src, uint64_t from, uint64_t to, File& dst) {
  std::string buf(kBlock, '\0');
  size_t have = 0;
  while (from < to || have > 0) {
    size_t got = 0;
    if (from < to) {
      Outcome o = platform::Pread(
          src, buf.data() + have,
          static_cast<size_t>(std::min<uint64_t>(kBlock - have, to - from)), from, got);
      if (!o.Ok()) return o;
      if (got == 0) return Outcome{platform::kReadError, 0};
      from += got;
    }
    size_t total = have + got;
    size_t cut = total;
    if (from < to) {
      const void* nl = memrchr(buf.data(), '\n', total);
      if (nl) cut = static_cast<size_t>(static_cast<const char*>(nl) - buf.data()) + 1;
      else if (total < kBlock) cut = 0;
    }
    if (cut > 0) {
      Outcome o = dst.WriteAll(buf.data(), cut);
      if (!o.Ok()) return o;
    }
    have = total - cut;
    std::memmove(buf.data(), buf.data() + cut, have);
    if (from >= to && have > 0) {
      Outcome o = dst.WriteAll(buf.data(), have);
      if (!o.Ok()) return o;
      have = 0;
    }
  }
  return {};
}

// The first line end of the work file, for lines that have none.
std::string EolOfWork(int fd, uint64_t limit) {
  FileLines lines(fd, 0, limit);
  std::string_view t;
  size_t n = 0;
  Outcome o;
  while (lines.Next(t, n, o))
    if (n > 0) return std::string(lines.LastEol());
  return "\n";
}

}  // namespace rewrite
