/*
 * Reads from an open descriptor what identifies its file and whether its file system is in memory.
 * IdentityOf fills one record from fstat, fstatfs and, where available, statx; SameFile compares
 * two such records without touching the disk.
 */
#include "platform/fsinfo.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/vfs.h>

namespace platform {

namespace {

constexpr uint64_t kTmpfsMagic = 0x01021994;
constexpr uint64_t kRamfsMagic = 0x858458f6;

uint64_t FsidOf(const struct statfs& sf) {
  uint32_t v[2];
  static_assert(sizeof sf.f_fsid == sizeof v);
  std::memcpy(v, &sf.f_fsid, sizeof v);
  // The words {1, 2} give 0x200000001.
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
  // statx can succeed without a birth time, so the mask decides; a failure only leaves HasBirth
  // false.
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
  // Devices 2049 and 2065 still match when both records carry the same nonzero Fsid.
  if (a.Dev != b.Dev && (a.Fsid == 0 || a.Fsid != b.Fsid)) return false;
  if (a.HasBirth && b.HasBirth)
    return a.BirthSec == b.BirthSec && a.BirthNsec == b.BirthNsec;
  return true;
}

bool IsVolatileMagic(uint64_t f_type) {
  return f_type == kTmpfsMagic || f_type == kRamfsMagic;
}

Outcome IsVolatileFs(int fd, bool& is_volatile) {
  is_volatile = false;
  struct statfs sf;
  if (::fstatfs(fd, &sf) != 0) return Fail(errno, Op::Other);
  is_volatile = IsVolatileMagic(static_cast<uint64_t>(sf.f_type));
  return {};
}

}  // namespace platform
