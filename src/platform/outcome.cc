/*
 * Turns an errno into a DOS-style code, and Fail pairs that code with the errno itself. Only
 * ENOENT looks at the path, and only EIO at the operation.
 */
#include "platform/outcome.h"

#include <cerrno>
#include <sys/stat.h>

#include "platform/system.h"

namespace platform {

int16_t DosCode(int err, Op op, const std::string& path) {
  switch (err) {
    case 0: return 0;
    case ENOENT: {
      struct stat st;
      // With a/b/x.log, a missing b gives 3 and a missing x.log gives 2; without a path the answer
      // is 2.
      if (!path.empty() && stat(ParentDir(path).c_str(), &st) != 0) return 3;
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
    // Op::Other counts as a write here.
    case EIO: return op == Op::Read ? kReadFault : kWriteFault;
    default: return 1000;  // no DOS counterpart: "Unknown error code."
  }
}

Outcome Fail(int err, Op op, const std::string& path) {
  // err is a copy, so the stat in DosCode may change errno without altering what is stored.
  return Outcome{DosCode(err, op, path), static_cast<int16_t>(err)};
}

}  // namespace platform
