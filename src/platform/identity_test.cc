#include "platform/identity.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "forkutil.h"
#include "testutil.h"

using namespace platform;
using forkutil::AsNobody;
using forkutil::InChild;
using forkutil::IsRoot;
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
  d.GroupWrite = (mode & 020) != 0;
  d.OtherWrite = (mode & 002) != 0;
  d.Sticky = (mode & 01000) != 0;
  d.Holds = holds;
  return d;
}

// The same with the write access an ACL gives named users and groups.
DirFacts WithAcl(DirFacts d, std::vector<uid_t> users, std::vector<gid_t> groups = {}) {
  d.AclUsers = std::move(users);
  d.AclGroups = std::move(groups);
  return d;
}

DirFacts Unread(DirFacts d) {
  d.AclUnknown = true;
  return d;
}

const char* Name(Stance s) {
  switch (s) {
    case Stance::Keep: return "keep";
    case Stance::BecomeUser: return "become";
    case Stance::Refuse: return "refuse";
  }
  return "?";
}

TEST(ChooseIdentity, Table) {
  const DirFacts root = D(0, 0755, false);
  struct Case {
    const char* what;
    std::vector<DirFacts> road;
    uid_t euid;
    Stance take;
    uid_t uid;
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
    if (c.take == Stance::BecomeUser) {
      EXPECT_EQ(got.Uid, c.uid) << c.what;
      EXPECT_EQ(got.ByAcl, c.by_acl) << c.what;
    }
  }
}

std::string Real(const std::string& path) {
  char buf[PATH_MAX];
  return realpath(path.c_str(), buf) ? buf : "";
}

// How many directories the lookup of an absolute, link-free `path` passes:
// "/" and each one below it.
size_t Depth(const std::string& path) {
  size_t n = 0;
  for (char c : path) n += c == '/';
  return n;
}

TEST(TraceRoad, PlainPath) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.File("logs").c_str(), 0755), 0);
  WriteFile(dir.File("logs/x.log"), "content\n");
  Road road;
  ASSERT_TRUE(TraceRoad(dir.File("logs/x.log"), road).Ok());
  EXPECT_EQ(road.Path, Real(dir.File("logs/x.log")));
  EXPECT_EQ(road.Name, "x.log");
  ASSERT_EQ(road.Dirs.size(), Depth(road.Path));
  for (size_t i = 0; i + 1 < road.Dirs.size(); ++i) EXPECT_FALSE(road.Dirs[i].Holds) << i;
  EXPECT_TRUE(road.Dirs.back().Holds);
  EXPECT_EQ(road.Dirs.back().Owner, geteuid());
  EXPECT_FALSE(road.Dirs.back().GroupWrite);
  File f;
  ASSERT_TRUE(OpenOnRoad(road, O_RDONLY, f).Ok());
  char buf[16];
  EXPECT_EQ(read(f.Fd(), buf, sizeof buf), 8);
}

// A directory's ACL is read on the way: the named user it lets write is
// counted, and the mode's group bits (the ACL's mask) are not the group's.
TEST(TraceRoad, ReadsTheAcl) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.File("logs").c_str(), 0755), 0);
  WriteFile(dir.File("logs/x.log"), "");
  // What `setfacl -m u:65534:rwx` leaves: user::rwx user:65534:rwx group::r-x
  // mask::rwx other::r-x.
  const std::string acl("\x02\x00\x00\x00\x01\x00\x07\x00\xff\xff\xff\xff\x02\x00\x07\x00\xfe\xff"
                        "\x00\x00\x04\x00\x05\x00\xff\xff\xff\xff\x10\x00\x07\x00\xff\xff\xff\xff"
                        "\x20\x00\x05\x00\xff\xff\xff\xff",
                        44);
  ASSERT_EQ(setxattr(dir.File("logs").c_str(), "system.posix_acl_access", acl.data(), acl.size(),
                     0),
            0)
      << "the test directory must take ACLs: " << strerror(errno);
  Road road;
  ASSERT_TRUE(TraceRoad(dir.File("logs/x.log"), road).Ok());
  const DirFacts& d = road.Dirs.back();
  EXPECT_EQ(d.AclUsers, std::vector<uid_t>{kNobody});
  EXPECT_TRUE(d.AclGroups.empty());
  EXPECT_FALSE(d.GroupWrite);
  EXPECT_FALSE(d.AclUnknown);
  if (IsRoot()) {
    IdentityChoice c = ChooseIdentity(road.Dirs, 0);
    EXPECT_EQ(c.Take, Stance::BecomeUser);
    EXPECT_EQ(c.Uid, kNobody);
    EXPECT_TRUE(c.ByAcl);
  }
}

