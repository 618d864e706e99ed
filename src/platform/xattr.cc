#include "platform/xattr.h"

#include <cerrno>
#include <sys/xattr.h>

#include "platform/retry.h"

namespace platform {

namespace {

// ENOTSUP is EOPNOTSUPP on Linux; both are named for the file systems
// that answer with either.
bool NoAttributesHere(int err) { return err == ENOTSUP || err == EOPNOTSUPP; }

}  // namespace

Outcome GetAttribute(int fd, const char* name, size_t max, std::string& value, bool& present) {
  value.assign(max + 1, '\0');
  present = false;
  ssize_t n = RetryOnSignal([&] { return ::fgetxattr(fd, name, value.data(), value.size()); });
  if (n < 0) {
    int err = errno;
    value.clear();
    if (err == ENODATA || NoAttributesHere(err)) return {};
    if (err != ERANGE) return Fail(err, Op::Read);
    present = true;
    return {};
  }
  present = true;
  // max + 1 bytes read: the value is longer than max.
  value.resize(static_cast<size_t>(n) > max ? 0 : static_cast<size_t>(n));
  return {};
}

Outcome SetAttribute(int fd, const char* name, const std::string& value) {
  int r = RetryOnSignal([&] { return ::fsetxattr(fd, name, value.data(), value.size(), 0); });
  if (r == 0 || NoAttributesHere(errno)) return {};
  return Fail(errno, Op::Write);
}

Outcome RemoveAttribute(int fd, const char* name) {
  int r = RetryOnSignal([&] { return ::fremovexattr(fd, name); });
  if (r == 0 || errno == ENODATA || NoAttributesHere(errno)) return {};
  return Fail(errno, Op::Write);
}

}  // namespace platform
