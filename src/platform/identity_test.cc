/*
 * Checks the choice of identity in two ways: ChooseIdentity alone on roads built by hand, and the
 * chain TraceRoad, ChooseIdentity, FindUser, TakeIdentity and OpenOnRoad on real directories. An
 * identity once taken cannot be given back, so the tests that take one do it in InChild and get
 * back a text, empty when all went well. The test's own process stays root and afterwards inspects
 * the files, including those the child may not reach. Tests that give directories or identities to
 * other users skip themselves without root; the table and the passwd lookup run as any user.
 */
#include "platform/identity.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "forkutil.h"
#include "platform/identity_testutil.h"
#include "testutil.h"

using namespace platform;
using forkutil::AsNobody;
using forkutil::InChild;
using forkutil::IsRoot;
using identitytest::OpenUp;
using testutil::Exists;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

namespace {

using testutil::kNobody;

// A directory with owner, mode bits and group; `holds` as on the road.
DirFacts D(uid_t owner, unsigned mode, bool holds, gid_t group = 0) {
  DirFacts d;
  d.Owner = owner;
  d.Group = group;
  // The mode is octal as for chmod: 01777 sets GroupWrite, OtherWrite and Sticky, 0755 none of
  // them. With the default group 0, GroupWrite alone opens nothing, since root's own group does
  // not count as others.
  d.GroupWrite = (mode & 020) != 0;
  d.OtherWrite = (mode & 002) != 0;
  d.Sticky = (mode & 01000) != 0;
  d.Holds = holds;
  return d;
}

// The same with the write access an ACL gives named users and groups.
DirFacts WithAcl(DirFacts d, std::vector<uid_t> users, std::vector<gid_t> groups = {}) {
  // Only the lists change. GroupWrite stays as D derived it from the mode, so a row with 0775 and
  // group 0 leaves the decision to the names listed here.
  d.AclUsers = std::move(users);
  d.AclGroups = std::move(groups);
  return d;
}

// The lists stay empty, as nothing is known of whom the ACL names; on an otherwise harmless
// directory the flag alone must bring the refusal.
DirFacts Unread(DirFacts d) {
  d.AclUnknown = true;
  return d;
}

// Words instead of enum values, so that a failed EXPECT_STREQ prints "keep" against "refuse"
// rather than two numbers.
const char* Name(Stance s) {
  switch (s) {
    case Stance::Keep: return "keep";
    case Stance::BecomeUser: return "become";
    case Stance::Refuse: return "refuse";
  }
  return "?";
}

// The effective user is an argument, so these rows need neither root nor files. Ownership and
// openness are judged in separate passes: for the mailer's link into sticky /tmp, the first pass
// settles on kNobody, then the second refuses, because the 01777 directory holds a name, all may
// write it and its owner is 0, not kNobody.
TEST(ChooseIdentity, Table) {
  // Stands for "/" at the head of a road. Owned by 0 and closed to others, it adds nothing to the
  // choice, so the directories after it decide the row.
  const DirFacts root = D(0, 0755, false);
  struct Case {
    const char* what;
    std::vector<DirFacts> road;
    uid_t euid;
    Stance take;
    uid_t uid;
    // True just where the user gets in by an ACL and owns no directory of the road. The mailer's
    // directory whose ACL also names the mailer keeps false, because ownership counts first.
    bool by_acl = false;
  } cases[] = {
      {"not root: whatever the road", {D(0, 01777, true), D(7, 0777, true)}, 1000, Stance::Keep, 0},
      {"no road", {}, 0, Stance::Keep, 0},
      {"root's directories", {root, D(0, 0755, true)}, 0, Stance::Keep, 0},
      {"root's group may write", {root, D(0, 0775, true, 0)}, 0, Stance::Keep, 0},
      {"another group may write", {root, D(0, 0775, true, 100)}, 0, Stance::Refuse, 0},
      {"all may write", {root, D(0, 0777, true)}, 0, Stance::Refuse, 0},
      {"sticky /tmp holds the log", {root, D(0, 01777, true)}, 0, Stance::Refuse, 0},
      {"the mailer's directory", {root, D(kNobody, 0755, true)}, 0, Stance::BecomeUser, kNobody},
      {"the mailer's directory, its group writes", {root, D(kNobody, 0775, true, 100)}, 0,
       Stance::BecomeUser, kNobody},
      {"the mailer's directory, all write", {root, D(kNobody, 0777, true)}, 0,
       Stance::BecomeUser, kNobody},
      {"a directory of the mailer's above root's",
       {root, D(kNobody, 0755, false), D(0, 0755, true)}, 0, Stance::BecomeUser, kNobody},
      {"sticky /tmp passed through to root's own",
       {root, D(0, 01777, false), D(0, 0700, true)}, 0, Stance::Keep, 0},
      {"sticky /tmp passed through to the mailer's",
       {root, D(0, 01777, false), D(kNobody, 0755, true)}, 0, Stance::BecomeUser, kNobody},
      {"all may write a directory passed through",
       {root, D(0, 0777, false), D(0, 0755, true)}, 0, Stance::Refuse, 0},
      {"another group may write a directory passed through",
       {root, D(0, 0770, false, 50), D(kNobody, 0755, true)}, 0, Stance::Refuse, 0},
      {"two other users", {root, D(kNobody, 0755, true), D(1000, 0755, true)}, 0,
       Stance::Refuse, 0},
      {"two other users, one only passed through",
       {root, D(1000, 0755, false), D(kNobody, 0755, true)}, 0, Stance::Refuse, 0},
      {"the mailer's link into root's directory",
       {root, D(kNobody, 0755, true), D(0, 0700, true)}, 0, Stance::BecomeUser, kNobody},
      {"the mailer's link into sticky /tmp",
       {root, D(kNobody, 0755, true), D(0, 01777, true)}, 0, Stance::Refuse, 0},
      {"root's link into the mailer's directory",
       {root, D(0, 0755, true), D(kNobody, 0750, true)}, 0, Stance::BecomeUser, kNobody},
      {"root's link into root's directory", {root, D(0, 0755, true), D(0, 0700, true)}, 0,
       Stance::Keep, 0},
      {"root's directory, an ACL lets the mailer write",
       {root, WithAcl(D(0, 0775, true), {kNobody})}, 0, Stance::BecomeUser, kNobody, true},
      {"an ACL lets the mailer write a directory passed through",
       {root, WithAcl(D(0, 0775, false), {kNobody}), D(0, 0755, true)}, 0, Stance::BecomeUser,
       kNobody, true},
      {"the mailer's directory, its ACL names the mailer",
       {root, WithAcl(D(kNobody, 0775, true), {kNobody})}, 0, Stance::BecomeUser, kNobody},
      {"an ACL lets the mailer write, another user owns a directory",
       {root, D(1000, 0755, false), WithAcl(D(0, 0775, true), {kNobody})}, 0, Stance::Refuse, 0},
      {"an ACL lets two users write", {root, WithAcl(D(0, 0775, true), {kNobody, 1000})}, 0,
       Stance::Refuse, 0},
      {"an ACL names root", {root, WithAcl(D(0, 0775, true), {0})}, 0, Stance::Keep, 0},
      {"an ACL lets another group write", {root, WithAcl(D(0, 0775, true), {}, {50})}, 0,
       Stance::Refuse, 0},
      {"an ACL lets another group write the mailer's directory",
       {root, WithAcl(D(kNobody, 0775, true), {}, {50})}, 0, Stance::BecomeUser, kNobody},
      {"an ACL lets root's group write", {root, WithAcl(D(0, 0775, true), {}, {0})}, 0,
       Stance::Keep, 0},
      {"sticky /tmp passed through, its ACL names the mailer",
       {root, WithAcl(D(0, 01777, false), {kNobody}), D(0, 0700, true)}, 0, Stance::Keep, 0},
      {"an ACL that cannot be read", {root, Unread(D(0, 0755, true))}, 0, Stance::Refuse, 0},
      {"an ACL that cannot be read, the mailer's directory",
       {root, Unread(D(kNobody, 0755, true))}, 0, Stance::Refuse, 0},
      {"not root: an ACL that cannot be read", {Unread(D(0, 0755, true))}, 1000, Stance::Keep,
       0},
  };
  for (const Case& c : cases) {
    IdentityChoice got = ChooseIdentity(c.road, c.euid);
    EXPECT_STREQ(Name(got.Take), Name(c.take)) << c.what;
    // Uid and ByAcl mean something only for BecomeUser; the other stances leave them at 0 and
    // false.
    if (c.take == Stance::BecomeUser) {
      EXPECT_EQ(got.Uid, c.uid) << c.what;
      EXPECT_EQ(got.ByAcl, c.by_acl) << c.what;
    }
  }
}


// The mailer's account plants a link in its own directory to a file in one
// only root may enter. Root's run must become the mailer, and as the
// mailer it can neither create nor empty the target.
TEST(Identity, LinkPlantedByTheMailer) {
  if (!IsRoot()) GTEST_SKIP() << "needs root: the attack is on a run as root";
  TempDir dir;
  OpenUp(dir);
  ASSERT_EQ(mkdir(dir.File("fido").c_str(), 0755), 0);
  ASSERT_EQ(chown(dir.File("fido").c_str(), kNobody, kNobody), 0);
  // Mode 0700 is what stops the child: root can trace through this directory, but after the change
  // of identity a lookup in it is denied.
  ASSERT_EQ(mkdir(dir.File("secret").c_str(), 0700), 0);
  WriteFile(dir.File("secret/kept"), "root's\n");
  // The first target does not exist and would be made by O_CREAT; the second does and would be
  // emptied by O_TRUNC.
  for (const char* target : {"secret/authorized_keys", "secret/kept"}) {
    SCOPED_TRACE(target);
    // Clears the link of the round before, over which ln would fail. In the first round there is
    // nothing to remove, so the result is not checked.
    unlink(dir.File("fido/x.log").c_str());
    testutil::RunResult r = AsNobody({"/bin/ln", "-s", dir.File(target), dir.File("fido/x.log")});
    ASSERT_EQ(r.Exit, 0) << r.Out;
    struct stat st;
    // lstat looks at the link itself; stat would follow it to root's file, or fail on the missing
    // one.
    ASSERT_EQ(lstat(dir.File("fido/x.log").c_str(), &st), 0);
    ASSERT_EQ(st.st_uid, kNobody);

    Road road;
    Outcome o = TraceRoad(dir.File("fido/x.log"), road);
    // Code 2 is the expected answer for the missing target: the trace still leaves Dir and Name
    // set for a file to be created.
    ASSERT_TRUE(o.Ok() || o.Code == 2) << o.Code;
    IdentityChoice choice = ChooseIdentity(road.Dirs, geteuid());
    ASSERT_STREQ(Name(choice.Take), "become");
    ASSERT_EQ(choice.Uid, kNobody);
    std::string report = InChild([&]() -> std::string {
      User user;
      if (!FindUser(choice.Uid, user).Ok()) return "no passwd entry";
      if (!TakeIdentity(user).Ok()) return "identity not taken";
      File f;
      // Dir was opened while still root, but openat checks the right to search it against the
      // caller's present identity, so holding the descriptor does not get the child in.
      Outcome open = road.Dir.IsOpen() ? OpenOnRoad(road, O_RDWR | O_CREAT | O_TRUNC, f)
                                       : f.Open(dir.File("fido/x.log"), O_RDWR | O_CREAT | O_TRUNC);
      if (open.Ok()) return "opened the target";
      // Only a denial passes. Another code would mean the open failed for a reason that proves
      // nothing about rights.
      return open.Code == 5 ? "" : "code " + std::to_string(open.Code);
    });
    EXPECT_EQ(report, "");
    EXPECT_FALSE(Exists(dir.File("secret/authorized_keys")));
    EXPECT_EQ(ReadFile(dir.File("secret/kept")), "root's\n");
  }
}

// Stops at the choice and takes no identity, so no child is needed. Two of the four roads are
// accepted, to show that the refusals are not blanket ones.
TEST(Identity, RoadsRootRefuses) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to give directories to other users";
  TempDir dir;
  OpenUp(dir);
  ASSERT_EQ(mkdir(dir.File("fido").c_str(), 0755), 0);
  ASSERT_EQ(chown(dir.File("fido").c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(mkdir(dir.File("other").c_str(), 0755), 0);
  // A second account that is neither root nor kNobody. It needs no passwd entry, as only the
  // owner's number is compared.
  ASSERT_EQ(chown(dir.File("other").c_str(), kNobody - 1, kNobody - 1), 0);
  WriteFile(dir.File("other/y.log"), "");
  ASSERT_EQ(AsNobody({"/bin/ln", "-s", dir.File("other/y.log"), dir.File("fido/x.log")}).Exit, 0);
  ASSERT_EQ(mkdir(dir.File("pub").c_str(), 01777), 0);
  // mkdir's mode is cut by the umask: under 022, 01777 would become 01755 and pub would not be
  // open to all. chmod is not cut.
  ASSERT_EQ(chmod(dir.File("pub").c_str(), 01777), 0);
  WriteFile(dir.File("pub/z.log"), "");
  ASSERT_EQ(mkdir(dir.File("pub/mine").c_str(), 0700), 0);
  WriteFile(dir.File("pub/mine/w.log"), "");
  struct Case { const char* path; Stance take; } cases[] = {
      {"fido/x.log", Stance::Refuse},  // two other users
      {"pub/z.log", Stance::Refuse},   // all may write the log's directory
      {"pub/mine/w.log", Stance::Keep},  // sticky only passed through
      {"other/y.log", Stance::BecomeUser},
  };
  for (const Case& c : cases) {
    Road road;
    ASSERT_TRUE(TraceRoad(dir.File(c.path), road).Ok()) << c.path;
    EXPECT_STREQ(Name(ChooseIdentity(road.Dirs, 0).Take), Name(c.take)) << c.path;
  }
}

// A child that takes nobody's identity can no longer write root's file,
// has none of root's groups and cannot get root back.
TEST(TakeIdentity, CannotBeUndone) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to change identity";
  TempDir dir;
  OpenUp(dir);
  WriteFile(dir.File("root-only"), "root's\n");
  ASSERT_EQ(chmod(dir.File("root-only").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(dir.File("pub").c_str(), 0777), 0);
  ASSERT_EQ(chmod(dir.File("pub").c_str(), 0777), 0);
  std::string report = InChild([&]() -> std::string {
    // Groups of root's to be dropped.
    gid_t extra[] = {0, 4};
    // Planted so that the check below has something to find: a run started without extra groups
    // would pass it even if none were dropped.
    if (setgroups(2, extra) != 0) return "setgroups before";
    User user;
    if (!FindUser(kNobody, user).Ok()) return "no passwd entry for nobody";
    if (!TakeIdentity(user).Ok()) return "not taken";
    // The error must be EACCES; a missing file, for one, would also fail to open but say nothing
    // about rights.
    if (open(dir.File("root-only").c_str(), O_WRONLY) >= 0 || errno != EACCES)
      return "root's file still writable";
    uid_t r, e, s;
    getresuid(&r, &e, &s);
    // The saved uid counts as much as the other two: a 0 left there would let seteuid(0) succeed.
    if (r != kNobody || e != kNobody || s != kNobody) return "uids";
    gid_t groups[64];
    int n = getgroups(64, groups);
    for (int i = 0; i < n; ++i)
      if (groups[i] == 0 || groups[i] == 4) return "root's group kept";
    if (setuid(0) == 0 || seteuid(0) == 0 || setgid(0) == 0) return "root had back";
    // O_EXCL makes sure the file is created here, so its owner and group, checked by the parent,
    // come from the new identity.
    int fd = open((dir.File("pub/made")).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return "cannot create in pub";
    close(fd);
    return "";
  });
  EXPECT_EQ(report, "");
  EXPECT_EQ(ReadFile(dir.File("root-only")), "root's\n");
  struct stat st;
  ASSERT_EQ(stat(dir.File("pub/made").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody);
  User nobody;
  ASSERT_TRUE(FindUser(kNobody, nobody).Ok());
  EXPECT_EQ(st.st_gid, nobody.Gid);
}

TEST(FindUser, EntryOrRefusal) {
  User user;
  ASSERT_TRUE(FindUser(0, user).Ok());
  EXPECT_EQ(user.Name, "root");
  EXPECT_EQ(user.Gid, 0u);
  // A uid without an entry: no groups to take, so no identity.
  uid_t none = 54321;
  while (getpwuid(none)) ++none;
  // The loop has stepped past uids in use, trying 54322 if 54321 is taken. FindUser returns 5
  // before it fills in the user.
  EXPECT_EQ(FindUser(none, user).Code, 5);
}

}  // namespace