TEST(TraceRoad, RelativeToTheCurrentDirectory) {
  TempDir dir;
  WriteFile(dir.File("x.log"), "");
  char cwd[PATH_MAX];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  ASSERT_EQ(chdir(dir.Path().c_str()), 0);
  Road road;
  Outcome o = TraceRoad("./sub/../x.log", road);
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(o.Code, 3);  // "sub" does not exist: the system would fail too
  ASSERT_EQ(mkdir(dir.File("sub").c_str(), 0755), 0);
  ASSERT_EQ(chdir(dir.Path().c_str()), 0);
  o = TraceRoad("./sub/../x.log", road);
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_TRUE(o.Ok()) << o.Code;
  EXPECT_EQ(road.Path, Real(dir.File("x.log")));
}

// Links are followed by hand; every directory holding one holds a name of
// the road.
TEST(TraceRoad, LinksFollowed) {
  TempDir dir;
  const std::string base = Real(dir.Path());
  for (const char* d : {"a", "b", "c"}) ASSERT_EQ(mkdir(dir.File(d).c_str(), 0755), 0);
  WriteFile(dir.File("b/real.log"), "real\n");
  ASSERT_EQ(symlink("../b/real.log", dir.File("a/rel").c_str()), 0);
  ASSERT_EQ(symlink(dir.File("b/real.log").c_str(), dir.File("a/abs").c_str()), 0);
  ASSERT_EQ(symlink("../a/rel", dir.File("c/chain").c_str()), 0);
  ASSERT_EQ(symlink("b", dir.File("bdir").c_str()), 0);
  for (const char* name : {"a/rel", "a/abs", "c/chain", "bdir/real.log", "bdir/../b/real.log"}) {
    Road road;
    ASSERT_TRUE(TraceRoad(dir.File(name), road).Ok()) << name;
    EXPECT_EQ(road.Path, base + "/b/real.log") << name;
    EXPECT_EQ(road.Name, "real.log") << name;
    EXPECT_TRUE(road.Dirs.back().Holds) << name;
    File f;
    ASSERT_TRUE(OpenOnRoad(road, O_RDONLY, f).Ok()) << name;
  }
  // "c/chain" passes c, a and b, each holding a link or the file.
  Road road;
  ASSERT_TRUE(TraceRoad(dir.File("c/chain"), road).Ok());
  size_t holding = 0;
  for (const DirFacts& d : road.Dirs) holding += d.Holds;
  EXPECT_EQ(holding, 3u);
}

TEST(TraceRoad, Failures) {
  TempDir dir;
  WriteFile(dir.File("plain"), "x");
  ASSERT_EQ(symlink("loop2", dir.File("loop1").c_str()), 0);
  ASSERT_EQ(symlink("loop1", dir.File("loop2").c_str()), 0);
  ASSERT_EQ(symlink("plain", dir.File("toplain").c_str()), 0);
  ASSERT_EQ(symlink("missing", dir.File("dangling").c_str()), 0);
  // A missing file keeps the directory it would be made in.
  struct Case { std::string path; int16_t code; bool dir; } cases[] = {
      {dir.File("missing.log"), 2, true},
      {dir.File("dangling"), 2, true},
      {dir.File("nodir/x.log"), 3, false},
      {dir.File("loop1"), 3, false},
      {dir.File("plain/below"), 3, false},
      {dir.File("plain/"), 3, false},
      {dir.File("toplain/"), 3, false},
      {"", 2, false},
  };
  for (const Case& c : cases) {
    Road road;
    Outcome o = TraceRoad(c.path, road);
    EXPECT_EQ(o.Code, c.code) << c.path;
    EXPECT_EQ(road.Dir.IsOpen(), c.dir) << c.path;
  }
  // A missing log still leaves the whole road, its directory holding it.
  Road road;
  EXPECT_EQ(TraceRoad(dir.File("missing.log"), road).Code, 2);
  ASSERT_FALSE(road.Dirs.empty());
  EXPECT_TRUE(road.Dirs.back().Holds);
  EXPECT_EQ(road.Dirs.size(), Depth(Real(dir.Path())) + 1);
  EXPECT_EQ(road.Name, "missing.log");
  EXPECT_EQ(road.Path, Real(dir.Path()) + "/missing.log");
}

