/*
 * Answers questions about an open descriptor: which file it is, and what sort of file system holds
 * it. The file system checks fetch f_type and leave the verdict to functions that make no system
 * call, so the rules can be run on made-up values. IdentityOf fills the record that SameFile
 * compares. OnKernelFs goes by f_type first and reads the mount table only when that says tmpfs.
 */
#include "platform/fsinfo.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/statfs.h>
#include <sys/vfs.h>

namespace platform {

namespace {

constexpr char kMountTable[] = "/proc/self/mountinfo";
// Between a mount's optional fields and its file system type.
constexpr std::string_view kTypeMark = " - ";

// Packs the two 32-bit words with the first one low: {5, 1} becomes 0x100000005. The bytes are
// copied because the id's type is opaque, and the assert stops the build should its size differ.
uint64_t FsidOf(const struct statfs& sf) {
  uint32_t v[2];
  static_assert(sizeof sf.f_fsid == sizeof v);
  std::memcpy(v, &sf.f_fsid, sizeof v);
  return uint64_t{v[0]} | uint64_t{v[1]} << 32;
}

}  // namespace

Outcome IdentityOf(int fd, FileIdentity& id) {
  id = {};
  struct stat st;
  if (::fstat(fd, &st) != 0) return Fail(errno, Op::Other);
  struct statfs sf;
  if (::fstatfs(fd, &sf) != 0) return Fail(errno, Op::Other);
  id.Dev = st.st_dev;
  id.Ino = st.st_ino;
  id.Uid = st.st_uid;
  id.Gid = st.st_gid;
  id.Fsid = FsidOf(sf);
#if defined(STATX_BTIME)
  struct statx sx;
  // A failed statx is not an error here: HasBirth stays false and SameFile does without the time.
  // The mask is tested too, since the call can succeed where the file system keeps no birth time.
  if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_BTIME, &sx) == 0 &&
      (sx.stx_mask & STATX_BTIME)) {
    id.HasBirth = true;
    id.BirthSec = sx.stx_btime.tv_sec;
    id.BirthNsec = sx.stx_btime.tv_nsec;
  }
#endif
  return {};
}

bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  if (a.Ino != b.Ino) return false;
  if (a.Dev != b.Dev && (a.Fsid == 0 || a.Fsid != b.Fsid)) return false;
  if (a.HasBirth && b.HasBirth)
    return a.BirthSec == b.BirthSec && a.BirthNsec == b.BirthNsec;
  return true;
}

bool IsVolatileMagic(uint64_t f_type) {
  return f_type == TMPFS_MAGIC || f_type == RAMFS_MAGIC;
}

Outcome IsVolatileFs(int fd, bool& is_volatile) {
  is_volatile = false;
  struct statfs sf;
  if (::fstatfs(fd, &sf) != 0) return Fail(errno, Op::Other);
  is_volatile = IsVolatileMagic(static_cast<uint64_t>(sf.f_type));
  return {};
}

bool ClonesMagic(uint64_t f_type) {
  return f_type == XFS_SUPER_MAGIC || f_type == BTRFS_SUPER_MAGIC;
}

Outcome MayClone(int fd, bool& clones) {
  clones = false;
  struct statfs sf;
  if (::fstatfs(fd, &sf) != 0) return Fail(errno, Op::Other);
  clones = ClonesMagic(static_cast<uint64_t>(sf.f_type));
  return {};
}

bool IsKernelMagic(uint64_t f_type) {
  switch (f_type) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

bool MountinfoSaysDevtmpfs(std::string_view mountinfo, uint64_t dev) {
  const std::string want = std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
  while (!mountinfo.empty()) {
    size_t end = mountinfo.find('\n');
    std::string_view line = mountinfo.substr(0, end);
    mountinfo.remove_prefix(end == std::string_view::npos ? mountinfo.size() : end + 1);
    // "id parent major:minor root point options [optional...] - type source ..."
    size_t a = line.find(' ');
    // A missing space carries npos on to `c`, so one test below catches a line with too few
    // fields.
    size_t b = a == std::string_view::npos ? a : line.find(' ', a + 1);
    size_t c = b == std::string_view::npos ? b : line.find(' ', b + 1);
    // The first match is the separator, because the kernel writes a space inside a path as \040
    // and a mount point therefore cannot contain the mark.
    size_t mark = line.find(kTypeMark);
    if (c == std::string_view::npos || mark == std::string_view::npos) continue;
    std::string_view type = line.substr(mark + kTypeMark.size());
    type = type.substr(0, type.find(' '));
    if (line.substr(b + 1, c - b - 1) == want && type == "devtmpfs") return true;
  }
  return false;
}

Outcome OnKernelFs(int fd, bool& kernel) {
  kernel = false;
  struct statfs sf;
  if (::fstatfs(fd, &sf) != 0) return Fail(errno, Op::Other);
  uint64_t f_type = static_cast<uint64_t>(sf.f_type);
  if (IsKernelMagic(f_type)) {
    kernel = true;
    return {};
  }
  if (f_type != TMPFS_MAGIC) return {};
  struct stat st;
  if (::fstat(fd, &st) != 0) return Fail(errno, Op::Other);
  std::ifstream in(kMountTable);
  std::string table(std::istreambuf_iterator<char>(in), {});
  kernel = MountinfoSaysDevtmpfs(table, st.st_dev);
  return {};
}

}  // namespace platform
