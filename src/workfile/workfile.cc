#include "workfile/workfile.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>

#include "driver/driver.h"
#include "platform/system.h"

using platform::File;
using platform::Outcome;

Outcome OpenForRead(platform::TextReader& f, const std::string& name) {
  return f.Open(name);
}

Outcome OpenForWrite(platform::TextWriter& f, const std::string& name) {
  return f.Open(name);
}

Outcome MakeUniqueName(std::string& name) {
  name = platform::GetEnv("TEMP");
  if (name.empty() && !platform::CurrentDir(name)) return platform::Fail(errno, platform::Op::Other);
  if (name.back() != '/') name += '/';
  std::string made;
  Outcome o = platform::CreateUniqueFile(name, made);
  if (!made.empty()) name = made;
  return o;
}

void ReplaceControls(char* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(p[i]);
    bool control = c < 32 && c != '\r' && c != '\n';
    p[i] = control ? '@' : static_cast<char>(c);
  }
}

namespace {

// The length of the part of buf[0, n) that ends at a line end, so that a
// line another program appends meanwhile lands between two of ours.
size_t LineAligned(const char* buf, size_t n) {
  const void* end = memrchr(buf, '\n', n);
  if (!end) end = memrchr(buf, '\r', n);
  return end ? static_cast<size_t>(static_cast<const char*>(end) - buf) + 1 : 0;
}

// Moves blocks from src to dst until src ends; sets ErrName on failure.
Outcome CopyBlocks(RunState& s, File& src, const std::string& src_name, File& dst,
                   const std::string& dst_name, uint64_t& copied) {
  std::unique_ptr<char[]> buf(new char[kCopyBlock]);
  size_t have = 0;  // the unfinished last line of the previous block
  for (;;) {
    CheckBreak(s);
    size_t got = 0;
    Outcome o = src.Read(buf.get() + have, kCopyBlock - have, got);
    if (!o.Ok() || got == 0) {
      if (o.Ok() && have > 0) s.Shape.Feed(buf.get(), have);
      if (o.Ok() && have > 0 && !(o = dst.WriteAll(buf.get(), have)).Ok()) {
        s.ErrName = dst_name;
        return o;
      }
      s.ErrName = src_name;
      return o;
    }
    ReplaceControls(buf.get() + have, got);
    copied += got;
    size_t total = have + got;
    size_t cut = LineAligned(buf.get(), total);
    if (cut == 0 && total == kCopyBlock) cut = total;  // a line longer than a block
    s.Shape.Feed(buf.get(), cut);
    if (cut > 0 && !(o = dst.WriteAll(buf.get(), cut)).Ok()) {
      s.ErrName = dst_name;
      return o;
    }
    have = total - cut;
    std::memmove(buf.get(), buf.get() + cut, have);
  }
}

}  // namespace

Outcome CopyFile(RunState& s, const std::string& src, const std::string& dst,
                 uint64_t* copied) {
  File in, out;
  uint64_t n = 0;
  // Read and write access, as the DOS original asked: a read-only log fails
  // here, before anything is changed.
  Outcome o = in.Open(src, O_RDWR);
  if (!o.Ok()) {
    s.ErrName = src;
  } else if (!(o = out.Open(dst, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND)).Ok()) {
    s.ErrName = dst;
  } else {
    o = CopyBlocks(s, in, src, out, dst, n);
    if (o.Ok()) {
      o = out.Sync();
      if (!o.Ok()) s.ErrName = dst;
    }
  }
  if (copied) *copied = n;
  return o;
}

