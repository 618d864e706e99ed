// What a file's descriptor says about the file and its file system: an
// identity that outlives a reboot, and whether the file system is in memory.
#pragma once

#include <cstdint>

#include "platform/file.h"
#include "platform/outcome.h"

namespace platform {

// st_dev may change at the next boot (another probe order, a USB disk), so
// the file system's own id and the file's birth time go with it.
struct FileIdentity {
  uint64_t Dev = 0;
  uint64_t Ino = 0;
  uint64_t Fsid = 0;       // f_fsid of fstatfs
  bool HasBirth = false;   // statx gave a birth time
  int64_t BirthSec = 0;
  uint32_t BirthNsec = 0;
  uint32_t Uid = 0;        // the owner, for the journal's trust check
  uint32_t Gid = 0;
};

Outcome IdentityOf(int fd, FileIdentity& id);

// The same file: the inode, and the device or, when the device number has
// changed, the file system's id; birth times compared when both have one.
bool SameFile(const FileIdentity& a, const FileIdentity& b);

// tmpfs and ramfs keep their files in memory: a power cut takes them.
bool IsVolatileMagic(uint64_t f_type);
Outcome IsVolatileFs(int fd, bool& is_volatile);

}  // namespace platform
