/*
 * Checks the descriptor queries against two kinds of evidence. The rules for magic numbers,
 * identities and mount table text run on fixed values, so they give the same result on each
 * machine. The others open real files and directories and compare the answers with fstat or with
 * the type that MountType finds in /proc/mounts, because what is mounted where depends on the
 * host.
 */
#include "platform/fsinfo.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "testutil.h"

using namespace platform;
using testutil::TempDir;
using testutil::WriteFile;

namespace {

// The file system type /proc/mounts gives for the mount that holds `path`.
std::string MountType(const std::string& path) {
  std::ifstream in("/proc/mounts");
  std::string line, best, type;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string dev, dir, fstype;
    f >> dev >> dir >> fstype;
    // The slash added to `dir` keeps /run from claiming /running; the root already ends in one.
    bool under = path == dir || path.rfind(dir == "/" ? dir : dir + "/", 0) == 0;
    // The longest matching directory wins. On a tie the later line does, since a second mount on
    // the same directory covers the first.
    if (under && dir.size() >= best.size()) {
      best = dir;
      type = fstype;
    }
  }
  return type;
}

}  // namespace

TEST(FileIdentity, OfAnOpenFile) {
  TempDir dir;
  WriteFile(dir.File("a"), "x");
  WriteFile(dir.File("b"), "y");
  File a, a2, b;
  ASSERT_TRUE(a.Open(dir.File("a"), O_RDONLY).Ok());
  ASSERT_TRUE(b.Open(dir.File("b"), O_RDONLY).Ok());
  // Renaming between the two opens makes `a` and `a2` reach one inode by different names, so the
  // identities match only if the name plays no part.
  ASSERT_EQ(rename(dir.File("a").c_str(), dir.File("a moved").c_str()), 0);
  ASSERT_TRUE(a2.Open(dir.File("a moved"), O_RDONLY).Ok());
  FileIdentity ia, ia2, ib;
  ASSERT_TRUE(IdentityOf(a.Fd(), ia).Ok());
  ASSERT_TRUE(IdentityOf(a2.Fd(), ia2).Ok());
  ASSERT_TRUE(IdentityOf(b.Fd(), ib).Ok());
  struct stat st;
  ASSERT_EQ(fstat(a.Fd(), &st), 0);
  EXPECT_EQ(ia.Dev, st.st_dev);
  EXPECT_EQ(ia.Ino, st.st_ino);
  EXPECT_EQ(ia.Uid, st.st_uid);
  EXPECT_TRUE(SameFile(ia, ia2));
  EXPECT_FALSE(SameFile(ia, ib));
  // Both files lie in one directory and so on one file system, whose id must not vary by file.
  EXPECT_EQ(ia.Fsid, ib.Fsid);
  EXPECT_FALSE(IdentityOf(-1, ia).Ok());
}

TEST(FileIdentity, SameFileAfterTheDeviceNumberChanged) {
  FileIdentity a;
  a.Dev = 2049;
  a.Ino = 77;
  a.Fsid = 0xabcdef;
  a.HasBirth = true;
  a.BirthSec = 1000;
  a.BirthNsec = 5;
  struct Case {
    const char* name;
    // Lambdas without captures convert to this plain pointer, which lets each table row carry its
    // own edit.
    void (*change)(FileIdentity&);
    bool same;
  };
  const Case cases[] = {
      {"unchanged", [](FileIdentity&) {}, true},
      {"new device number, same file system", [](FileIdentity& b) { b.Dev = 2065; }, true},
      {"new device number, other file system",
       [](FileIdentity& b) { b.Dev = 2065; b.Fsid = 1; }, false},
      {"new device number, no fsid",
       [](FileIdentity& b) { b.Dev = 2065; b.Fsid = 0; }, false},
      {"other inode", [](FileIdentity& b) { b.Ino = 78; }, false},
      {"same inode number, born later (reused)", [](FileIdentity& b) { b.BirthSec = 2000; }, false},
      {"same inode number, born a moment later", [](FileIdentity& b) { b.BirthNsec = 6; }, false},
      {"no birth time to compare", [](FileIdentity& b) { b.HasBirth = false; b.BirthSec = 9; }, true},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case keeps one row's edit from reaching the next.
    FileIdentity b = a;
    c.change(b);
    EXPECT_EQ(SameFile(a, b), c.same) << c.name;
  }
  FileIdentity zero;  // fsid 0 on both sides is no proof
  zero.Ino = 77;
  FileIdentity other = zero;
  other.Dev = 1;
  // The inodes agree, so the device numbers decide: 0 against 1 differ, and the zero Fsid ends the
  // comparison before the two equal ids could count as a match.
  EXPECT_FALSE(SameFile(zero, other));
}

// The numbers are written out, so the test does not lean on the macros the code itself uses.
TEST(VolatileFs, MagicNumbers) {
  EXPECT_TRUE(IsVolatileMagic(0x01021994));   // tmpfs
  EXPECT_TRUE(IsVolatileMagic(0x858458f6));   // ramfs
  EXPECT_FALSE(IsVolatileMagic(0xEF53));      // ext2/3/4
  EXPECT_FALSE(IsVolatileMagic(0x58465342));  // xfs
  EXPECT_FALSE(IsVolatileMagic(0x6969));      // nfs
}

