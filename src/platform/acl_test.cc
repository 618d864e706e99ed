/*
 * Checks the ACL reader in two ways: blobs assembled in memory go straight to ParseAccessAcl, and
 * a real directory goes through WritersOf. Le and Acl lay out the binary form, and MailerMayWrite
 * builds the one ACL that both tests use. The second test looks at the same directory first with
 * its mode alone and then with that ACL set, so a change in the result comes from the ACL.
 */
#include "platform/acl.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "platform/file.h"
#include "testutil.h"

using platform::Writers;

namespace {

constexpr uint32_t kAny = 0xffffffff;  // the id of the entries that have none
constexpr uint16_t kUserObj = 1, kUser = 2, kGroupObj = 4, kGroup = 8, kMask = 0x10,
                   kOther = 0x20;

// Low byte first, whatever the host's byte order: Le(65534, 4) gives fe ff 00 00. With two bytes
// the upper half of `v` is dropped, so tags and permissions must fit in 16 bits.
std::string Le(uint32_t v, int bytes) {
  std::string b;
  for (int i = 0; i < bytes; ++i) b += static_cast<char>(v >> (8 * i) & 0xff);
  return b;
}

// Each triple is tag, permissions, id, and n of them make 4 + 8n bytes. Nothing is checked or
// sorted here, which lets the table build ACLs that the parser must refuse.
std::string Acl(std::initializer_list<std::array<uint32_t, 3>> entries, uint32_t version = 2) {
  std::string b = Le(version, 4);
  for (const auto& e : entries) b += Le(e[0], 2) + Le(e[1], 2) + Le(e[2], 4);
  return b;
}

// What `setfacl -m u:65534:rwx` leaves on a 0755 directory.
std::string MailerMayWrite(uint16_t mask = 7) {
  // Five entries, 44 bytes. The write bit is 2, so mask 7 leaves the named user's write while mask
  // 5 (4 + 1) takes it away.
  return Acl({{kUserObj, 7, kAny}, {kUser, 7, 65534}, {kGroupObj, 5, kAny}, {kMask, mask, kAny},
              {kOther, 5, kAny}});
}

TEST(ParseAccessAcl, Table) {
  struct Case {
    const char* what;
    // A std::string, because the blobs contain NUL bytes; the literal row passes its length, 44,
    // for the same reason.
    std::string blob;
    // When false, the four expected values after it are not compared. The torn row keeps 43 of 44
    // bytes, and 43 - 4 = 39 is no multiple of 8. The header alone passes that size check (0
    // entries) and fails later for lack of the required entries.
    bool ok;
    bool group, other;
    // In blob order, since the parser appends as it reads and the vectors are compared element by
    // element.
    std::vector<uint32_t> users, groups;
  } cases[] = {
      {"the bytes the kernel gave for setfacl -m u:65534:rwx",
       std::string("\x02\x00\x00\x00\x01\x00\x07\x00\xff\xff\xff\xff\x02\x00\x07\x00\xfe\xff\x00"
                   "\x00\x04\x00\x05\x00\xff\xff\xff\xff\x10\x00\x07\x00\xff\xff\xff\xff\x20\x00"
                   "\x05\x00\xff\xff\xff\xff",
                   44),
       true, false, false, {65534}, {}},
      {"a named user with write", MailerMayWrite(), true, false, false, {65534}, {}},
      {"the mask takes the write", MailerMayWrite(5), true, false, false, {}, {}},
      {"a named user without write",
       Acl({{kUserObj, 7, kAny}, {kUser, 5, 1000}, {kGroupObj, 5, kAny}, {kMask, 7, kAny},
            {kOther, 5, kAny}}),
       true, false, false, {}, {}},
      {"named groups, one with write",
       Acl({{kUserObj, 7, kAny}, {kGroupObj, 5, kAny}, {kGroup, 3, 50}, {kGroup, 5, 60},
            {kMask, 7, kAny}, {kOther, 5, kAny}}),
       true, false, false, {}, {50}},
      {"the owning group writes under the mask",
       Acl({{kUserObj, 7, kAny}, {kUser, 4, 7}, {kGroupObj, 7, kAny}, {kMask, 7, kAny},
            {kOther, 5, kAny}}),
       true, true, false, {}, {}},
      {"the owning group's write masked",
       Acl({{kUserObj, 7, kAny}, {kUser, 4, 7}, {kGroupObj, 7, kAny}, {kMask, 5, kAny},
            {kOther, 5, kAny}}),
       true, false, false, {}, {}},
      {"the mask does not limit others",
       Acl({{kUserObj, 7, kAny}, {kGroupObj, 5, kAny}, {kMask, 5, kAny}, {kOther, 7, kAny}}),
       true, false, true, {}, {}},
      {"three entries, no mask",
       Acl({{kUserObj, 7, kAny}, {kGroupObj, 7, kAny}, {kOther, 5, kAny}}), true, true, false,
       {}, {}},
      {"two users with write",
       Acl({{kUserObj, 7, kAny}, {kUser, 2, 1000}, {kUser, 7, 1001}, {kGroupObj, 5, kAny},
            {kMask, 7, kAny}, {kOther, 5, kAny}}),
       true, false, false, {1000, 1001}, {}},
      {"empty", "", false, false, false, {}, {}},
      {"version 1", Acl({{kUserObj, 7, kAny}, {kGroupObj, 5, kAny}, {kOther, 5, kAny}}, 1),
       false, false, false, {}, {}},
      {"a torn entry", MailerMayWrite().substr(0, 43), false, false, false, {}, {}},
      {"the header alone", Acl({}), false, false, false, {}, {}},
      {"an unknown tag",
       Acl({{kUserObj, 7, kAny}, {0x40, 7, 5}, {kGroupObj, 5, kAny}, {kOther, 5, kAny}}), false,
       false, false, {}, {}},
      {"no entry for others", Acl({{kUserObj, 7, kAny}, {kGroupObj, 5, kAny}}), false, false,
       false, {}, {}},
      {"two masks",
       Acl({{kUserObj, 7, kAny}, {kGroupObj, 5, kAny}, {kMask, 7, kAny}, {kMask, 0, kAny},
            {kOther, 5, kAny}}),
       false, false, false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Writers w;
    // In accepted rows this preset also shows that the result is replaced as a whole: a row whose
    // others cannot write must bring it back to false.
    w.Other = true;  // untouched when refused
    // Fatal on a mismatch, so the rows after it do not run; `w` would mean nothing for the checks
    // below.
    ASSERT_EQ(platform::ParseAccessAcl(c.blob, w), c.ok);
    if (!c.ok) {
      EXPECT_TRUE(w.Other);
      continue;
    }
    EXPECT_EQ(w.Group, c.group);
    EXPECT_EQ(w.Other, c.other);
    EXPECT_EQ(w.Users, c.users);
    EXPECT_EQ(w.Groups, c.groups);
    // The parser reports failure by its return value alone; Unknown is set by WritersOf.
    EXPECT_FALSE(w.Unknown);
  }
}

// Uses EXPECT, as gtest's ASSERT macros need a function returning void. `f` stays in scope until
// WritersOf has returned, so the descriptor is still there when the ACL is read.
platform::Writers Of(const std::string& path, int flags) {
  platform::File f;
  EXPECT_TRUE(f.Open(path, flags).Ok()) << path;
  struct stat st;
  EXPECT_EQ(fstat(f.Fd(), &st), 0);
  return platform::WritersOf(f.Fd(), st);
}

// On a real directory: the mode bits without an ACL; with one, the ACL,
// through a plain descriptor and through an O_PATH one alike.
TEST(WritersOf, ReadsTheModeAndTheAcl) {
  testutil::TempDir dir;
  std::string d = dir.File("mail");
  ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
  // mkdir's mode is cut by the umask (022 would turn 0775 into 0755), while chmod sets the group's
  // write bit regardless.
  ASSERT_EQ(chmod(d.c_str(), 0775), 0);
  // The O_PATH round takes the other way through WritersOf: reading the attribute fails with
  // EBADF, and the directory is reopened through the descriptor.
  for (int flags : {O_RDONLY | O_DIRECTORY, O_PATH | O_DIRECTORY}) {
    Writers w = Of(d, flags);
    EXPECT_TRUE(w.Group);
    EXPECT_FALSE(w.Other);
    EXPECT_TRUE(w.Users.empty());
    EXPECT_FALSE(w.Unknown);
  }
  ASSERT_EQ(chmod(d.c_str(), 0755), 0);
  std::string acl = MailerMayWrite();
  // The kernel takes the same binary form that the parser reads, and sets the mode's group bits
  // from the mask, so 0755 becomes 0775.
  ASSERT_EQ(setxattr(d.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0)
      << "the test directory must take ACLs: " << strerror(errno);
  for (int flags : {O_RDONLY | O_DIRECTORY, O_PATH | O_DIRECTORY}) {
    Writers w = Of(d, flags);
    // The mode's group bits are the mask now (rwx), not the group's (r-x).
    EXPECT_FALSE(w.Group);
    // Both come from the ACL's own entries: the owning group and the others have 5, without the
    // write bit.
    EXPECT_FALSE(w.Other);
    EXPECT_EQ(w.Users, std::vector<uint32_t>{65534});
    EXPECT_FALSE(w.Unknown);
  }
}

}  // namespace
