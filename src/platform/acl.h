// Who besides its owner may write a file or a directory: the mode bits, and
// the POSIX access ACL where one is set ("system.posix_acl_access", read
// without libacl). With an ACL, the mode's group bits are the mask, not the
// owning group's rights, so the ACL alone says who writes.
#pragma once

#include <cstdint>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace platform {

struct Writers {
  bool Group = false;  // the owning group (its ACL entry under the mask)
  bool Other = false;  // every account
  std::vector<uint32_t> Users;   // users the ACL names, write left by the mask
  std::vector<uint32_t> Groups;  // groups the ACL names, the same
  // An ACL that could not be read or understood: anyone may write, for all
  // the caller knows.
  bool Unknown = false;
};

// The binary form of an access ACL: a 4-byte version 2, then entries of
// {u16 tag, u16 perm, u32 id}, little-endian. The mask limits the named
// users, the named groups and the owning group. False when malformed:
// another version, a torn entry, an unknown tag, a missing or repeated
// required entry.
bool ParseAccessAcl(std::string_view blob, Writers& w);

// The writers of the open `fd`, whose fstat is `st` (an O_PATH descriptor
// of a directory is reopened for reading to get at the ACL). A file system
// without ACLs, or a file without one, gives the mode bits alone; an ACL
// that cannot be read or parsed sets Unknown.
Writers WritersOf(int fd, const struct stat& st);

}  // namespace platform
