/*
 * Maps POSIX calls on one descriptor to DOS-style Outcomes, and builds a buffered line reader and
 * line writer on them. An errno goes through Fail at once, before another call can change it.
 * TextReader hands out views into a block that Fill reloads, and copies only the lines that cross
 * a reload. TextWriter gathers whole lines, appends them in Flush and notes which byte ranges they
 * landed in. Its last lines reach the file through Flush or Close; Discard, or opening the writer
 * again, drops them.
 */
#include "platform/files.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform {

namespace {

// "log" gives ".", "/log" gives "/" and "/var/log" gives "/var"; a trailing slash counts, so
// "/a/b/" gives "/a/b".
std::string ParentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

int16_t DosCode(int err, Op op, const std::string& path) {
  switch (err) {
    case 0: return 0;
    case ENOENT: {
      struct stat st;
      // ENOENT alone does not tell which part is missing, so the parent is probed: for
      // nodir/missing, stat of nodir fails and the code is 3. Without a path it stays 2.
      if (!path.empty() && stat(ParentOf(path).c_str(), &st) != 0) return 3;
      return 2;
    }
    case ENOTDIR: case ENAMETOOLONG: case ELOOP: return 3;
    case EMFILE: case ENFILE: return 4;
    // ENXIO: a FIFO without a reader, opened without waiting for one.
    case EACCES: case EPERM: case EISDIR: case ETXTBSY: case ENXIO: return 5;
    case EBADF: return 6;
    case ENOMEM: return 8;
    case ENOSPC: case EDQUOT: case EFBIG: return kDiskFull;
    case EROFS: return 150;
    case EWOULDBLOCK: return kLockViolation;
    case EIO: return op == Op::Read ? kReadFault : kWriteFault;
    default: return 1000;  // no DOS counterpart: "Unknown error code."
  }
}

// err is taken by value, so the stat inside DosCode cannot change the errno reported in Sys.
Outcome Fail(int err, Op op, const std::string& path) {
  return Outcome{DosCode(err, op, path), err};
}

File::~File() { Close(); }

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    Close();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

Outcome File::Open(const std::string& path, int flags, unsigned mode) {
  // The earlier descriptor goes even when the new open fails, so IsOpen then tells of this call
  // alone. O_CLOEXEC keeps the new one out of programs started by exec.
  Close();
  int fd;
  do fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(errno, Op::Other, path);
  fd_ = fd;
  return {};
}

Outcome File::Read(char* buf, size_t n, size_t& got) {
  got = 0;
  ssize_t r;
  do r = ::read(fd_, buf, n);
  while (r < 0 && errno == EINTR);
  if (r < 0) return Fail(errno, Op::Read);
  got = static_cast<size_t>(r);
  return {};
}

Outcome File::Write(const char* buf, size_t n, size_t& wrote) {
  wrote = 0;
  ssize_t w;
  do w = ::write(fd_, buf, n);
  while (w < 0 && errno == EINTR);
  if (w < 0) return Fail(errno, Op::Write);
  // A good Outcome thus means progress when n > 0, so the loop in Flush cannot spin.
  if (w == 0 && n > 0) return Outcome{kDiskFull, ENOSPC};
  wrote = static_cast<size_t>(w);
  return {};
}

Outcome File::Offset(uint64_t& offset) {
  off_t o = ::lseek(fd_, 0, SEEK_CUR);
  if (o < 0) return Fail(errno, Op::Other);
  offset = static_cast<uint64_t>(o);
  return {};
}

Outcome File::WriteAll(const char* buf, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd_, buf, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return Fail(errno, Op::Write);
    }
    if (w == 0) return Outcome{kDiskFull, ENOSPC};
    buf += w;
    n -= static_cast<size_t>(w);
  }
  return {};
}

Outcome File::Sync() {
  if (::fsync(fd_) != 0) return Fail(errno, Op::Write);
  return {};
}

Outcome File::Truncate(uint64_t size) {
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return Fail(errno, Op::Write);
  return {};
}

Outcome File::Size(uint64_t& size) {
  struct stat st;
  if (::fstat(fd_, &st) != 0) return Fail(errno, Op::Other);
  size = static_cast<uint64_t>(st.st_size);
  return {};
}

Outcome File::Seek(uint64_t offset) {
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0)
    return Fail(errno, Op::Other);
  return {};
}

bool File::IsRegular() const {
  struct stat st;
  return fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
}

bool File::Identity(uint64_t& dev, uint64_t& ino) const {
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return false;
  dev = st.st_dev;
  ino = st.st_ino;
  return true;
}

Outcome File::Lock() {
  int r;
  // The lock belongs to the open file description, so a second open of the same file conflicts
  // even within this process, and closing the last descriptor for it unlocks.
  do r = ::flock(fd_, LOCK_EX | LOCK_NB);
  while (r != 0 && errno == EINTR);
  if (r != 0) return Fail(errno, Op::Other);
  return {};
}

Outcome File::Close() {
  if (fd_ < 0) return {};
  int fd = fd_;
  // Cleared first, so a failed close is not tried again on a number that may by then belong to
  // another file.
  fd_ = -1;
  // Linux releases the descriptor even when close reports an error.
  if (::close(fd) != 0 && errno != EINTR) return Fail(errno, Op::Write);
  return {};
}

Outcome RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return Fail(errno, Op::Other, path);
  return {};
}

Outcome SyncParentDir(const std::string& path) {
  File dir;
  Outcome o = dir.Open(ParentOf(path), O_RDONLY | O_DIRECTORY);
  if (!o.Ok()) return o;
  o = dir.Sync();
  dir.Close();
  return o;
}

