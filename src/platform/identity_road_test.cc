#include "platform/identity.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include "forkutil.h"
#include "platform/identity_testutil.h"
#include "testutil.h"

using namespace platform;
using forkutil::IsRoot;
using identitytest::OpenUp;
using testutil::ReadFile;
using testutil::TempDir;
using testutil::WriteFile;

namespace {

using testutil::kNobody;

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
}  // namespace