// The open goes through the traced directory: swapping the name for a link,
// or the directory for another, after the trace leads nowhere else.
TEST(OpenOnRoad, SwapsAfterTheTrace) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.File("logs").c_str(), 0755), 0);
  WriteFile(dir.File("logs/x.log"), "mine\n");
  WriteFile(dir.File("victim"), "victim\n");
  Road road;
  ASSERT_TRUE(TraceRoad(dir.File("logs/x.log"), road).Ok());

  ASSERT_EQ(rename(dir.File("logs").c_str(), dir.File("moved").c_str()), 0);
  ASSERT_EQ(mkdir(dir.File("logs").c_str(), 0755), 0);
  WriteFile(dir.File("logs/x.log"), "planted\n");
  File f;
  ASSERT_TRUE(OpenOnRoad(road, O_RDONLY, f).Ok());
  char buf[16] = {};
  ASSERT_EQ(read(f.Fd(), buf, sizeof buf), 5);
  EXPECT_EQ(std::string(buf), "mine\n");

  ASSERT_EQ(unlink(dir.File("moved/x.log").c_str()), 0);
  ASSERT_EQ(symlink(dir.File("victim").c_str(), dir.File("moved/x.log").c_str()), 0);
  Outcome o = OpenOnRoad(road, O_RDWR | O_TRUNC, f);
  EXPECT_EQ(o.Code, 3);
  EXPECT_EQ(o.Sys, ELOOP);
  EXPECT_EQ(ReadFile(dir.File("victim")), "victim\n");
}

// Root's test directory is 0700; the other account must pass through it.
void OpenUp(const TempDir& dir) { ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0); }

