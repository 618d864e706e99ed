/*
 * Maps an errno to its DOS-style code in one switch, and Fail pairs that code with the errno
 * itself. Only ENOENT and EIO need more than the number: the first looks at the path, the second
 * at the operation.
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
      // With "a/x.log", a missing "a" gives 3 and an existing one 2.
      if (!path.empty() && stat(ParentDir(path).c_str(), &st) != 0) return kPathNotFound;
      return kFileNotFound;
    }
    case ENOTDIR: case ENAMETOOLONG: case ELOOP: return kPathNotFound;
    case EMFILE: case ENFILE: return kTooManyOpenFiles;
    // ENXIO: a FIFO without a reader, opened without waiting for one.
    case EACCES: case EPERM: case EISDIR: case ETXTBSY: case ENXIO: return kAccessDenied;
    case EBADF: return kInvalidHandle;
    case ENOMEM: return kNotEnoughMemory;
    case ENOSPC: case EDQUOT: case EFBIG: return kDiskFull;
    case EROFS: return kWriteProtected;
    case EWOULDBLOCK: return kLockViolation;
    // Op::Other counts as a write here.
    case EIO: return op == Op::Read ? kReadFault : kWriteFault;
    default: return kUnknownError;
  }
}

Outcome Fail(int err, Op op, const std::string& path) {
  return Outcome{DosCode(err, op, path), static_cast<int16_t>(err)};
}

}  // namespace platform
