#include "platform/acl.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/xattr.h>
#include <unistd.h>

#include "platform/outcome.h"
#include "platform/retry.h"

namespace platform {

namespace {

// The kernel's names for the binary form (linux/posix_acl_xattr.h).
constexpr char kAccessAcl[] = "system.posix_acl_access";
constexpr uint32_t kAclVersion = 2;
constexpr size_t kHeaderSize = 4;
constexpr size_t kEntrySize = 8;
constexpr uint16_t kUserObj = 0x01;
constexpr uint16_t kUser = 0x02;
constexpr uint16_t kGroupObj = 0x04;
constexpr uint16_t kGroup = 0x08;
constexpr uint16_t kMask = 0x10;
constexpr uint16_t kOther = 0x20;
constexpr uint16_t kPermWrite = 0x02;
// A guard against a runaway size; the kernel allows a few thousand entries.
constexpr size_t kAclMax = 1 << 20;

uint16_t U16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// The raw value of the access ACL; `present` false where there is none.
Outcome ReadAccessAcl(int fd, std::string& blob, bool& present) {
  present = false;
  for (;;) {
    ssize_t n = ::fgetxattr(fd, kAccessAcl, nullptr, 0);
    if (n < 0) {
      if (errno == ENODATA || errno == ENOTSUP) return {};
      return Fail(errno, Op::Other);
    }
    if (static_cast<size_t>(n) > kAclMax) return Fail(E2BIG, Op::Other);
    blob.assign(static_cast<size_t>(n), '\0');
    n = ::fgetxattr(fd, kAccessAcl, blob.data(), blob.size());
    if (n < 0 && errno == ERANGE) continue;  // grew between the two calls
    if (n < 0) {
      if (errno == ENODATA) return {};  // removed between the two calls
      return Fail(errno, Op::Other);
    }
    blob.resize(static_cast<size_t>(n));
    present = true;
    return {};
  }
}

}  // namespace

bool ParseAccessAcl(std::string_view blob, Writers& w) {
  const auto* p = reinterpret_cast<const unsigned char*>(blob.data());
  if (blob.size() < kHeaderSize || (blob.size() - kHeaderSize) % kEntrySize != 0 ||
      U32(p) != kAclVersion)
    return false;
  Writers got;
  bool has_user_obj = false, has_group_obj = false, has_other = false, has_mask = false;
  bool group_obj_write = false;
  uint16_t mask = 0;
  std::vector<uint32_t> users, groups;  // write before the mask
  for (size_t at = kHeaderSize; at < blob.size(); at += kEntrySize) {
    uint16_t tag = U16(p + at);
    bool write = (U16(p + at + 2) & kPermWrite) != 0;
    uint32_t id = U32(p + at + 4);
    auto once = [](bool& seen) {
      if (seen) return false;
      seen = true;
      return true;
    };
    switch (tag) {
      case kUserObj:
        if (!once(has_user_obj)) return false;
        break;
      case kUser:
        if (write) users.push_back(id);
        break;
      case kGroupObj:
        if (!once(has_group_obj)) return false;
        group_obj_write = write;
        break;
      case kGroup:
        if (write) groups.push_back(id);
        break;
      case kMask:
        if (!once(has_mask)) return false;
        mask = U16(p + at + 2);
        break;
      case kOther:
        if (!once(has_other)) return false;
        got.Other = write;
        break;
      default:
        return false;
    }
  }
  if (!has_user_obj || !has_group_obj || !has_other) return false;
  // Named entries need a mask to be a valid ACL; without one nothing limits them.
  bool masked_write = !has_mask || (mask & kPermWrite) != 0;
  got.Group = group_obj_write && masked_write;
  if (masked_write) {
    got.Users = std::move(users);
    got.Groups = std::move(groups);
  }
  w = std::move(got);
  return true;
}

Writers WritersOf(int fd, const struct stat& st) {
  Writers w;
  w.Group = (st.st_mode & S_IWGRP) != 0;
  w.Other = (st.st_mode & S_IWOTH) != 0;
  std::string blob;
  bool present = false;
  Outcome o = ReadAccessAcl(fd, blob, present);
  if (!o.Ok() && o.Sys == EBADF && S_ISDIR(st.st_mode)) {
    // An O_PATH descriptor has no extended attributes: the directory itself,
    // opened for reading through it, has.
    int dir = RetryOnSignal([&] { return ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (dir < 0) {
      o = Fail(errno, Op::Other);
    } else {
      o = ReadAccessAcl(dir, blob, present);
      ::close(dir);
    }
  }
  if (!o.Ok() || (present && !ParseAccessAcl(blob, w))) w.Unknown = true;
  return w;
}

}  // namespace platform