// The guarded walk of a file the run creates: a link is never its last
// component, and is followed only in a directory no other account may
// write, where nobody can swap it between the walk and the open.
TEST(TraceRoad, GuardedWalkRefusesLinksOthersCanSwap) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to give directories to other users";
  TempDir dir;
  OpenUp(dir);
  for (const char* d : {"real", "fido", "mine", "open"})
    ASSERT_EQ(mkdir(dir.File(d).c_str(), 0755), 0);
  ASSERT_EQ(chown(dir.File("fido").c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(chmod(dir.File("open").c_str(), 0777), 0);
  for (const char* d : {"fido", "mine", "open"})
    ASSERT_EQ(symlink(dir.File("real").c_str(), (dir.File(d) + "/sub").c_str()), 0);
  WriteFile(dir.File("real/w.tmp"), "");
  ASSERT_EQ(symlink("real/w.tmp", dir.File("mine/last").c_str()), 0);
  struct Case { const char* path; uid_t self; int16_t code; } cases[] = {
      {"fido/sub/x.tmp", 0, 5},        // another account's directory
      {"open/sub/x.tmp", 0, 5},        // all may write it
      {"open/sub/x.tmp", kNobody, 5},
      {"fido/sub/x.tmp", kNobody, 2},  // the walker's own: followed
      {"mine/sub/x.tmp", 0, 2},        // root's own
      {"mine/sub/w.tmp", 0, 0},
      {"mine/last", 0, 5},             // the file itself a link
  };
  for (const Case& c : cases) {
    Road road;
    Outcome o = TraceRoad(dir.File(c.path), road, Links::Guarded, c.self);
    EXPECT_EQ(o.Code, c.code) << c.path << " as " << c.self;
    EXPECT_EQ(road.Dir.IsOpen(), c.code != 5) << c.path;
    if (c.code != 5) {
      EXPECT_EQ(road.Path, Real(dir.File("real")) + "/" + std::string(c.path).substr(std::string(c.path).rfind('/') + 1)) << c.path;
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
  ASSERT_EQ(mkdir(dir.File("secret").c_str(), 0700), 0);
  WriteFile(dir.File("secret/kept"), "root's\n");
  for (const char* target : {"secret/authorized_keys", "secret/kept"}) {
    SCOPED_TRACE(target);
    unlink(dir.File("fido/x.log").c_str());
    testutil::RunResult r = AsNobody({"/bin/ln", "-s", dir.File(target), dir.File("fido/x.log")});
    ASSERT_EQ(r.Exit, 0) << r.Out;
    struct stat st;
    ASSERT_EQ(lstat(dir.File("fido/x.log").c_str(), &st), 0);
    ASSERT_EQ(st.st_uid, kNobody);

    Road road;
    Outcome o = TraceRoad(dir.File("fido/x.log"), road);
    ASSERT_TRUE(o.Ok() || o.Code == 2) << o.Code;
    IdentityChoice choice = ChooseIdentity(road.Dirs, geteuid());
    ASSERT_STREQ(Name(choice.Take), "become");
    ASSERT_EQ(choice.Uid, kNobody);
    std::string report = InChild([&]() -> std::string {
      User user;
      if (!FindUser(choice.Uid, user).Ok()) return "no passwd entry";
      if (!TakeIdentity(user).Ok()) return "identity not taken";
      File f;
      Outcome open = road.Dir.IsOpen() ? OpenOnRoad(road, O_RDWR | O_CREAT | O_TRUNC, f)
                                       : f.Open(dir.File("fido/x.log"), O_RDWR | O_CREAT | O_TRUNC);
      if (open.Ok()) return "opened the target";
      return open.Code == 5 ? "" : "code " + std::to_string(open.Code);
    });
    EXPECT_EQ(report, "");
    EXPECT_FALSE(Exists(dir.File("secret/authorized_keys")));
    EXPECT_EQ(ReadFile(dir.File("secret/kept")), "root's\n");
  }
}

TEST(Identity, RoadsRootRefuses) {
  if (!IsRoot()) GTEST_SKIP() << "needs root to give directories to other users";
  TempDir dir;
  OpenUp(dir);
  ASSERT_EQ(mkdir(dir.File("fido").c_str(), 0755), 0);
  ASSERT_EQ(chown(dir.File("fido").c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(mkdir(dir.File("other").c_str(), 0755), 0);
  ASSERT_EQ(chown(dir.File("other").c_str(), kNobody - 1, kNobody - 1), 0);
  WriteFile(dir.File("other/y.log"), "");
  ASSERT_EQ(AsNobody({"/bin/ln", "-s", dir.File("other/y.log"), dir.File("fido/x.log")}).Exit, 0);
  ASSERT_EQ(mkdir(dir.File("pub").c_str(), 01777), 0);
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
    if (setgroups(2, extra) != 0) return "setgroups before";
    User user;
    if (!FindUser(kNobody, user).Ok()) return "no passwd entry for nobody";
    if (!TakeIdentity(user).Ok()) return "not taken";
    if (open(dir.File("root-only").c_str(), O_WRONLY) >= 0 || errno != EACCES)
      return "root's file still writable";
    uid_t r, e, s;
    getresuid(&r, &e, &s);
    if (r != kNobody || e != kNobody || s != kNobody) return "uids";
    gid_t groups[64];
    int n = getgroups(64, groups);
    for (int i = 0; i < n; ++i)
      if (groups[i] == 0 || groups[i] == 4) return "root's group kept";
    if (setuid(0) == 0 || seteuid(0) == 0 || setgid(0) == 0) return "root had back";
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
  EXPECT_EQ(FindUser(none, user).Code, 5);
}

}  // namespace
