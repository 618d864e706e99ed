/*
 * Wraps Linux file calls so that a failure comes back as an Outcome built from errno. Reads,
 * writes and allocations go through RetryOnSignal, and the WriteAll calls go on after a short
 * write. For the kernel's own copies, CloneNotHere and CopyRangeNotHere tell a failure that a
 * plainer copy can get round from one it would meet too. A new file may start without a directory
 * entry in CreateUnnamedFile and gets one from GiveName.
 */
#include "platform/file.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <linux/fs.h>
#include <random>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/retry.h"
#include "platform/system.h"

namespace platform {

// The result of this close is dropped, so a caller that must know of a late write error calls
// Close itself first.
File::~File() { Close(); }

File& File::operator=(File&& o) noexcept {
  // Without this test a self-assignment would close the descriptor it is meant to keep.
  if (this != &o) {
    Close();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

Outcome File::Open(const std::string& path, int flags, unsigned mode) {
  // Whatever was open goes first, so a failed open leaves the object closed, not on its old file.
  Close();
  int fd = RetryOnSignal([&] { return ::open(path.c_str(), flags | O_CLOEXEC, mode); });
  if (fd < 0) return Fail(errno, Op::Other, path);
  fd_ = fd;
  return {};
}

Outcome File::Read(char* buf, size_t n, size_t& got) {
  got = 0;
  ssize_t r = RetryOnSignal([&] { return ::read(fd_, buf, n); });
  if (r < 0) return Fail(errno, Op::Read);
  got = static_cast<size_t>(r);
  return {};
}

Outcome File::ReadAt(char* buf, size_t n, uint64_t offset, size_t& got) {
  return Pread(fd_, buf, n, offset, got);
}

Outcome Pread(int fd, char* buf, size_t n, uint64_t offset, size_t& got) {
  got = 0;
  ssize_t r = RetryOnSignal([&] { return ::pread(fd, buf, n, static_cast<off_t>(offset)); });
  if (r < 0) return Fail(errno, Op::Read);
  got = static_cast<size_t>(r);
  return {};
}

Outcome PreadFull(int fd, char* buf, size_t n, uint64_t offset, size_t& got) {
  got = 0;
  while (got < n) {
    size_t r = 0;
    Outcome o = Pread(fd, buf + got, n - got, offset + got, r);
    if (!o.Ok()) return o;
    // The end of the file is a success with got below n, so callers must compare the two. With n
    // 100 and 60 bytes left, one read gives 60, the next 0, and got stays 60.
    if (r == 0) break;
    got += r;
  }
  return {};
}

Outcome RemoveFileIfAny(const std::string& path) {
  Outcome o = RemoveFile(path);
  return o.Ok() || o.Sys == ENOENT ? Outcome{} : o;
}

Outcome RenameFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return Fail(errno, Op::Other, to);
  return {};
}

Outcome File::SetOwner(uint32_t uid, uint32_t gid) {
  if (::fchown(fd_, uid, gid) != 0) return Fail(errno, Op::Other);
  return {};
}

Outcome File::Write(const char* buf, size_t n, size_t& wrote) {
  wrote = 0;
  ssize_t w = RetryOnSignal([&] { return ::write(fd_, buf, n); });
  if (w < 0) return Fail(errno, Op::Write);
  // A request for zero bytes may rightly store nothing, hence the test of n.
  if (w == 0 && n > 0) return Outcome{kDiskFull, ENOSPC};
  wrote = static_cast<size_t>(w);
  return {};
}

Outcome File::WriteAllAt(const char* buf, size_t n, uint64_t offset) {
  while (n > 0) {
    ssize_t w =
        RetryOnSignal([&] { return ::pwrite(fd_, buf, n, static_cast<off_t>(offset)); });
    if (w < 0) return Fail(errno, Op::Write);
    if (w == 0) return Outcome{kDiskFull, ENOSPC};
    buf += w;
    n -= static_cast<size_t>(w);
    offset += static_cast<uint64_t>(w);
  }
  return {};
}

Outcome File::Offset(uint64_t& offset) {
  off_t o = ::lseek(fd_, 0, SEEK_CUR);
  if (o < 0) return Fail(errno, Op::Other);
  offset = static_cast<uint64_t>(o);
  return {};
}

// Moves the file offset as it goes. After a failure part of the buffer may be in the file, and the
// caller is not told how much.
Outcome File::WriteAll(const char* buf, size_t n) {
  while (n > 0) {
    ssize_t w = RetryOnSignal([&] { return ::write(fd_, buf, n); });
    if (w < 0) return Fail(errno, Op::Write);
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

void File::StartWriteback() {
  // Reset whether or not the call below works, so that Wrote asks again only after another full
  // step. Offset and length 0 there mean the whole file.
  unwritten_ = 0;
  // EINVAL or ENOSYS on some file systems: the fsync that follows suffices.
  (void)::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

Outcome File::Truncate(uint64_t size) {
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return Fail(errno, Op::Write);
  return {};
}

Outcome File::Reserve(uint64_t from, uint64_t len) {
  // fallocate refuses a length of 0 with EINVAL, so an empty range is answered here.
  if (len == 0) return {};
  int rc = RetryOnSignal([&] {
    return ::fallocate(fd_, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from), static_cast<off_t>(len));
  });
  if (rc == 0 || errno == EOPNOTSUPP || errno == ENOSYS) return {};
  return Fail(errno, Op::Write);
}

Outcome File::Zero(uint64_t from, uint64_t len) {
  if (len == 0) return {};
  int rc = RetryOnSignal([&] {
    return ::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from),
                       static_cast<off_t>(len));
  });
  if (rc == 0) return {};
  if (errno != EOPNOTSUPP && errno != ENOSYS) return Fail(errno, Op::Write);
  // Without hole punching the zeros go out in pieces of at most 64 KiB: 150000 bytes take writes
  // of 65536, 65536 and 18928.
  static const char kZeros[64 << 10] = {};
  while (len > 0) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(len, sizeof kZeros));
    Outcome o = WriteAllAt(kZeros, n, from);
    if (!o.Ok()) return o;
    from += n;
    len -= n;
  }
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

Outcome File::SetFlags(int set, int clear) {
  // F_SETFL replaces the whole set, so the present flags are read first. A bit in both arguments
  // ends up cleared.
  int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0 || ::fcntl(fd_, F_SETFL, (flags | set) & ~clear) != 0)
    return Fail(errno, Op::Other);
  return {};
}

