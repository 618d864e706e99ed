#include "workfile/workfile.h"

#include <fcntl.h>

#include <memory>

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

// Moves blocks from src to dst until src ends; sets ErrName on failure.
Outcome CopyBlocks(RunState& s, File& src, const std::string& src_name, File& dst,
                   const std::string& dst_name, uint64_t& copied) {
  std::unique_ptr<char[]> buf(new char[kCopyBlock]);
  for (;;) {
    CheckBreak(s);
    size_t got = 0;
    Outcome o = src.Read(buf.get(), kCopyBlock, got);
    if (!o.Ok() || got == 0) {
      s.ErrName = src_name;
      return o;
    }
    ReplaceControls(buf.get(), got);
    o = dst.WriteAll(buf.get(), got);
    if (!o.Ok()) {
      s.ErrName = dst_name;
      return o;
    }
    copied += got;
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
  } else if (!(o = out.Open(dst, O_WRONLY | O_CREAT | O_TRUNC)).Ok()) {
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

Outcome CopyAppended(RunState& s, const std::string& src, const std::string& dst,
                     uint64_t& from) {
  File in, out;
  Outcome o = in.Open(src, O_RDONLY);
  if (!o.Ok()) {
    s.ErrName = src;
    return o;
  }
  if (!(o = out.Open(dst, O_WRONLY | O_APPEND)).Ok()) {
    s.ErrName = dst;
    return o;
  }
  bool any = false;
  for (;;) {
    uint64_t size = 0;
    if (!(o = in.Size(size)).Ok()) {
      s.ErrName = src;
      return o;
    }
    if (size <= from) break;
    if (!(o = in.Seek(from)).Ok()) {
      s.ErrName = src;
      return o;
    }
    uint64_t n = 0;
    o = CopyBlocks(s, in, src, out, dst, n);
    from += n;
    any = any || n > 0;
    if (!o.Ok()) return o;
  }
  if (!any) return {};
  o = out.Sync();
  if (!o.Ok()) s.ErrName = dst;
  return o;
}
