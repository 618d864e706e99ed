#include "rewrite/workfile.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/crc32c.h"
#include "platform/file.h"
#include "platform/holes.h"
#include "platform/linescan.h"
#include "platform/places.h"
#include "platform/system.h"
#include "rewrite/workdir.h"

namespace rewrite {
using platform::File;
using platform::On;
using platform::Outcome;
using platform::Side;

CopyBuffer NewCopyBuffer() { return CopyBuffer(kCopyBlock); }

Outcome MakeUniqueName(const std::string& journal_dir, std::string& name, File& f,
                       bool& unnamed) {
  std::string temp = platform::GetEnv("TEMP"), tmpdir = platform::GetEnv("TMPDIR"), cwd;
  // The run never changes its directory: this is the one it started in.
  if (!platform::CurrentDir(cwd)) {
    int err = errno;
    const std::string& given = !temp.empty() ? temp : tmpdir;
    if (given.empty() || given.front() != '/') return platform::Fail(err, platform::Op::Other);
  }
  name = ChooseWorkDir(temp, tmpdir, journal_dir, cwd, platform::DeniedIn);
  if (name.empty()) {
    name = "/";
    return Outcome{platform::kAccessDenied, 0};
  }
  std::string made;
  Outcome o = platform::CreateUnnamedFile(name, made, f, unnamed);
  if (!made.empty()) name = made;
  return o;
}

void ReplaceControls(char* p, size_t n) { platform::ReplaceControlBytes(p, n); }

namespace {

// The length of the part of buf[0, n) that ends at a line end, so that a
// line another program appends meanwhile lands between two of ours.
size_t LineAligned(const char* buf, size_t n) {
  const void* end = memrchr(buf, '\n', n);
  if (!end) end = memrchr(buf, '\r', n);
  return end ? static_cast<size_t>(static_cast<const char*>(end) - buf) + 1 : 0;
}

// Moves blocks from src to dst until src ends or `limit` bytes are read.
// `copied` counts the bytes read; `count` (null: not asked) the bytes
// written and their CRC, which `with.Shape` learns too. A null `dst` takes
// nothing: the bytes are only read, replaced and learned.
Outcome CopyBlocks(File& src, File* dst, const CopyMeans& with, uint64_t& copied,
                   CopyCount* count = nullptr, uint64_t limit = UINT64_MAX) {
  char* buf = with.Block;
  size_t have = 0;  // the unfinished last line of the previous block
  uint64_t left = limit;
  auto put = [&](size_t n) {
    Outcome o;
    if (dst && !(o = dst->WriteAll(buf, n)).Ok()) return o;
    if (dst) dst->Wrote(n);
    if (count) {
      count->Stored += n;
      count->Crc = platform::Crc32c(count->Crc, buf, n);
    }
    if (with.Shape) with.Shape->Feed(buf, n);
    return o;
  };
  for (;;) {
    if (with.Stop && with.Stop()) return Outcome{platform::kStopped, 0};
    size_t got = 0;
    Outcome o;
    size_t want = static_cast<size_t>(std::min<uint64_t>(kCopyBlock - have, left));
    if (want > 0) o = src.Read(buf + have, want, got);
    if (!o.Ok()) return On(Side::Src, o);
    if (got == 0) {
      if (have > 0 && !(o = put(have)).Ok()) return On(Side::Dst, o);
      return On(Side::Src, o);
    }
    ReplaceControls(buf + have, got);
    copied += got;
    left -= got;
    size_t total = have + got;
    size_t cut = LineAligned(buf, total);
    if (cut == 0 && total == kCopyBlock) cut = total;  // a line longer than a block
    if (cut > 0 && !(o = put(cut)).Ok()) return On(Side::Dst, o);
    have = total - cut;
    std::memmove(buf, buf + cut, have);
  }
}

constexpr int kMidLineLooks = 3;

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

Outcome CopyAppended(File& in, File& out, const CopyMeans& with, CopyCount& count,
                     bool& caught_up) {
  uint64_t& from = count.From;
  Outcome o;
  caught_up = false;
  // A large round is on disk before the size is looked at again, so that
  // the last look comes as close as it can to the emptying of src.
  int looks = 0;
  for (int round = 0;; ++round) {
    // A line being written may show its first part alone for a moment (a
    // write across a page, or in two steps): then look again a few times.
    // The size is looked at last, as close to the emptying as can be.
    bool whole = true;
    uint64_t size = 0;
    if (!(o = EndsAtLineEnd(in, from, whole)).Ok() || !(o = in.Size(size)).Ok())
      return On(Side::Src, o);
    // Cut by another program: what was copied is no longer all there.
    if (size < from) return On(Side::Src, Outcome{platform::kReadError, 0});
    if (size == from) {
      caught_up = whole || ++looks > kMidLineLooks;
      if (caught_up) return On(Side::Src, {});
      std::this_thread::yield();
      continue;
    }
    if (!(o = in.Seek(from)).Ok()) return On(Side::Src, o);
    uint64_t n = 0;
    o = CopyBlocks(in, &out, with, n, &count);
    from += n;
    if (!o.Ok()) return o;
    if (n >= kSyncedRound && !(o = out.Sync()).Ok()) return On(Side::Dst, o);
    // A writer faster than the copy would keep the size from holding still.
    if (round + 1 >= kAppendRounds) return On(Side::Src, {});
  }
}

Outcome CopyLog(File& log, File& work, uint64_t size, const CopyMeans& with, CopyCount& count) {
  platform::Ranges data;
  count.From = 0;
  count.Holes = false;
  Outcome o = On(Side::Src, platform::LogData(log, size, data));
  if (!o.Ok()) return o;
  // The ranges end where the file ends now: one cut meanwhile would pass
  // for a hole at its end.
  uint64_t now = 0;
  if (!(o = On(Side::Src, log.Size(now))).Ok()) return o;
  if (now < size) return On(Side::Src, Outcome{platform::kReadError, 0});
  count.Holes = platform::HasHole(data, size);
  for (auto [begin, end] : data) {
    if (!(o = On(Side::Src, log.Seek(begin))).Ok()) return o;
    uint64_t n = 0;
    o = CopyBlocks(log, &work, with, n, &count, end - begin);
    count.From = begin + n;
    if (!o.Ok()) return o;
    if (n < end - begin) return On(Side::Src, Outcome{platform::kReadError, 0});  // cut short meanwhile
  }
  count.From = size;
  if (!(o = work.Sync()).Ok()) return On(Side::Dst, o);
  return On(Side::Src, {});
}

Outcome ScanLog(File& log, const CopyMeans& with, CopyCount& count) {
  count = {};
  Outcome o = On(Side::Src, log.Seek(0));
  if (o.Ok()) o = CopyBlocks(log, nullptr, with, count.From, &count);
  return o;
}

namespace {

// The log's first `size` bytes, read from its start (the progress line
// shows its offset) in whole lines as the pass will read them, for the
// check value and the shape, which `count` and `with.Shape` take. The page
// cache is per file: the log's pages are in memory where a clone's are
// not, and they hold the same bytes, as writers only append.
Outcome Learn(File& log, uint64_t size, const CopyMeans& with, CopyCount& count) {
  uint64_t read = 0;
  Outcome o = On(Side::Src, log.Seek(0));
  if (o.Ok()) o = CopyBlocks(log, nullptr, with, read, &count, size);
  if (o.Ok() && read < size) o = On(Side::Src, Outcome{platform::kReadError, 0});  // cut meanwhile
  return o;
}

// The log's first `size` bytes into the empty work file by the kernel's own
// copy, each block handed to the disk as it goes; `copied` false, the work
// file empty again, where the kernel cannot copy between the two.
Outcome KernelCopy(File& log, File& work, uint64_t size, const CopyMeans& with, bool& copied) {
  copied = false;
  for (uint64_t at = 0; at < size;) {
    if (with.Stop && with.Stop()) return Outcome{platform::kStopped, 0};
    size_t moved = 0;
    size_t want = static_cast<size_t>(std::min<uint64_t>(kKernelCopyBlock, size - at));
    Outcome o = platform::CopyRangeInto(log, work, at, want, moved);
    if (!o.Ok() && at == 0 && platform::CopyRangeNotHere(o)) return On(Side::Dst, work.Truncate(0));
    if (!o.Ok()) return On(Side::Dst, o);
    if (moved == 0) return On(Side::Src, Outcome{platform::kReadError, 0});  // cut meanwhile
    work.StartWriteback();
    at += moved;
  }
  copied = true;
  return {};
}

}  // namespace

Outcome KernelCopyLog(File& log, File& work, uint64_t size, const CopyMeans& with,
                      CopyCount& count, MadeBy& made) {
  made = MadeBy::Nothing;
  // The program's copy leaves a hole's bytes out, a clone or the kernel's
  // copy would keep them: such a log is left to it, so that the log ends the
  // same either way.
  platform::Ranges data;
  Outcome o = On(Side::Src, platform::LogData(log, size, data));
  if (!o.Ok()) return o;
  if (platform::HasHole(data, size)) return {};
  bool cloned = (o = platform::CloneInto(log, work)).Ok();
  if (cloned) {
    // A writer's line may have come since the size was looked at.
    if (!(o = work.Size(size)).Ok()) return On(Side::Dst, o);
  } else {
    if (!platform::CloneNotHere(o)) return On(Side::Dst, o);
    if (!(o = On(Side::Dst, work.Truncate(0))).Ok()) return o;
    bool copied = false;
    if (!(o = KernelCopy(log, work, size, with, copied)).Ok() || !copied) return o;
  }
  // The check value and the shape are of the bytes as the pass reads them,
  // control characters replaced, as for the program's copy; learned while
  // the disk takes the kernel's copy.
  CopyCount learned{0, 0, count.Crc, false};
  if (!(o = Learn(log, size, with, learned)).Ok()) return o;
  // A clone's blocks, or the kernel's copy, are the work file's own only
  // once synced: until then a crash after the emptying could take them.
  if (!(o = work.Sync()).Ok()) return On(Side::Dst, o);
  count.From = size;
  count.Stored += size;
  count.Crc = learned.Crc;
  count.Holes = false;
  made = cloned ? MadeBy::Clone : MadeBy::KernelCopy;
  return On(Side::Src, {});
}

Outcome EndLastLine(File& f, std::string_view eol) {
  uint64_t size = 0;
  Outcome o = f.Size(size);
  if (!o.Ok() || size == 0) return o;
  char last = 0;
  size_t got = 0;
  if (!(o = f.ReadAt(&last, 1, size - 1, got)).Ok()) return o;
  if (got == 1 && (last == '\n' || last == '\r')) return {};
  return f.WriteAll(eol.data(), eol.size());
}

Outcome CopyBack(File& work, File& log, char* block) {
  Outcome o = On(Side::Dst, log.Truncate(0));
  if (o.Ok()) o = On(Side::Src, work.Seek(0));
  uint64_t n = 0;
  if (o.Ok()) o = CopyBlocks(work, &log, CopyMeans{block}, n);
  if (o.Ok()) o = On(Side::Dst, log.Sync());
  if (o.Ok()) o.Which = Side::Src;
  return o;
}

namespace {

// Every byte of the log outside `ours`, onto the end of the work file.
Outcome AppendForeign(File& in, File& out, const platform::Ranges& ours,
                      char* buf, std::string_view eol, uint64_t& read_to) {
  Outcome o;
  uint64_t pos = 0;
  bool any = false;
  for (size_t i = 0; i <= ours.size(); ++i) {
    uint64_t stop = i < ours.size() ? ours[i].first : UINT64_MAX;
    if (!(o = in.Seek(pos)).Ok()) return On(Side::Src, o);
    while (pos < stop) {
      size_t got = 0;
      size_t want = static_cast<size_t>(std::min<uint64_t>(kCopyBlock, stop - pos));
      if (!(o = in.Read(buf, want, got)).Ok()) return On(Side::Src, o);
      if (got == 0) break;
      ReplaceControls(buf, got);
      if (!any && !(o = EndLastLine(out, eol)).Ok()) return On(Side::Dst, o);
      if (!(o = out.WriteAll(buf, got)).Ok()) return On(Side::Dst, o);
      pos += got;
      any = true;
    }
    if (i < ours.size()) pos = ours[i].second;
  }
  read_to = pos;
  if (any && !(o = out.Sync()).Ok()) return On(Side::Dst, o);
  return On(Side::Src, o);
}

}  // namespace

Outcome CopyForeign(File& in, File& out, const platform::Ranges& ours,
                    char* block, std::string_view eol, uint64_t* read_to) {
  Outcome o;
  uint64_t size = 0, to = 0;
  if (!(o = out.Size(size)).Ok()) return On(Side::Dst, o);
  o = AppendForeign(in, out, ours, block, eol, to);
  if (read_to) *read_to = to;
  // Half the appended lines would be worse than none: cut them off again.
  if (!o.Ok()) out.Truncate(size);
  return o;
}

}  // namespace rewrite