bool PathIdentity(const std::string& path, uint64_t& dev, uint64_t& ino) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  dev = st.st_dev;
  ino = st.st_ino;
  return true;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Outcome CreateUniqueFile(const std::string& dir, std::string& name) {
  std::string tmpl = dir + "logsieveXXXXXX";
  int fd = ::mkstemp(tmpl.data());  // mode 0600: it will hold a copy of the log
  if (fd < 0) return Fail(errno, Op::Other, tmpl);
  // Set before the close, so that the caller knows the file's name even when the close fails.
  name = tmpl;
  if (::close(fd) != 0 && errno != EINTR) return Fail(errno, Op::Write);
  return {};
}

// TextReader

Outcome TextReader::Open(const std::string& path) {
  Close();
  Outcome o = file_.Open(path, O_RDONLY | O_NONBLOCK);
  if (!o.Ok()) return o;
  if (!file_.IsRegular()) {
    file_.Close();
    return Outcome{5, 0};  // not a regular file
  }
  if (!buf_) buf_.reset(new char[kBufferSize]);
  path_ = path;
  pos_ = end_ = buf_.get();
  eof_ = skip_lf_ = first_split_ = false;
  first_eol_ = Eol::None;
  open_ = true;
  return {};
}

// Reads the caller's bytes in place, so they must outlive the reading and the lines returned. With
// eof_ set from the start, Fill returns before it touches file_ or buf_.
void TextReader::OpenMemory(std::string_view data) {
  Close();
  pos_ = data.data();
  end_ = data.data() + data.size();
  eof_ = true;
  skip_lf_ = first_split_ = false;
  first_eol_ = Eol::None;
  open_ = true;
}

// False means either the end or a failure; only out tells them apart. A reload overwrites the
// block, so ReadLine must first save the start of an unfinished line in long_.
bool TextReader::Fill(Outcome& out) {
  if (eof_) return false;
  size_t got = 0;
  out = file_.Read(buf_.get(), kBufferSize, got);
  if (!out.Ok()) return false;
  pos_ = buf_.get();
  end_ = pos_ + got;
  if (got == 0) eof_ = true;
  return got > 0;
}

#if defined(__SSE2__)
// Bit i set where p[i] is CR or LF, for 16 bytes.
static uint32_t EolBits(const char* p) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i lf = _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'));
  const __m128i cr = _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'));
  // A matching byte is 0xFF and movemask takes its top bit: "ab\r\n" followed by 12 letters gives
  // bits 2 and 3, which is 12.
  return static_cast<uint32_t>(_mm_movemask_epi8(_mm_or_si128(lf, cr)));
}
#endif

// The first CR or LF in [from, end), else end: one scan for both. With
// SSE2, 64 bytes a step, so that most lines end within the first.
static const char* FindEol(const char* from, const char* end) {
#if defined(__SSE2__)
  for (; end - from >= 64; from += 64) {
    uint64_t m = EolBits(from) | uint64_t{EolBits(from + 16)} << 16 |
                 uint64_t{EolBits(from + 32)} << 32 | uint64_t{EolBits(from + 48)} << 48;
    // The lowest set bit is the first line end: one at byte 37 is bit 5 of the third 16 bytes,
    // thus bit 32 + 5.
    if (m != 0) return from + __builtin_ctzll(m);
  }
  for (; end - from >= 16; from += 16) {
    uint32_t m = EolBits(from);
    if (m != 0) return from + __builtin_ctz(m);
  }
#endif
  for (; from < end; ++from)
    if (*from == '\n' || *from == '\r') return from;
  return end;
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
    // With a block ending in "a\r" and the next starting with "\nb", the earlier call returned
    // "a"; this one drops the LF and goes on to "b". Until then FirstEol reports Cr, which is
    // corrected here to CrLf.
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
    const char* p = FindEol(pos_, end_);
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
  path_ = path;
  buf_.clear();
  buf_.reserve(kBufferSize);
  written_.clear();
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

// The noted ranges go as well, since their offsets no longer describe the emptied file.
Outcome TextWriter::Empty() {
  buf_.clear();
  written_.clear();
  return file_.Truncate();
}

Outcome TextWriter::WriteLine(std::string_view line, std::string_view eol) {
  buf_.append(line);
  buf_.append(eol);
  // Tested only after a whole line, so the buffer may pass kBufferSize by the rest of that line,
  // but this flush does not split it.
  if (buf_.size() >= kBufferSize) return Flush();
  return {};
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
  while (n > 0) {
    size_t wrote = 0;
    o = file_.Write(p, n, wrote);
    if (!o.Ok()) break;
    uint64_t end = 0;
    // An offset of 150 after 50 bytes means [100, 150), which extends a last range ending at 100
    // and otherwise starts a new one. One failed offset makes Written return false until the next
    // Open.
    if (!file_.Offset(end).Ok() || end < wrote) {
      ranges_known_ = false;
    } else if (!written_.empty() && written_.back().second == end - wrote) {
      written_.back().second = end;
    } else {
      written_.emplace_back(end - wrote, end);
    }
    p += wrote;
    n -= wrote;
  }
  // After a failure too: what was not sent is dropped, and the next Flush does not try it again.
  buf_.clear();
  return o;
}

bool TextWriter::Written(Ranges& ranges) const {
  ranges = written_;
  return ranges_known_;
}

Outcome TextWriter::Close() {
  if (!open_) return {};
  Outcome o = Flush();
  // The first failure is the one returned, and the descriptor is closed in any case.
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