TEST(ClonesFs, MagicNumbers) {
  EXPECT_TRUE(ClonesMagic(0x58465342));   // xfs
  EXPECT_TRUE(ClonesMagic(0x9123683E));   // btrfs
  EXPECT_FALSE(ClonesMagic(0xEF53));      // ext2/3/4
  EXPECT_FALSE(ClonesMagic(0x01021994));  // tmpfs
}

TEST(VolatileFs, AgreesWithTheMountTable) {
  int tried = 0;
  TempDir temp;
  for (std::string dir : {temp.Path(), std::string("/dev/shm"), std::string("/run")}) {
    // The mount table lists resolved paths, so a symbolic link has to be followed before the
    // lookup. realpath allocates its result, which is freed once the string holds a copy.
    char* real = realpath(dir.c_str(), nullptr);
    if (!real) continue;
    dir = real;
    free(real);
    File f;
    if (!f.Open(dir, O_RDONLY | O_DIRECTORY).Ok()) continue;
    std::string type = MountType(dir);
    if (type.empty()) continue;
    bool is_volatile = false;
    ASSERT_TRUE(IsVolatileFs(f.Fd(), is_volatile).Ok());
    EXPECT_EQ(is_volatile, type == "tmpfs" || type == "ramfs") << dir << " " << type;
    // Directories that are absent or cannot be opened are passed over; the test is skipped only
    // when none was compared.
    ++tried;
  }
  if (tried == 0) GTEST_SKIP() << "no readable /proc/mounts to compare with";
}

TEST(KernelFs, MagicNumbers) {
  struct Case {
    uint64_t magic;
    bool kernel;
  } cases[] = {
      {PROC_SUPER_MAGIC, true},     {SYSFS_MAGIC, true},  {DEBUGFS_MAGIC, true},
      {CGROUP_SUPER_MAGIC, true},   {CGROUP2_SUPER_MAGIC, true},
      {TMPFS_MAGIC, false},  // devtmpfs too: told by the mount table
      {RAMFS_MAGIC, false},         {0xEF53, false},      {0x58465342, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsKernelMagic(c.magic), c.kernel) << std::hex << c.magic;
}

TEST(KernelFs, DevtmpfsByTheMountTable) {
  // The /mnt row has an escaped " - " in its mount point and devtmpfs as its source, yet its type
  // is tmpfs, so it must not match. The last row has no newline, which exercises the end of the
  // text.
  const std::string table =
      "26 32 0:24 / /proc rw,relatime - proc proc rw\n"
      "28 32 0:9 / /dev rw,relatime shared:2 - devtmpfs devtmpfs rw,mode=755\n"
      "30 28 0:27 / /dev/shm rw,relatime - tmpfs tmpfs rw\n"
      "33 32 0:29 / /mnt/a\\040-\\040b rw - tmpfs devtmpfs rw\n"
      "32 2 254:0 / / rw,relatime - ext4 /dev/vda rw";
  // 0:90 is there because 0:9 is its prefix: the device field has to match whole.
  struct Case {
    unsigned maj, min;
    bool dev;
  } cases[] = {{0, 9, true}, {0, 27, false}, {0, 29, false}, {254, 0, false}, {0, 90, false}};
  for (const Case& c : cases)
    EXPECT_EQ(MountinfoSaysDevtmpfs(table, makedev(c.maj, c.min)), c.dev) << c.maj << ":" << c.min;
  EXPECT_FALSE(MountinfoSaysDevtmpfs("", makedev(0, 9)));
  // The device and the word devtmpfs are both present, but without the " - " mark the line is
  // skipped.
  EXPECT_FALSE(MountinfoSaysDevtmpfs("28 32 0:9 / /dev rw devtmpfs", makedev(0, 9)));
}

TEST(KernelFs, OpenFiles) {
  TempDir temp;
  WriteFile(temp.File("log"), "x");
  struct Case {
    std::string path;
    bool kernel;
  } cases[] = {{"/proc/self/status", true}, {"/sys/kernel", true}, {temp.File("log"), false}};
  for (const Case& c : cases) {
    File f;
    ASSERT_TRUE(f.Open(c.path, O_RDONLY).Ok()) << c.path;
    // Starts as the wrong answer, so a call that succeeds without setting the flag fails the check
    // below.
    bool kernel = !c.kernel;
    ASSERT_TRUE(OnKernelFs(f.Fd(), kernel).Ok()) << c.path;
    EXPECT_EQ(kernel, c.kernel) << c.path;
  }
  bool kernel;
  EXPECT_FALSE(OnKernelFs(-1, kernel).Ok());
}

// /dev is devtmpfs on a usual Linux; a container's /dev is a tmpfs of its own.
TEST(KernelFs, DevtmpfsAgreesWithTheMountTable) {
  File f;
  ASSERT_TRUE(f.Open("/dev", O_RDONLY | O_DIRECTORY).Ok());
  std::string type = MountType("/dev");
  ASSERT_FALSE(type.empty()) << "no readable /proc/mounts to compare with";
  bool kernel = false;
  ASSERT_TRUE(OnKernelFs(f.Fd(), kernel).Ok());
  // Both devtmpfs and tmpfs report the tmpfs magic, so on either the answer comes from mountinfo
  // and is held against /proc/mounts.
  EXPECT_EQ(kernel, type == "devtmpfs") << type;
}