namespace {

// Runs `call` (0 or more on success, -1 with errno on failure) on `dst`
// with its append mode lifted, which the kernel's copies refuse, and put
// back after.
template <class Call>
Outcome WithoutAppend(File& dst, Call call) {
  int flags = ::fcntl(dst.Fd(), F_GETFL);
  if (flags < 0) return Fail(errno, Op::Other);
  bool append = (flags & O_APPEND) != 0;
  Outcome o;
  if (append && !(o = dst.SetFlags(0, O_APPEND)).Ok()) return o;
  if (RetryOnSignal(call) < 0) o = Fail(errno, Op::Write);
  if (append) {
    // Runs after a failed call too, so the file gets its append mode back either way. The call's
    // own error wins over one from this step.
    Outcome back = dst.SetFlags(O_APPEND, 0);
    if (o.Ok()) o = back;
  }
  return o;
}

}  // namespace

Outcome CloneInto(const File& src, File& dst) {
  return WithoutAppend(dst, [&] { return ::ioctl(dst.Fd(), FICLONE, src.Fd()); });
}

Outcome CopyRangeInto(const File& src, File& dst, uint64_t at, size_t n, size_t& moved) {
  moved = 0;
  return WithoutAppend(dst, [&] {
    // Offsets passed by pointer leave both files' own offsets unmoved, and being set inside the
    // lambda they start afresh on each retry.
    loff_t in = static_cast<loff_t>(at), out = in;
    ssize_t r = ::copy_file_range(src.Fd(), &in, dst.Fd(), &out, n, 0);
    if (r > 0) moved = static_cast<size_t>(r);
    return r;
  });
}

bool CloneNotHere(const Outcome& o) {
  switch (o.Sys) {
    case EOPNOTSUPP: case EXDEV: case EINVAL: case ENOTTY: return true;
    default: return false;
  }
}