namespace {

// A writer that never pauses would keep the size from holding still; after
// this many rounds the log is emptied anyway.
constexpr int kAppendRounds = 16;
constexpr int kMidLineLooks = 3;

// Opens src to read and dst to append to; sets ErrName on failure.
Outcome OpenToAppend(RunState& s, File& in, const std::string& src, File& out,
                     const std::string& dst) {
  Outcome o = in.Open(src, O_RDONLY);
  if (!o.Ok()) {
    s.ErrName = src;
  } else if (!(o = out.Open(dst, O_WRONLY | O_APPEND)).Ok()) {
    s.ErrName = dst;
  }
  return o;
}

// Whether src's bytes before `end` finish with a line end (or are none).
Outcome EndsAtLineEnd(File& src, uint64_t end, bool& whole) {
  whole = true;
  if (end == 0) return {};
  Outcome o = src.Seek(end - 1);
  char c = 0;
  size_t got = 0;
  if (o.Ok()) o = src.Read(&c, 1, got);
  if (o.Ok()) whole = got == 0 || c == '\n' || c == '\r';
  return o;
}

}  // namespace

Outcome CopyAppended(RunState& s, const std::string& src, const std::string& dst,
                     uint64_t& from) {
  File in, out;
  Outcome o = OpenToAppend(s, in, src, out, dst);
  if (!o.Ok()) return o;
  // Each round is on disk before the size is looked at again, so that the
  // last look comes as close as it can to the emptying of src.
  int looks = 0;
  for (int round = 0;; ++round) {
    // A line being written may show its first part alone for a moment (a
    // write across a page, or in two steps): then look again a few times.
    // The size is looked at last, as close to the emptying as can be.
    bool whole = true;
    uint64_t size = 0;
    if (!(o = EndsAtLineEnd(in, from, whole)).Ok() || !(o = in.Size(size)).Ok()) {
      s.ErrName = src;
      return o;
    }
    if (size <= from) {
      if (whole || ++looks > kMidLineLooks) return {};
      std::this_thread::yield();
      continue;
    }
    if (!(o = in.Seek(from)).Ok()) {
      s.ErrName = src;
      return o;
    }
    uint64_t n = 0;
    o = CopyBlocks(s, in, src, out, dst, n);
    from += n;
    if (!o.Ok()) return o;
    if (!(o = out.Sync()).Ok()) {
      s.ErrName = dst;
      return o;
    }
    if (round + 1 >= kAppendRounds) return {};
  }
}

namespace {

// Every byte of the log outside `ours`, onto the end of the work file.
Outcome AppendForeign(RunState& s, File& in, const std::string& log, File& out,
                      const std::string& work, const platform::TextWriter::Ranges& ours) {
  Outcome o;
  std::unique_ptr<char[]> buf(new char[kCopyBlock]);
  uint64_t pos = 0;
  bool any = false;
  for (size_t i = 0; i <= ours.size(); ++i) {
    uint64_t stop = i < ours.size() ? ours[i].first : UINT64_MAX;
    if (!(o = in.Seek(pos)).Ok()) {
      s.ErrName = log;
      return o;
    }
    while (pos < stop) {
      size_t got = 0;
      size_t want = static_cast<size_t>(std::min<uint64_t>(kCopyBlock, stop - pos));
      if (!(o = in.Read(buf.get(), want, got)).Ok()) {
        s.ErrName = log;
        return o;
      }
      if (got == 0) break;
      ReplaceControls(buf.get(), got);
      if (!(o = out.WriteAll(buf.get(), got)).Ok()) {
        s.ErrName = work;
        return o;
      }
      pos += got;
      any = true;
    }
    if (i < ours.size()) pos = ours[i].second;
  }
  if (any && !(o = out.Sync()).Ok()) s.ErrName = work;
  return o;
}

}  // namespace

Outcome CopyForeign(RunState& s, const std::string& log, const std::string& work,
                    const platform::TextWriter::Ranges& ours) {
  File in, out;
  Outcome o = OpenToAppend(s, in, log, out, work);
  if (!o.Ok()) return o;
  uint64_t size = 0;
  if (!(o = out.Size(size)).Ok()) {
    s.ErrName = work;
    return o;
  }
  o = AppendForeign(s, in, log, out, work, ours);
  // Half the appended lines would be worse than none: cut them off again.
  if (!o.Ok()) out.Truncate(size);
  return o;
}