// ENOSYS is added because copy_file_range is a system call of its own, which a kernel may lack; an
// unknown ioctl request gives ENOTTY instead.
bool CopyRangeNotHere(const Outcome& o) { return CloneNotHere(o) || o.Sys == ENOSYS; }

Outcome File::Close() {
  if (fd_ < 0) return {};
  int fd = fd_;
  // Cleared before the close, so a second Close does nothing. Closing again after an error could
  // hit a descriptor number that had since been given to another file.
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
  Outcome o = dir.Open(ParentDir(path), O_RDONLY | O_DIRECTORY);
  if (!o.Ok()) return o;
  o = dir.Sync();
  dir.Close();
  return o;
}

bool PathIdentity(const std::string& path, uint64_t& dev, uint64_t& ino) {
  struct stat st;
  // stat follows symbolic links, so a link and its target have the same identity, comparable with
  // that from File::Identity.
  if (::stat(path.c_str(), &st) != 0) return false;
  dev = st.st_dev;
  ino = st.st_ino;
  return true;
}

namespace {

constexpr char kUniquePrefix[] = "logsieve";

}  // namespace

Outcome CreateUniqueFile(const std::string& dir, std::string& name, File& f) {
  std::string tmpl = dir + kUniquePrefix + "XXXXXX";
  // mkstemp replaces the X's in place, so the string holds the real name afterwards; the caller's
  // name is set only on success.
  int fd = ::mkstemp(tmpl.data());  // mode 0600: it will hold a copy of the log
  if (fd < 0) return Fail(errno, Op::Other, tmpl);
  name = tmpl;
  f.Adopt(fd);
  return {};
}

namespace {

constexpr int kUniqueChars = 6;  // as mkstemp's XXXXXX
// As many tries as a name taken by chance could ever need.
constexpr int kNameTries = 100;

std::string FreshName(const std::string& dir) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  // The array's size counts the closing NUL: 62 characters make 63, so the last index to pick is
  // 61.
  std::uniform_int_distribution<size_t> pick(0, sizeof kAlphabet - 2);
  std::string name = dir + kUniquePrefix;
  for (int i = 0; i < kUniqueChars; ++i) name += kAlphabet[pick(random)];
  return name;
}

}  // namespace

Outcome CreateUnnamedFile(const std::string& dir, std::string& name, File& f, bool& unnamed) {
  unnamed = false;
  // O_EXCL is left out on purpose: with O_TMPFILE it would forbid linking the file to a name
  // later.
  int fd = RetryOnSignal([&] { return ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600); });
  if (fd < 0) {
    // No O_TMPFILE on this file system (EOPNOTSUPP), in this kernel
    // (EISDIR: the flag's O_DIRECTORY alone was seen) or for these flags.
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)
      return CreateUniqueFile(dir, name, f);
    // Mapped as the named file's failure would be.
    return Fail(errno, Op::Other, dir + kUniquePrefix + "XXXXXX");
  }
  f.Adopt(fd);
  // The name is only chosen here, not reserved; GiveName copes if another file takes it first.
  name = FreshName(dir);
  unnamed = true;
  return {};
}

Outcome GiveName(const File& f, std::string& name) {
  const std::string proc = "/proc/self/fd/" + std::to_string(f.Fd());
  // Keeps the final slash, which FreshName needs: "/var/log/logsieveAb12Cd" gives "/var/log/".
  const std::string dir = name.substr(0, name.find_last_of('/') + 1);
  for (int tries = 0;; ++tries) {
    // The flag links the file behind the /proc entry, not the symbolic link itself. linkat never
    // replaces an existing file, so a taken name shows up as EEXIST.
    int r = ::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
    // No /proc: root's capability links the descriptor itself.
    if (r != 0 && errno == ENOENT)
      r = ::linkat(f.Fd(), "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
    if (r == 0) return {};
    // Only a taken name is worth another try. The given name and up to 99 fresh ones are tried
    // before EEXIST itself is returned.
    if (errno != EEXIST || tries + 1 >= kNameTries) return Fail(errno, Op::Other, name);
    name = FreshName(dir);
  }
}

}  // namespace platform
